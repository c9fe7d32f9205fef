/*
 * Connects the audio device or a host to a playback kernel, and lets control code change what is
 * playing while audio runs. Snapshots and kernels are prepared outside the audio callback lock,
 * then swapped in under it after the device rate is checked again. Where both locks are taken, the
 * host mutex comes before the callback lock. Replaced objects are moved into locals that outlive
 * the callback lock, so freeing them does not hold up audio. Epoch and generation counters move on
 * at such changes, which lets queued events and prepared work be recognised as outdated. Pad
 * status, peaks and counters are read through atomics or records.
 */
#include "engine/SamplerAudio.h"

#include "platform/JackLibraryOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace sorvane::prototype {

using engine::PlaybackKernel;
using engine::PlaybackSnapshot;

// The FIFO may offer its free room as two blocks because the ring wraps; for one item exactly one
// block has size 1, so the slot is start1 or, at the wrap, start2. A full queue returns false and
// leaves the queued items untouched.
template <typename T> bool SamplerAudio::Queue<T>::push(const T& value) noexcept {
  int start1, size1, start2, size2;
  fifo.prepareToWrite(1, start1, size1, start2, size2);
  if (size1 + size2 < 1)
    return false;
  slots[static_cast<std::size_t>(size1 > 0 ? start1 : start2)] = value;
  // Must follow the copy: this call makes the slot visible to the reader, which could otherwise
  // take a half-written value.
  fifo.finishedWrite(1);
  return true;
}

template <typename T> bool SamplerAudio::Queue<T>::pop(T& value) noexcept {
  int start1, size1, start2, size2;
  fifo.prepareToRead(1, start1, size1, start2, size2);
  if (size1 + size2 < 1)
    return false;
  value = slots[static_cast<std::size_t>(size1 > 0 ? start1 : start2)];
  // Hands the slot back to the writer, so the value has to be copied out first.
  fifo.finishedRead(1);
  return true;
}

// Looks at an item without removing it; index 0 is the oldest. There is no finishedRead, so a
// later pop still returns the same items in the same order.
template <typename T> bool SamplerAudio::Queue<T>::peek(int index, T& value) const noexcept {
  int start1, size1, start2, size2;
  fifo.prepareToRead(index + 1, start1, size1, start2, size2);
  if (size1 + size2 < index + 1)
    return false;
  // Maps the index across the wrap. With size1 = 2 and size2 = 3, index 1 is start1 + 1 and index
  // 3 is start2 + 1.
  value = slots[static_cast<std::size_t>(index < size1 ? start1 + index : start2 + (index - size1))];
  return true;
}

// The member bodies live in this source file, so these instantiations are what other source files
// link against. A queue of a further item type needs its own line here.
template struct SamplerAudio::Queue<QueuedPadEvent>;
template struct SamplerAudio::Queue<SamplerAudio::CueHit>;
template struct SamplerAudio::Queue<SamplerAudio::MidiNotification>;

// Takes the host mutex first, if one is bound, and then the callback lock. Taking them in the
// opposite order elsewhere could deadlock against this.
SamplerAudio::Locks::Locks(SamplerAudio& engine) {
  if (engine.hostMutex_ != nullptr)
    host = std::unique_lock<std::recursive_mutex>(*engine.hostMutex_);
  // The lock is remembered by address, so the exit goes to the one that was entered, even if
  // callbackLock() would pick another by then.
  callback = &engine.callbackLock();
  callback->enter();
}

SamplerAudio::Locks::~Locks() {
  unlockCallback();
}

// Lets audio continue early while the host mutex stays held until the object is destroyed.
// Clearing the pointer makes a second call, including the one from the destructor, do nothing.
void SamplerAudio::Locks::unlockCallback() noexcept {
  if (callback != nullptr)
    callback->exit();
  callback = nullptr;
}

SamplerAudio::SamplerAudio() : preferences_(std::make_unique<DefaultOutputPreferences>(deviceManager_)) {
  resetPadStatusRecords();
  writeCueContext(cue_);
  slewedLevel_ = masterLevel_.load();
}

// Tears down from the outside in: timer and device callback stop first, so neither can reach the
// kernel or the pad slots while they are freed. The preferences go last here because they were
// built on the device manager.
SamplerAudio::~SamplerAudio() {
  stopTimer();
  if (outputStarted_) {
    deviceManager_.removeAudioCallback(this);
    deviceManager_.closeAudioDevice();
  }
  if (kernel_)
    kernel_->deactivate();
  {
    Displaced gone;
    detachAudition(gone, true);
  }
  for (auto& slot : padSlots_)
    slot.reset();
  kernel_.reset();
  retained_.clear();
  preferences_.reset();
}

// Refused once output has started, because startOutput has by then bound the current object to its
// storage. The argument is taken by value, so a refused object is destroyed.
bool SamplerAudio::useOutputPreferences(std::unique_ptr<OutputPreferences> preferences) {
  if (outputStarted_ || preferences == nullptr)
    return false;
  preferences_ = std::move(preferences);
  return true;
}

// Either pointer may be null: without a mutex lockHost returns an empty lock, and without a
// callback lock the device manager's own is used. The pointers are not owned, so both locks must
// outlive their use here.
void SamplerAudio::bindHostLocks(std::recursive_mutex* hostMutex, juce::CriticalSection* hostCallbackLock) noexcept {
  hostMutex_ = hostMutex;
  hostCallbackLock_ = hostCallbackLock;
}

std::unique_lock<std::recursive_mutex> SamplerAudio::lockHost() {
  if (hostMutex_ == nullptr)
    return {};
  return std::unique_lock<std::recursive_mutex>(*hostMutex_);
}

juce::CriticalSection& SamplerAudio::callbackLock() noexcept {
  return hostCallbackLock_ != nullptr ? *hostCallbackLock_ : deviceManager_.getAudioCallbackLock();
}

// The first successful pass binds storage and registers the callback; later calls only restart the
// timer and open the preferred output again. Returns a text for the user, which is also passed to
// reportOutputState.
juce::String SamplerAudio::startOutput(const juce::File& storage) {
  if (hosted())
    return hostManagedText;
  if (!outputStarted_) {
    // Storage has to be bound before an output is opened, so preferences that already opened one
    // are turned away, leaving outputStarted_ false.
    if (preferences_->hasOpenedOutput())
      return storageConflictText;
    preferences_->bindStorage(storage);
    // The output is looked for again every second while none runs.
    platform::silenceJackLibraryOutput();
    // Registered before the output is opened below, so audioDeviceAboutToStart sets the rate when
    // the device starts.
    deviceManager_.addAudioCallback(this);
    outputStarted_ = true;
  }
  startTimer(1000);
  const auto status = preferences_->openPreferredOutput();
  reportOutputState(status);
  return status;
}

void SamplerAudio::timerCallback() {
  if (!hosted() && outputStarted_)
    reportOutputState(preferences_->statusText(!preferences_->isOutputRunning()));
}

// Called every second by the timer, so it prints only when the pair of running flag and text
// differs from the last one. Ten ticks with the same failure give one line on stderr.
void SamplerAudio::reportOutputState(const juce::String& status) {
  const bool running = preferences_->isOutputRunning();
  const std::pair<bool, juce::String> now{running, status};
  const bool first = !reportedOutput_.has_value();
  if (!first && *reportedOutput_ == now)
    return;
  reportedOutput_ = now;
  // An output that starts at once is no news.
  if (first && running && status.isEmpty())
    return;
  juce::String line;
  // A status text takes priority over the device name. With no text and no running device nothing
  // is printed, but the state is already stored, so a later recovery counts as a change.
  if (status.isNotEmpty())
    line = (running ? "Audio settings: " : "Could not start audio: ") + status;
  else if (auto* device = deviceManager_.getCurrentAudioDevice(); running && device != nullptr)
    line = "Audio output: " + device->getName();
  else
    return;
  std::fprintf(stderr, "Sorvane: %s\n", line.toRawUTF8());
}

void SamplerAudio::saveDevicePreferences() {
  if (!hosted() && outputStarted_)
    preferences_->statusText(true);
}

juce::String SamplerAudio::describeOutput() {
  if (hosted())
    return hostManagedText;
  return preferences_->applyOutputSettings();
}

void SamplerAudio::setMasterLevel(float level) noexcept {
  // NaN would pass through the clamp unchanged, so non-finite levels are dropped and the previous
  // level stays. Finite ones are limited: 1.5 is stored as 1.0.
  if (!std::isfinite(level))
    return;
  masterLevel_.store(std::clamp(level, 0.0f, 1.0f), std::memory_order_relaxed);
}

// Reads deviceRate_, so callers store a new rate first. A rate of 0, meaning none or an unusable
// one, falls back to 48000.
void SamplerAudio::resetClipperForRate() noexcept {
  const std::uint32_t rate = deviceRate_.load(std::memory_order_relaxed);
  clipper_.prepare(rate > 0 ? static_cast<double>(rate) : 48000.0, warm_.load(std::memory_order_relaxed));
}

void SamplerAudio::resetPadStatusRecords() noexcept {
  for (auto& record : status_)
    record.clear();
}

void SamplerAudio::publishPadStatus() noexcept {
  if (kernel_ == nullptr) {
    resetPadStatusRecords();
    return;
  }
  // Fetches the records for the whole kernel into a shared scratch array, then writes them out pad
  // by pad with the activity value. Because the scratch is shared, two calls must not overlap;
  // applyMuteAndSolo runs this under its caller's Locks.
  kernel_->padStatusRecords(statusScratch_);
  for (std::size_t p = 0; p < padCount; ++p)
    status_[p].write(activity_[p], statusScratch_[p]);
}

SamplerAudio::PadStatus SamplerAudio::padStatus(std::size_t pad) const noexcept {
  if (pad >= padCount)
    return {};
  // The fields below come from this one copy of the record rather than from separate reads that
  // could straddle an update. A pad out of range gets a default status instead.
  const auto v = status_[pad].read();
  PadStatus s;
  s.activity = v.activity;
  s.progress = v.status.progress;
  s.position = v.status.position;
  s.active = v.status.active;
  s.sampleId = v.status.sampleId;
  s.originalSound = v.status.originalSound;
  s.releasing = v.status.releasing;
  s.releasePosition = v.status.releasePosition;
  s.levelAtRelease = v.status.levelAtRelease;
  s.releaseShare = v.status.releaseShare;
  s.level = v.status.level;
  return s;
}

// The trigger word keeps the pad in its low seven bits.
static_assert(SamplerAudio::padCount == 128);

// Pad and upper part travel in a single word, so one load cannot pair the pad of one trigger with
// the count of another. For example 389 = 3 × 128 + 5 gives pad 5 and 3.
SamplerAudio::TriggeredPad SamplerAudio::lastTriggeredPad() const noexcept {
  const std::uint64_t word = lastTriggered_.load(std::memory_order_acquire);
  return {static_cast<std::size_t>(word & 127u), word >> 7};
}

// Mute wins over everything; after that, any solo shuts out pads that are not soloed. With no
// solo, every unmuted pad accepts.
bool SamplerAudio::padAcceptsTrigger(std::size_t pad) const noexcept {
  if (pad >= padCount || muted_[pad].load(std::memory_order_relaxed) != 0)
    return false;
  return soloCount_.load(std::memory_order_relaxed) <= 0 || soloed_[pad].load(std::memory_order_relaxed) != 0;
}

bool SamplerAudio::isPadMuted(std::size_t pad) const noexcept {
  return pad < padCount && muted_[pad].load(std::memory_order_relaxed) != 0;
}

bool SamplerAudio::isPadSoloed(std::size_t pad) const noexcept {
  return pad < padCount && soloed_[pad].load(std::memory_order_relaxed) != 0;
}

// Muting a pad also takes its solo away, which can open other pads: muting the only soloed pad
// drops soloCount_ from 1 to 0, so the other unmuted pads accept triggers again. Unmuting does not
// touch solo.
void SamplerAudio::setPadsMuted(PadSet pads, bool muted) {
  if (pads.empty())
    return;
  Locks locks(*this);
  bool changed = false;
  for (std::size_t p = 0; p < padCount; ++p) {
    if (!pads.test(p))
      continue;
    // The exchange returns the old value, so the count goes down once per pad that really was
    // soloed. Without this, soloCount_ would drift from the flags and padAcceptsTrigger would
    // misjudge the rest.
    if (muted && soloed_[p].exchange(0) != 0) {
      soloCount_.fetch_sub(1);
      changed = true;
    }
    if (muted_[p].exchange(muted ? 1 : 0) != (muted ? 1 : 0))
      changed = true;
  }
  if (changed)
    applyMuteAndSolo();
}

// Checks all pads, not just the ones that were changed, since soloing one pad silences others.
// Expects the caller to hold Locks, as it touches the kernel directly.
void SamplerAudio::applyMuteAndSolo() noexcept {
  if (kernel_ != nullptr)
    for (std::size_t p = 0; p < padCount; ++p)
      if (!padAcceptsTrigger(p))
        kernel_->stopPadVoices(p);
  publishPadStatus();
}

void SamplerAudio::setPadsSoloed(PadSet pads, bool soloed) {
  if (pads.empty())
    return;
  Locks locks(*this);
  bool changed = false;
  for (std::size_t p = 0; p < padCount; ++p) {
    if (!pads.test(p))
      continue;
    // Mirrors setPadsMuted, so neither method leaves a pad both muted and soloed.
    if (soloed && muted_[p].exchange(0) != 0)
      changed = true;
    const std::uint8_t before = soloed_[p].exchange(soloed ? 1 : 0);
    // Counts real changes only: soloing a pad that is already soloed leaves soloCount_ alone, and
    // so does clearing one that was not.
    if (before != (soloed ? 1 : 0)) {
      soloCount_.fetch_add(soloed ? 1 : -1);
      changed = true;
    }
  }
  if (changed)
    applyMuteAndSolo();
}

// Flags and count are cleared together under the locks so they keep matching. No voices need
// stopping, because afterwards every pad accepts triggers.
void SamplerAudio::resetPadActivity() {
  Locks locks(*this);
  for (std::size_t p = 0; p < padCount; ++p) {
    muted_[p].store(0);
    soloed_[p].store(0);
  }
  soloCount_.store(0);
}

// Gives each channel and note pair its own id from 0 to 2047. Channel 10, note 36 becomes 9 × 128
// + 36 = 1188. The range check comes first because channel 0 would yield a negative number that
// wraps in the cast.
TriggerOwner SamplerAudio::checkMidiTriggerOwner(std::uint8_t channel, std::uint8_t note) {
  if (channel < 1 || channel > 16 || note > 127)
    throw std::invalid_argument("MIDI trigger owner requires channel [1, 16] and note [0, 127]");
  return TriggerOwner{TriggerOwner::midi, static_cast<std::uint32_t>((channel - 1) * 128 + note)};
}

bool SamplerAudio::setPadElasticOverride(std::size_t pad, std::int32_t pitchCents, std::uint16_t speedPermille) {
  Locks locks(*this);
  if (kernel_ == nullptr)
    return false;
  return kernel_->setPadElasticOverride(pad, pitchCents, speedPermille);
}

void SamplerAudio::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int outputCount,
                                                    int frames, const juce::AudioIODeviceCallbackContext&) {
  renderBlock(outputs, outputCount, frames, {});
}

// Runs before a device starts and drops state tied to the previous run. The kernel is kept, but
// with ready_ false the next installPlaybackSnapshot builds a new one instead of swapping into it.
void SamplerAudio::audioDeviceAboutToStart(juce::AudioIODevice* device) {
  const juce::ScopedLock lock(callbackLock());
  disarmCueContext();
  ready_.store(false, std::memory_order_release);
  longestNormal_ = longestOriginal_ = 0.0;
  tailHorizon_.store(0.0);
  peakLeft_.store(0.0f);
  peakRight_.store(0.0f);
  audition_.active.store(false, std::memory_order_release);
  audition_.tailRead = audition_.tailEnd = 0;
  audition_.tail.fill(0.0);
  audition_.playhead.store(0);
  auditionHorizon_.store(0.0);
  // Moving the generations on makes installs that were prepared against the old values fail their
  // check.
  advance(auditionGeneration_);
  advance(outputGeneration_);
  const double rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
  // Rates are handled as whole numbers from 8000 to 192000. Anything else, such as 44100.5, is
  // stored as 0, and installs are refused while the rate is 0.
  const bool usable = std::isfinite(rate) && rate >= 8000.0 && rate <= 192000.0 && std::floor(rate) == rate;
  deviceRate_.store(usable ? static_cast<std::uint32_t>(rate) : 0u, std::memory_order_release);
  resetClipperForRate();
  advance(triggerEpoch_);
  advance(outputEpoch_);
  advance(notificationGeneration_);
  resetPadStatusRecords();
}

void SamplerAudio::audioDeviceStopped() {
  const juce::ScopedLock lock(callbackLock());
  // Runs while deviceRate_ still holds the old rate; after the store of 0 below it would prepare
  // for 48000 instead.
  resetClipperForRate();
  disarmCueContext();
  ready_.store(false, std::memory_order_release);
  longestNormal_ = longestOriginal_ = 0.0;
  tailHorizon_.store(0.0);
  audition_.active.store(false, std::memory_order_release);
  audition_.tailRead = audition_.tailEnd = 0;
  audition_.playhead.store(0);
  auditionHorizon_.store(0.0);
  deviceRate_.store(0, std::memory_order_release);
  advance(auditionGeneration_);
  advance(outputGeneration_);
  advance(triggerEpoch_);
  advance(outputEpoch_);
  advance(notificationGeneration_);
  resetPadStatusRecords();
  renderStatus_.store(0.0f);
  peakLeft_.store(0.0f);
  peakRight_.store(0.0f);
}

namespace {

// The result feeds holdInUse_, which queuePadRelease reads to decide whether a GUI release is
// worth queueing.
bool anyPadUsesHold(const PlaybackSnapshot& snapshot) {
  for (std::size_t p = 0; p < PlaybackSnapshot::padCount; ++p)
    if (snapshot.padUnchecked(p).playbackMode() == 1)
      return true;
  return false;
}

} // namespace

// Puts a snapshot into the running kernel when that one is ready at the same rate, and otherwise
// builds a kernel around it. An expected generation left empty is not checked. False means the
// snapshot was not installed, and it is gone either way.
bool SamplerAudio::installPlaybackSnapshot(std::unique_ptr<const PlaybackSnapshot>& snapshot,
                                           std::optional<std::uint64_t> expectedAuditionGeneration,
                                           std::optional<std::uint64_t> expectedOutputGeneration) {
  // The snapshot is consumed on every path.
  std::unique_ptr<const PlaybackSnapshot> owned = std::move(snapshot);
  auto host = lockHost();
  const std::uint32_t rate = deviceRate_.load(std::memory_order_acquire);
  if (owned == nullptr || rate == 0 || owned->sampleRate() != rate)
    return false;
  // Has to happen before the snapshot is handed to a kernel, because the list of sounds is read
  // from it. The same goes for the hold flag and the two lengths below.
  if (hosted()) {
    const auto audio = owned->retainedAudio();
    retainAudio(audio);
  }
  const bool holdNeeded = anyPadUsesHold(*owned);
  const double normal = owned->longestLayerSeconds(false);
  const double original = owned->longestLayerSeconds(true);
  // Reads the rate from the snapshot, so it may only be called while `owned` still holds it. The
  // second route therefore repeats the test with the new kernel's rate.
  const auto stale = [&] {
    return deviceRate_.load(std::memory_order_acquire) != owned->sampleRate() ||
           (expectedAuditionGeneration && *expectedAuditionGeneration != auditionGeneration()) ||
           (expectedOutputGeneration && *expectedOutputGeneration != outputGeneration());
  };

  if (kernel_ != nullptr && ready_.load(std::memory_order_acquire) && kernel_->sampleRate() == owned->sampleRate()) {
    // Freeing old slots and preparing elastic voices happen before the callback lock is taken, so
    // audio is not kept waiting for them.
    kernel_->reclaimSnapshotSlots();
    if (!kernel_->prepareElasticVoices(*owned))
      return false;
    juce::ScopedLock lock(callbackLock());
    if (stale())
      return false;
    // The device may have stopped or restarted since the first look. If so, control falls through
    // to the new kernel below, with the snapshot still owned.
    if (ready_.load(std::memory_order_acquire)) {
      ++installCounter_;
      const bool swapped = kernel_->swapSnapshot(installCounter_, owned) == 0;
      if (swapped) {
        longestNormal_ = normal;
        longestOriginal_ = original;
        const double tailSeconds = static_cast<double>(kernel_->remainingTailFrames()) / rate;
        double longest = normal;
        // Voices already sounding may outlast the new snapshot, so the old horizon counts while
        // any are active. With a new length of 2 s, an old horizon of 5 s and a 0.5 s tail the
        // result is 5 s, or 2 s with no active voice.
        if (kernel_->activeVoiceCount() > 0)
          longest = std::max(longest, tailHorizon_.load());
        tailHorizon_.store(std::max(longest, tailSeconds));
        // A swap only turns the flag on. While it was off, queuePadRelease could skip releases, so
        // the trigger epoch moves on to set earlier triggers apart from those whose releases will
        // be queued.
        if (holdNeeded && !holdInUse_.load()) {
          holdInUse_.store(true, std::memory_order_release);
          advance(triggerEpoch_);
        }
      }
      return swapped;
    }
  }

  // A new kernel for this snapshot.
  auto fresh = std::make_unique<PlaybackKernel>(PlaybackKernel::maxVoices, scratchFrames, owned->sampleRate());
  if (fresh->loadSnapshot(installCounter_ + 1, std::move(owned)) != 0)
    return false;
  // Activated before the callback lock is taken, and not yet visible to the audio side.
  fresh->activate();
  std::unique_ptr<PlaybackKernel> old;
  std::array<std::unique_ptr<engine::LiveElasticStart>, padCount> slots;
  {
    juce::ScopedLock lock(callbackLock());
    if (deviceRate_.load(std::memory_order_acquire) != fresh->sampleRate() ||
        (expectedAuditionGeneration && *expectedAuditionGeneration != auditionGeneration()) ||
        (expectedOutputGeneration && *expectedOutputGeneration != outputGeneration())) {
      // Gives the callback lock back while the rejected kernel is destroyed, then takes it again
      // so the enclosing ScopedLock can release it normally.
      juce::ScopedUnlock unlock(callbackLock());
      fresh.reset();
      return false;
    }
    ++installCounter_;
    old = std::move(kernel_);
    kernel_ = std::move(fresh);
    // Pad starts belong to the old kernel, which holds plain pointers to them, so they leave
    // together with it and the new kernel begins with none.
    slots = std::move(padSlots_);
    longestNormal_ = normal;
    longestOriginal_ = original;
    tailHorizon_.store(normal);
    holdInUse_.store(holdNeeded, std::memory_order_release);
    advance(triggerEpoch_);
    advance(outputEpoch_);
    advance(notificationGeneration_);
    resetPadStatusRecords();
    peakLeft_.store(0.0f);
    peakRight_.store(0.0f);
    if (!hosted())
      resetClipperForRate();
    // Stored last with release order, so a thread that sees true with an acquire load also sees
    // the kernel and fields set above.
    ready_.store(true, std::memory_order_release);
  }
  // With the callback lock released, the old kernel is deactivated first, then the starts it
  // pointed to are freed, then the kernel itself.
  if (old != nullptr)
    old->deactivate();
  for (auto& slot : slots)
    slot.reset();
  old.reset();
  return true;
}

// Replaces sound, note table and bank in one step under one callback lock, so the callback cannot
// meet the new kernel with the old mapping. Unlike installPlaybackSnapshot it always builds a new
// kernel and also clears the audition. The snapshot is consumed even on failure.
bool SamplerAudio::replacePlayback(std::unique_ptr<const PlaybackSnapshot>& snapshot,
                                   const domain::ControllerProfile& profile, std::optional<std::uint64_t> bank) {
  std::unique_ptr<const PlaybackSnapshot> owned = std::move(snapshot);
  auto host = lockHost();
  const std::uint32_t rate = deviceRate_.load(std::memory_order_acquire);
  if (owned == nullptr || rate == 0 || owned->sampleRate() != rate)
    return false;
  // Without a given bank the current one stays. The range check comes before anything is changed,
  // so a bad bank leaves playback as it was.
  const std::uint64_t useBank = bank ? *bank : bank_;
  if (useBank >= domain::PadAddress::bankCount)
    return false;
  if (hosted()) {
    const auto audio = owned->retainedAudio();
    retainAudio(audio);
  }
  std::array<PadSet, 128> table{};
  // Built into a local table first, so the callback lock covers just a copy of it.
  rebuildNoteTable(profile, static_cast<std::size_t>(useBank), table);
  const bool holdNeeded = anyPadUsesHold(*owned);
  const double normal = owned->longestLayerSeconds(false);
  const double original = owned->longestLayerSeconds(true);
  auto fresh = std::make_unique<PlaybackKernel>(PlaybackKernel::maxVoices, scratchFrames, owned->sampleRate());
  if (fresh->loadSnapshot(installCounter_ + 1, std::move(owned)) != 0)
    return false;
  std::unique_ptr<PlaybackKernel> old;
  std::array<std::unique_ptr<engine::LiveElasticStart>, padCount> slots;
  Displaced gone;
  {
    juce::ScopedLock lock(callbackLock());
    if (deviceRate_.load(std::memory_order_acquire) != fresh->sampleRate()) {
      juce::ScopedUnlock unlock(callbackLock());
      fresh.reset();
      return false;
    }
    ++installCounter_;
    advance(silenceCounter_);
    disarmCueContext();
    fresh->activate();
    old = std::move(kernel_);
    kernel_ = std::move(fresh);
    slots = std::move(padSlots_);
    longestNormal_ = normal;
    longestOriginal_ = original;
    tailHorizon_.store(normal);
    holdInUse_.store(holdNeeded, std::memory_order_release);
    noteTable_ = table;
    kernel_->stopRepeating(TriggerOwner::midi, -1);
    bank_ = static_cast<std::size_t>(useBank);
    sharedBank_ = profile.sharedBank().has_value();
    advance(triggerEpoch_);
    advance(outputEpoch_);
    advance(notificationGeneration_);
    advance(auditionGeneration_);
    advance(outputGeneration_);
    // Objects the audition owned are moved into `gone`, which was declared outside the locked
    // block and so is destroyed after the lock is released.
    clearAuditionState(gone);
    renderStatus_.store(0.0f);
    peakLeft_.store(0.0f);
    peakRight_.store(0.0f);
    for (auto& w : padsHit_)
      w.store(0);
    resetPadStatusRecords();
    ready_.store(true, std::memory_order_release);
  }
  if (old != nullptr)
    old->deactivate();
  for (auto& slot : slots)
    slot.reset();
  old.reset();
  return true;
}

// Removes the kernel but leaves deviceRate_, bank and note table alone, so a later snapshot at the
// same rate can be installed without restarting the device.
void SamplerAudio::clearPlayback() {
  std::unique_ptr<PlaybackKernel> old;
  std::array<std::unique_ptr<engine::LiveElasticStart>, padCount> slots;
  Displaced gone;
  {
    Locks locks(*this);
    advance(silenceCounter_);
    disarmCueContext();
    ready_.store(false, std::memory_order_release);
    longestNormal_ = longestOriginal_ = 0.0;
    tailHorizon_.store(0.0);
    old = std::move(kernel_);
    slots = std::move(padSlots_);
    holdInUse_.store(false, std::memory_order_release);
    advance(triggerEpoch_);
    advance(outputEpoch_);
    advance(notificationGeneration_);
    resetPadStatusRecords();
    advance(auditionGeneration_);
    advance(outputGeneration_);
    clearAuditionState(gone);
    renderStatus_.store(0.0f);
    peakLeft_.store(0.0f);
    peakRight_.store(0.0f);
    for (auto& w : padsHit_)
      w.store(0);
  }
  if (old != nullptr)
    old->deactivate();
  // Starts are freed while `old` still exists; being declared first, it is destroyed last.
  for (auto& slot : slots)
    slot.reset();
}

// Silences pads and audition by fading instead of cutting, and keeps the kernel installed and
// ready. `gone` is declared before the locks, so it is destroyed after both have been released.
void SamplerAudio::stopAllSounds() {
  Displaced gone;
  Locks locks(*this);
  disarmCueContext();
  advance(triggerEpoch_);
  advance(outputEpoch_);
  advance(notificationGeneration_);
  resetPadStatusRecords();
  advance(auditionGeneration_);
  // Comes before the audition is marked inactive and detached; the horizon below is worked out
  // from the tail range left here.
  captureTail();
  audition_.active.store(false, std::memory_order_release);
  audition_.elasticOn = false;
  audition_.cue = false;
  // At least 1, so the divisions below hold with no device rate. A tail of 480 frames at 48000
  // gives a horizon of 0.01 s.
  const std::uint32_t rate = std::max<std::uint32_t>(deviceRate_.load(std::memory_order_relaxed), 1);
  auditionHorizon_.store(static_cast<double>(audition_.tailEnd - audition_.tailRead) / rate);
  audition_.playhead.store(0);
  detachAudition(gone);
  std::uint64_t kernelTail = 0;
  if (kernel_ != nullptr) {
    kernel_->fadeOutAllVoices();
    kernelTail = kernel_->remainingTailFrames();
  }
  // Moves on only when neither the audition nor the kernel has anything left to fade.
  if (audition_.tailEnd == audition_.tailRead && kernelTail == 0)
    advance(silenceCounter_);
  tailHorizon_.store(std::max(static_cast<double>(kernelTail) / rate, longestNormal_));
  renderStatus_.store(0.0f);
  peakLeft_.store(0.0f);
  peakRight_.store(0.0f);
  locks.unlockCallback();
}

// The counterpart of stopAllSounds for pads alone: the audition, its generation, the cue and the
// output peaks are left as they are.
void SamplerAudio::fadeOutPadVoices() {
  Locks locks(*this);
  advance(triggerEpoch_);
  advance(outputEpoch_);
  advance(notificationGeneration_);
  resetPadStatusRecords();
  std::uint64_t kernelTail = 0;
  if (kernel_ != nullptr) {
    kernel_->fadeOutAllVoices();
    kernelTail = kernel_->remainingTailFrames();
  }
  const std::uint32_t r = deviceRate_.load(std::memory_order_relaxed);
  const double rate = r < 2 ? 1.0 : static_cast<double>(r);
  tailHorizon_.store(std::max(static_cast<double>(kernelTail) / rate, longestNormal_));
}

// Returns the installed kernel to its start state without replacing it, so ready_ and the snapshot
// stay. With clearAudition false, the audition, cue and peaks carry on. Takes no lock itself.
void SamplerAudio::resetRenderState(bool clearAudition) noexcept {
  advance(silenceCounter_);
  clearHeldMidiNotes();
  resetPadStatusRecords();
  if (kernel_ != nullptr)
    kernel_->reset();
  tailHorizon_.store(longestNormal_);
  if (clearAudition) {
    disarmCueContext();
    advance(auditionGeneration_);
    audition_.active.store(false, std::memory_order_release);
    audition_.elasticOn = false;
    audition_.tailRead = audition_.tailEnd = 0;
    auditionHorizon_.store(0.0);
    audition_.playhead.store(0);
    audition_.sourceLength.store(0);
    peakLeft_.store(0.0f);
    peakRight_.store(0.0f);
  }
}

// Appends to `out` without clearing it and compares by pointer, so a sound used by several pads or
// already in the list appears once. Holds the host mutex but not the callback lock.
void SamplerAudio::collectLiveAudio(std::vector<std::shared_ptr<const engine::DecodedAudio>>& out) {
  auto host = lockHost();
  const auto add = [&out](const std::shared_ptr<const engine::DecodedAudio>& audio) {
    if (audio == nullptr)
      return;
    for (const auto& present : out)
      if (present.get() == audio.get())
        return;
    out.push_back(audio);
  };
  for (const auto& weak : retained_)
    add(weak.lock());
  for (const auto& slot : padSlots_)
    if (slot != nullptr)
      for (std::size_t i = 0; i < slot->layerCount; ++i)
        add(slot->layers[i].audio);
  add(audition_.audio);
  add(audition_.elasticSource);
}

// Stores weak references, so being listed does not keep a sound alive. Callers such as
// installPlaybackSnapshot already hold the host mutex, which works because it is recursive.
void SamplerAudio::retainAudio(std::span<const std::shared_ptr<const engine::DecodedAudio>> list) {
  auto host = lockHost();
  // Dropping expired entries first keeps the list from growing with every install.
  std::erase_if(retained_, [](const auto& weak) { return weak.expired(); });
  for (const auto& audio : list) {
    if (audio == nullptr)
      continue;
    const bool known = std::any_of(retained_.begin(), retained_.end(),
                                   [&](const auto& weak) { return weak.lock().get() == audio.get(); });
    if (!known)
      retained_.push_back(audio);
  }
}

std::size_t SamplerAudio::retainedAudioCount() {
  auto host = lockHost();
  return retained_.size();
}

// Frees what playback no longer uses: snapshot slots, a finished audition, and pad starts that no
// longer fit the kernel's layers. Starts and audition objects are collected under the callback
// lock but destroyed after it.
void SamplerAudio::collectGarbage() {
  {
    auto host = lockHost();
    if (kernel_ != nullptr)
      kernel_->reclaimSnapshotSlots();
  }
  Displaced gone;
  std::array<std::unique_ptr<engine::LiveElasticStart>, padCount> stale;
  {
    auto host = lockHost();
    juce::ScopedLock lock(callbackLock());
    if (!audition_.active.load(std::memory_order_acquire))
      detachAudition(gone, true);
    for (std::size_t p = 0; p < padCount; ++p) {
      if (padSlots_[p] == nullptr)
        continue;
      if (kernel_ != nullptr && slotMatches(*padSlots_[p], kernel_->padLayerStates(p)))
        continue;
      // The kernel has to let go of its pointer before ownership moves, or it would be left
      // pointing at a freed start.
      if (kernel_ != nullptr)
        kernel_->setLiveElasticStart(p, nullptr);
      stale[p] = std::move(padSlots_[p]);
    }
  }
}

// A prepared start fits only if rate, layer count and each layer's sound, region, direction and
// engine agree, in the same order. A pad whose region was moved by one frame no longer matches,
// and collectGarbage drops its start.
bool SamplerAudio::slotMatches(const engine::LiveElasticStart& slot, const engine::PadLayerStates& states) noexcept {
  if (slot.layerCount != states.count || slot.sampleRate != states.sampleRate)
    return false;
  for (std::size_t i = 0; i < slot.layerCount; ++i) {
    const auto& a = slot.layers[i];
    const auto& b = states.layers[i];
    if (a.audio != b.audio || a.regionStart != b.regionStart || a.regionLength != b.regionLength ||
        a.reverse != b.reverse || a.engineKind != b.engineKind || a.orlithSource != b.orlithSource)
      return false;
  }
  return true;
}

bool SamplerAudio::setLiveSampleState(std::size_t pad, const domain::SampleEqualizerSettings& equalizer) {
  // Uses ownMutex_ when no host mutex is bound, so these live equalizer calls exclude each other
  // in both cases, unlike Locks, which then takes just the callback lock.
  std::unique_lock<std::recursive_mutex> mutex(hostMutex_ != nullptr ? *hostMutex_ : ownMutex_);
  const std::uint32_t rate = deviceSampleRate();
  if (pad >= padCount || !ready_.load() || kernel_ == nullptr || rate == 0)
    return false;
  try {
    // Both channel variants and the pool are made ready before the callback lock, since building
    // them may take time or throw. An exception is turned into false.
    const auto mono = engine::makeLiveEqualizer(equalizer, rate, 1, 0.0);
    const auto stereo = engine::makeLiveEqualizer(equalizer, rate, 2, 0.0);
    if (!kernel_->ensureLiveEqualizerPool())
      return false;
    juce::ScopedLock lock(callbackLock());
    // Checked again because the device can stop or change rate while the equalizers are being
    // built, and they are valid for `rate` only.
    if (!ready_.load() || kernel_ == nullptr || kernel_->sampleRate() != rate || deviceSampleRate() != rate)
      return false;
    return kernel_->setLiveSampleState(pad, mono, stereo);
  } catch (...) {
    return false;
  }
}

void SamplerAudio::clearLiveSampleState(std::size_t pad) {
  std::unique_lock<std::recursive_mutex> mutex(hostMutex_ != nullptr ? *hostMutex_ : ownMutex_);
  juce::ScopedLock lock(callbackLock());
  if (kernel_ != nullptr && pad < padCount)
    kernel_->clearLiveSampleState(pad);
}

// True means a ready kernel has its equalizer pool, which this call sets up if needed. It does not
// look at individual pads.
bool SamplerAudio::hasLiveSampleStates() {
  std::unique_lock<std::recursive_mutex> mutex(hostMutex_ != nullptr ? *hostMutex_ : ownMutex_);
  try {
    return ready_.load() && kernel_ != nullptr && kernel_->ensureLiveEqualizerPool();
  } catch (...) {
    return false;
  }
}

engine::PadLayerStates SamplerAudio::padLayerStates(std::size_t pad) {
  Locks locks(*this);
  if (kernel_ == nullptr || pad >= padCount)
    return {};
  auto states = kernel_->padLayerStates(pad);
  // The states were copied under the lock, so audio can go on before they are returned.
  locks.unlockCallback();
  return states;
}

bool SamplerAudio::installLiveElasticStarts(std::size_t pad, std::unique_ptr<engine::LiveElasticStart> start,
                                            std::uint64_t expectedAuditionGeneration) {
  std::unique_ptr<engine::LiveElasticStart> previous;
  {
    Locks locks(*this);
    // The generation ties the start to the state it was prepared for; any advance since then, such
    // as a stop or a new device run, rejects it.
    if (pad >= padCount || start == nullptr || kernel_ == nullptr || !ready_.load() ||
        expectedAuditionGeneration != auditionGeneration())
      return false;
    // The kernel gets a plain pointer while padSlots_ keeps ownership. If it refuses, the previous
    // start stays in place and the new one is destroyed.
    if (!kernel_->setLiveElasticStart(pad, start.get()))
      return false;
    previous = std::move(padSlots_[pad]);
    padSlots_[pad] = std::move(start);
  }
  return true;
}

// Drops the pad's prepared start and builds nothing in its place. The kernel's pointer is cleared
// first, and the object is destroyed once both locks are gone.
void SamplerAudio::refreshPadElastic(std::size_t pad) {
  if (pad >= padCount)
    return;
  std::unique_ptr<engine::LiveElasticStart> previous;
  Locks locks(*this);
  if (kernel_ != nullptr)
    kernel_->setLiveElasticStart(pad, nullptr);
  previous = std::move(padSlots_[pad]);
  locks.unlockCallback();
}

void SamplerAudio::refreshPadLayers(std::size_t pad) {
  if (pad >= padCount)
    return;
  {
    // This scope ends before refreshPadElastic takes its own locks; otherwise the callback lock
    // would still be held here while the old start is freed.
    Locks locks(*this);
    if (kernel_ != nullptr)
      kernel_->clearPadElasticOverride(pad);
  }
  refreshPadElastic(pad);
}

// Checks the request and queues it for the audio side. Invalid input is dropped silently,
// including velocity 0, while a full queue is counted in droppedEvents_.
void SamplerAudio::queuePadTrigger(std::size_t pad, float velocity, TriggerOwner owner, double startPosition,
                                   bool exclusive) {
  if (pad >= padCount || !std::isfinite(velocity) || velocity <= 0.0f || velocity > 1.0f)
    return;
  if (!std::isfinite(startPosition) || startPosition < 0.0 || startPosition > 1.0)
    return;
  // An anonymous trigger must carry id 0 and a GUI trigger a nonzero token, because
  // queuePadRelease ignores token 0 and could not end it. MIDI owners are not accepted on this
  // path.
  if (!((owner.kind == TriggerOwner::none && owner.id == 0) || (owner.kind == TriggerOwner::gui && owner.id != 0)))
    return;
  QueuedPadEvent e;
  e.pad = static_cast<std::uint32_t>(pad);
  e.velocity = velocity;
  // The epochs record the moment of queueing, so a stop or a new kernel that comes before the
  // event is handled can be told from their difference.
  e.triggerEpoch = triggerEpoch_.load(std::memory_order_acquire);
  e.stopEpoch = stopEpoch_.load(std::memory_order_acquire);
  e.outputEpoch = outputEpoch_.load(std::memory_order_acquire);
  e.releaseEpoch = guiReleaseEpoch_.load(std::memory_order_acquire);
  e.owner = owner;
  e.startPosition = startPosition;
  e.exclusive = exclusive ? 1 : 0;
  e.cueEngine = 1;
  if (!guiQueue_.push(e))
    droppedEvents_.fetch_add(1, std::memory_order_relaxed);
}

void SamplerAudio::queuePadRelease(std::uint32_t guiToken) {
  if (guiToken == 0)
    return;
  // With no hold pad in use and repeat never switched on, releases have no effect worth a queue
  // slot.
  const bool needed = holdInUse_.load(std::memory_order_acquire) || releasesNeeded_.load() != 0;
  if (!needed)
    return;
  QueuedPadEvent e;
  e.release = 1;
  e.owner = TriggerOwner{TriggerOwner::gui, guiToken};
  e.triggerEpoch = triggerEpoch_.load(std::memory_order_acquire);
  e.stopEpoch = stopEpoch_.load(std::memory_order_acquire);
  e.outputEpoch = outputEpoch_.load(std::memory_order_acquire);
  e.releaseEpoch = guiReleaseEpoch_.load(std::memory_order_acquire);
  e.cueEngine = 1;
  if (!guiQueue_.push(e)) {
    droppedEvents_.fetch_add(1, std::memory_order_relaxed);
    // The lost event was the only one naming this token, so the shared release epoch moves on
    // instead, just as in dropGuiHeld. That concerns all GUI-held pads, not this one alone.
    advance(guiReleaseEpoch_);
  }
}

void SamplerAudio::dropGuiHeld() noexcept {
  if (holdInUse_.load(std::memory_order_acquire) || releasesNeeded_.load() != 0)
    advance(guiReleaseEpoch_);
}

// The held-note words are cleared in any case, but the release epoch moves only when hold pads or
// repeat make releases matter.
void SamplerAudio::releaseAllMidiNotes() noexcept {
  for (auto& w : heldNotes_)
    w.store(0, std::memory_order_relaxed);
  advance(cueHitGeneration_);
  advance(notificationGeneration_);
  if (holdInUse_.load(std::memory_order_acquire) || releasesNeeded_.load() != 0)
    advance(midiReleaseEpoch_);
}

void SamplerAudio::setHeldPadRepeat(bool on) {
  Locks locks(*this);
  repeatHeld_.store(on ? 1 : 0);
  if (on) {
    // Releases may have been skipped up to now, so the first switch-on moves the trigger epoch.
    // Turning repeat off leaves releasesNeeded_ set, so later switches do not do this again.
    if (releasesNeeded_.exchange(1) == 0)
      advance(triggerEpoch_);
  } else {
    audition_.cue = false;
    if (kernel_ != nullptr)
      for (std::uint8_t kind = 0; kind <= 2; ++kind)
        kernel_->stopRepeating(kind, -1);
  }
}

// Reading also resets, so each call gives the peaks since the previous one, and two readers would
// take values from each other.
engine::OutputPeaks SamplerAudio::takeOutputPeaks() noexcept {
  return {peakLeft_.exchange(0.0f), peakRight_.exchange(0.0f)};
}

PadSet SamplerAudio::takePadsHit() noexcept {
  PadSet s;
  // Four 16-bit groups fill one 64-bit word. Group 5 goes to words[1] shifted by 16, so its lowest
  // bit is bit 80 of the set. The exchange clears each group as it is read, so a hit arriving
  // meanwhile is kept for the next call.
  for (std::size_t i = 0; i < padsHit_.size(); ++i)
    s.words[i / 4] |= std::uint64_t{padsHit_[i].exchange(0)} << (16 * (i % 4));
  return s;
}

// Counters are loaded one after another while audio may be running, so the values need not belong
// to the same callback.
SamplerAudio::Statistics SamplerAudio::statistics() const noexcept {
  Statistics s;
  s.callbacksRendered = callbacksRendered_.load();
  s.stopEpochsApplied = stopEpochsApplied_.load();
  s.droppedPadEvents = droppedEvents_.load();
  s.framesRendered = framesRendered_.load();
  s.audibleCallbacks = audibleCallbacks_.load();
  s.overFullScaleFrames = overFullScale_.load();
  s.nonFiniteFrames = nonFinite_.load();
  s.droppedCueHits = droppedCueHits_.load();
  return s;
}

} // namespace sorvane::prototype
