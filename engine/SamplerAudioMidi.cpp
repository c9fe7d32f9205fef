/*
 * Turns incoming MIDI notes into stamped queue entries for the audio callback, and keeps the state
 * those entries are judged by: note table, cue context, capture, pad select and tempo.
 * handleMidiPlaybackEvent copies the current epochs and cue context into a QueuedPadEvent; the
 * render side compares the stamps later and drops entries that a change has made stale. Setters
 * that alter the mapping or the cue therefore advance a counter and do not empty a queue. Results
 * come back through two queues, read by takeMidiNotification and takeCueHit.
 */
#include "engine/SamplerAudio.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {

namespace {

// Gives the next even value strictly above the word: 4 becomes 6, and so does 5. In cueMode_ the
// low bit is the armed flag, so this clears it and also changes the value that queued hits are
// compared with.
std::uint64_t nextEven(std::uint64_t word) {
  return (word | 1u) + 1u;
}

std::uint64_t packIdentity(const std::array<std::uint8_t, 16>& id, int half) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v |= std::uint64_t{id[static_cast<std::size_t>(8 * half + i)]} << (8 * i);
  return v;
}

} // namespace

// Publishes the context as a sequence lock: cueSequence_ is odd while the words are being replaced
// and even once they are complete. Overlapping writers would break that meaning, so the callers
// here hold Locks.
void SamplerAudio::writeCueContext(const CueContext& c) noexcept {
  cueSequence_.fetch_add(1, std::memory_order_acq_rel);
  std::atomic_thread_fence(std::memory_order_release);
  const auto put = [this](std::size_t i, std::uint64_t v) { cueWords_[i].store(v, std::memory_order_relaxed); };
  put(0, c.pads.words[0]);
  put(1, c.pads.words[1]);
  put(2, c.defaultStart);
  put(3, packIdentity(c.identity, 0));
  put(4, packIdentity(c.identity, 1));
  put(5, c.frameCount);
  put(6, static_cast<std::uint32_t>(c.pitch));
  // Bits 0 to 7 hold the engine, 8 to 15 the armed flag and 16 to 23 the fixed start flag; engine
  // 1, armed, not fixed gives 257.
  put(7, std::uint64_t{c.engine} | (std::uint64_t{c.armed} << 8) | (std::uint64_t{c.fixedStart} << 16));
  cueSequence_.fetch_add(1, std::memory_order_release);
}

// Copies the words without waiting for a writer. The result can mix two contexts unless the
// returned sequence is even and cueSequence_ still holds it afterwards; handleMidiPlaybackEvent
// makes that check once it has worked out the start.
SamplerAudio::CueContext SamplerAudio::readCueContext(std::uint64_t& sequence) const noexcept {
  sequence = cueSequence_.load(std::memory_order_acquire);
  const auto get = [this](std::size_t i) { return cueWords_[i].load(std::memory_order_relaxed); };
  CueContext c;
  c.pads.words = {get(0), get(1)};
  c.defaultStart = get(2);
  const std::uint64_t a = get(3), b = get(4);
  for (int i = 0; i < 8; ++i) {
    c.identity[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(a >> (8 * i));
    c.identity[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(b >> (8 * i));
  }
  c.frameCount = get(5);
  c.pitch = static_cast<std::int32_t>(static_cast<std::uint32_t>(get(6)));
  const std::uint64_t flags = get(7);
  c.engine = static_cast<std::uint8_t>(flags);
  c.armed = static_cast<std::uint8_t>(flags >> 8);
  c.fixedStart = static_cast<std::uint8_t>(flags >> 16);
  std::atomic_thread_fence(std::memory_order_acquire);
  return c;
}

// Moves cueMode_ to a fresh even value, so cue hits already queued no longer match in
// handleMidiEntry or takeCueHit. Needs Locks held, since it edits cue_ and writes the context.
void SamplerAudio::disarmCueContext() noexcept {
  cueMode_.store(nextEven(cueMode_.load(std::memory_order_acquire)), std::memory_order_release);
  cue_.armed = 0;
  writeCueContext(cue_);
}

// Fills the caller's table and leaves noteTable_ alone. With a shared bank, the entries of that
// one bank drive the pads of the selected bank; otherwise entry and pad have the same index.
// Entries that share a note add their pads to one set.
void SamplerAudio::rebuildNoteTable(const domain::ControllerProfile& profile, std::size_t bank,
                                    std::array<PadSet, 128>& table) const {
  table.fill(PadSet{});
  const auto& shared = profile.sharedBank();
  if (shared && bank >= domain::PadAddress::bankCount)
    return;
  const bool notes = profile.hasPadNotes();
  const auto apply = [&](std::size_t entry, std::size_t pad) {
    if (notes) {
      for (const std::uint8_t note : profile.padNotes(entry))
        if (note < 128)
          table[note].set(pad);
    } else {
      // Without notes in the profile, entry 0 sits on note 36 and the rest follow upward, wrapping
      // so that entry 92 lands on note 0.
      table[(entry + 36) % 128].set(pad);
    }
  };
  if (shared) {
    const std::size_t s = *shared;
    for (std::size_t i = 0; i < domain::PadAddress::slotsPerBank; ++i)
      apply(s * domain::PadAddress::slotsPerBank + i, bank * domain::PadAddress::slotsPerBank + i);
  } else {
    for (std::size_t i = 0; i < padCount; ++i)
      apply(i, i);
  }
}

void SamplerAudio::useControllerProfile(const domain::ControllerProfile& profile) {
  std::array<PadSet, 128> table{};
  rebuildNoteTable(profile, bank_, table);
  Locks locks(*this);
  disarmCueContext();
  noteTable_ = table;
  if (kernel_ != nullptr)
    kernel_->stopRepeating(TriggerOwner::midi, -1);
  sharedBank_ = profile.sharedBank().has_value();
  advance(notificationGeneration_);
  // Presses queued under the old table carry the old epoch and are dropped by takeQueuedEvents.
  // Releases are exempt there, so held voices can still end.
  advance(triggerEpoch_);
}

void SamplerAudio::selectControllerBank(std::size_t bank) {
  if (bank >= domain::PadAddress::bankCount || bank == bank_)
    return;
  Locks locks(*this);
  const std::size_t old = bank_;
  bank_ = bank;
  if (hosted() || !sharedBank_)
    return;
  for (auto& pads : noteTable_) {
    PadSet moved = pads;
    for (std::size_t i = 0; i < domain::PadAddress::slotsPerBank; ++i) {
      if (pads.test(old * domain::PadAddress::slotsPerBank + i)) {
        moved.reset(old * domain::PadAddress::slotsPerBank + i);
        moved.set(bank * domain::PadAddress::slotsPerBank + i);
      }
    }
    pads = moved;
  }
  disarmCueContext();
  if (kernel_ != nullptr)
    kernel_->stopRepeating(TriggerOwner::midi, -1);
  advance(notificationGeneration_);
  advance(triggerEpoch_);
}

PadSet SamplerAudio::notePads(std::uint32_t note) const noexcept {
  return note < 128 ? noteTable_[note] : PadSet{};
}

bool SamplerAudio::isMidiNoteHeld(std::int32_t channel, std::uint32_t note) const noexcept {
  if (channel < 1 || channel > 16 || note > 127)
    return false;
  // Channels of 128 notes lie end to end in 64-bit words: channel 2, note 60 is bit 188, found in
  // word 2 at bit 60.
  const std::uint32_t bit = static_cast<std::uint32_t>(channel - 1) * 128 + note;
  return ((heldNotes_[bit >> 6].load(std::memory_order_acquire) >> (bit & 63)) & 1u) != 0;
}

// Looks for the cued source among the active pads and turns the progress of the one with the
// highest activity value into a frame. On a tie the lower pad index stays. Empty when the source
// has no frames or sounds on no pad.
std::optional<std::uint64_t> SamplerAudio::sourceFrameOf(const CueContext& context) const noexcept {
  if (context.frameCount == 0)
    return std::nullopt;
  bool found = false;
  std::uint64_t bestActivity = 0;
  double progress = 0.0;
  for (std::size_t p = 0; p < padCount; ++p) {
    const PadStatus s = padStatus(p);
    if (s.active == 0 || s.sampleId != context.identity)
      continue;
    if (!found || s.activity > bestActivity) {
      found = true;
      bestActivity = s.activity;
      progress = s.progress;
    }
  }
  if (!found)
    return std::nullopt;
  const double n = static_cast<double>(context.frameCount);
  const auto rounded = static_cast<std::uint64_t>(std::llround(n * std::clamp(progress, 0.0, 1.0)));
  // Progress 1.0 on 1000 frames rounds to 1000, one past the end, so it is held to 999. The
  // subtraction relies on the zero check at the top.
  return std::min(rounded, context.frameCount - 1);
}

std::optional<std::uint64_t> SamplerAudio::estimateSourceFrame() const noexcept {
  std::uint64_t sequence = 0;
  return sourceFrameOf(readCueContext(sequence));
}

// A hit continues from where the cued source sounds on a pad, or from the
// audition's playhead when the cue plays on the audition channel.
SamplerAudio::CueStart SamplerAudio::cueStartFor(const CueContext& context, bool armed) const noexcept {
  const bool fixed = context.fixedStart != 0;
  std::optional<std::uint64_t> found;
  if (!fixed && armed)
    found = sourceFrameOf(context);
  CueStart start;
  // A fixed start looks for no pad position, so it may start only while armed, with a frame count
  // of 0 and the audition active. That is the state disarmCueTriggers leaves when it keeps cue
  // mode.
  start.mayStart =
      found.has_value() || (armed && context.frameCount == 0 && audition_.active.load(std::memory_order_acquire));
  if (!fixed) {
    start.frame = found ? *found : context.defaultStart;
  } else {
    const std::uint64_t length = audition_.sourceLength.load(std::memory_order_acquire);
    if (start.mayStart && length != 0)
      start.frame = std::min(audition_.playhead.load(std::memory_order_acquire), length - 1);
  }
  return start;
}

void SamplerAudio::handleMidiPlaybackEvent(const MidiPlaybackEvent& event) {
  if (event.note > 127 || event.channel < 1 || event.channel > 16)
    return;
  if (!std::isfinite(event.velocity) || event.velocity < 0.0f || event.velocity > 1.0f)
    return;
  if (event.noteOff || event.velocity == 0.0f) {
    releasePadFromMidi(event.note, event.channel);
    return;
  }
  const std::uint32_t bit = static_cast<std::uint32_t>(event.channel - 1) * 128 + event.note;
  heldNotes_[bit >> 6].fetch_or(std::uint64_t{1} << (bit & 63), std::memory_order_acq_rel);

  QueuedPadEvent e;
  // The stamps are taken before the cue context is read, so a stop or remap that comes after them
  // makes the event stale instead of letting it play under the new state.
  e.padSelectWord = padSelectWord_.load(std::memory_order_acquire);
  e.triggerEpoch = triggerEpoch_.load(std::memory_order_acquire);
  e.stopEpoch = stopEpoch_.load(std::memory_order_acquire);
  e.outputEpoch = outputEpoch_.load(std::memory_order_acquire);
  e.releaseEpoch = midiReleaseEpoch_.load(std::memory_order_acquire);
  e.cueHitGeneration = cueHitGeneration_.load(std::memory_order_acquire);
  std::uint64_t sequence = 0;
  const CueContext context = readCueContext(sequence);
  const std::uint64_t mode = cueMode_.load(std::memory_order_acquire);
  const bool armed = (mode & 1u) != 0;
  const bool fixed = context.fixedStart != 0;

  const CueStart start = cueStartFor(context, armed);
  const bool mayStart = start.mayStart;
  const std::uint64_t cueStart = start.frame;
  // An odd or changed sequence means a writer was at work during the read, and the start frame and
  // pads may not belong together. The press is dropped so that this path does not wait for the
  // writer.
  if ((sequence & 1u) != 0 || cueSequence_.load(std::memory_order_acquire) != sequence) {
    droppedEvents_.fetch_add(1, std::memory_order_relaxed);
    droppedCueHits_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Holds the note number, not a pad; handleMidiEntry looks it up in noteTable_ when the event is
  // taken.
  e.pad = event.note;
  e.velocity = event.velocity;
  e.soundSelector = 0;
  e.release = 0;
  e.owner = checkMidiTriggerOwner(static_cast<std::uint8_t>(event.channel), static_cast<std::uint8_t>(event.note));
  e.cueMode = mayStart ? mode : 0;
  e.cueStartFrame = cueStart;
  e.cuePads = context.pads;
  e.cueFromHeldPosition = fixed ? 0 : 1;
  e.cuePitch = context.pitch;
  e.startPosition = 0.0;
  e.exclusive = 0;
  e.captureWord = captureWord_.load(std::memory_order_acquire);
  e.notificationGeneration = notificationGeneration_.load(std::memory_order_acquire);
  e.cueEngine = context.engine;
  if (!midiQueue_.push(e)) {
    droppedEvents_.fetch_add(1, std::memory_order_relaxed);
    if (mayStart)
      droppedCueHits_.fetch_add(1, std::memory_order_relaxed);
    // The new generation makes takeMidiNotification report a reset, so the capturing side learns
    // that a note went missing.
    if ((e.captureWord & 1u) != 0)
      advance(notificationGeneration_);
  }
}

// Clears the held bit, then queues a release only if a voice may depend on it or capture is on.
// With neither, handleMidiEntry would have nothing to do.
void SamplerAudio::releasePadFromMidi(std::uint32_t note, std::int32_t channel) {
  if (note > 127 || channel < 1 || channel > 16)
    return;
  const std::uint32_t bit = static_cast<std::uint32_t>(channel - 1) * 128 + note;
  heldNotes_[bit >> 6].fetch_and(~(std::uint64_t{1} << (bit & 63)), std::memory_order_acq_rel);
  const bool hold = holdInUse_.load(std::memory_order_acquire) || releasesNeeded_.load() != 0;
  const std::uint64_t capture = captureWord_.load(std::memory_order_acquire);
  if (!hold && (capture & 1u) == 0)
    return;
  QueuedPadEvent e;
  e.pad = note;
  e.velocity = 0.0f;
  e.release = 1;
  e.owner = checkMidiTriggerOwner(static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(note));
  e.triggerEpoch = triggerEpoch_.load(std::memory_order_acquire);
  e.stopEpoch = stopEpoch_.load(std::memory_order_acquire);
  e.outputEpoch = outputEpoch_.load(std::memory_order_acquire);
  e.releaseEpoch = midiReleaseEpoch_.load(std::memory_order_acquire);
  e.captureWord = capture;
  e.notificationGeneration = notificationGeneration_.load(std::memory_order_acquire);
  if (!midiQueue_.push(e)) {
    droppedEvents_.fetch_add(1, std::memory_order_relaxed);
    // A lost release is made good for the whole MIDI side: held bits are cleared, waiting cue hits
    // become stale, and with holds in use the new release epoch has the next callback release the
    // voices owned by MIDI.
    for (auto& w : heldNotes_)
      w.store(0, std::memory_order_relaxed);
    advance(cueHitGeneration_);
    advance(notificationGeneration_);
    if (hold)
      advance(midiReleaseEpoch_);
  }
}

// Advancing stopEpoch_ reaches beyond MIDI: the next callback discards pending events of both
// kinds and resets the kernel if there is one.
void SamplerAudio::clearHeldMidiNotes() noexcept {
  for (auto& w : heldNotes_)
    w.store(0, std::memory_order_relaxed);
  advance(stopEpoch_);
  advance(notificationGeneration_);
}

void SamplerAudio::handleMidiClock(std::uint8_t status, double timeSeconds) noexcept {
  if (status == 0xF8)
    clock_.tick(timeSeconds);
}

void SamplerAudio::resetMidiClock() noexcept {
  clock_.reset();
}

// An unusable tempo is stored as 0, which updateEffectiveTempo takes as no external tempo. The
// tempo goes in before its time stamp, whose release store lets a reader of the stamp see that
// tempo or a later one.
void SamplerAudio::setHostTransport(double tempo, double timeSeconds) noexcept {
  const bool stamped = std::isfinite(timeSeconds) && timeSeconds >= 0.0;
  const bool usable = stamped && std::isfinite(tempo) && tempo >= 20.0 && tempo <= 300.0;
  hostTempo_.store(usable ? tempo : 0.0, std::memory_order_relaxed);
  hostTempoTime_.store(timeSeconds, std::memory_order_release);
  updateEffectiveTempo(timeSeconds);
}

void SamplerAudio::clearHostTransport() noexcept {
  hostTempo_.store(0.0, std::memory_order_relaxed);
  hostTempoTime_.store(-1.0, std::memory_order_release);
  clock_.reset();
  updateEffectiveTempo(juce::Time::getMillisecondCounterHiRes() * 0.001);
}

void SamplerAudio::setKitTempo(KitTempo settings) {
  if (!std::isfinite(settings.tempo) || settings.tempo < 20.0 || settings.tempo > 300.0)
    return;
  Locks locks(*this);
  kitTempo_ = settings;
  updateEffectiveTempo(juce::Time::getMillisecondCounterHiRes() * 0.001);
}

SamplerAudio::KitTempo SamplerAudio::kitTempo() {
  const juce::ScopedLock lock(callbackLock());
  return kitTempo_;
}

// Chooses between the external tempo and the kit's own and stores the result. External values
// count for 2 seconds: a host stamp of 10.0 is used at 11.5 but not at 12.5, and a stamp ahead of
// now is refused. Standalone, the MIDI clock tempo is returned, yet the kit tempo stays in effect.
SamplerAudio::ExternalTempo SamplerAudio::updateEffectiveTempo(double now) noexcept {
  double external = 0.0;
  const bool isHosted = hosted();
  const auto within = [](double d) { return d >= 0.0 && d <= 2.0; };
  if (std::isfinite(now)) {
    if (isHosted) {
      const double at = hostTempoTime_.load(std::memory_order_acquire);
      if (at >= 0.0 && within(now - at))
        external = hostTempo_.load(std::memory_order_relaxed);
    } else {
      const double last = clock_.lastClockTime();
      const double accepted = clock_.acceptTime();
      if (last >= 0.0 && within(now - last) && within(now - accepted))
        external = clock_.tempo();
    }
  }
  const double effective = isHosted && kitTempo_.followExternalTempo && external > 0.0 ? external : kitTempo_.tempo;
  effectiveTempo_.store(effective, std::memory_order_relaxed);
  return {external, isHosted};
}

SamplerAudio::ExternalTempo SamplerAudio::effectiveTempo(std::optional<double> nowSeconds) {
  const juce::ScopedLock lock(callbackLock());
  return updateEffectiveTempo(nowSeconds ? *nowSeconds : juce::Time::getMillisecondCounterHiRes() * 0.001);
}

// The low bit of captureWord_ is the switch and the whole word names the session: 4 is off, 5 on,
// 6 off again. Events stamped 5 are thus refused in session 7.
void SamplerAudio::setMidiCapture(bool on) {
  Locks locks(*this);
  const std::uint64_t word = captureWord_.load();
  if (((word & 1u) != 0) == on)
    return;
  captureWord_.store(word + 1, std::memory_order_release);
  advance(triggerEpoch_);
  // Taking the new generation as already seen keeps takeMidiNotification from reporting a reset
  // for this switch.
  lastSeenNotification_ = notificationGeneration_.fetch_add(1) + 1;
  keptNotification_.reset();
}

// Hands out at most one notification per call. A changed generation is dealt with before the queue
// is touched: with capture on the caller gets a reset, and entries from the older generation are
// skipped on later calls.
std::optional<SamplerAudio::MidiNotification> SamplerAudio::takeMidiNotification() {
  const std::uint64_t generation = notificationGeneration_.load(std::memory_order_acquire);
  const std::uint64_t capture = captureWord_.load(std::memory_order_acquire);
  const bool on = (capture & 1u) != 0;
  const auto reset = [&] {
    MidiNotification n;
    n.kind = MidiNotification::reset;
    n.captureWord = capture;
    n.generation = lastSeenNotification_;
    return n;
  };
  if (generation != lastSeenNotification_) {
    lastSeenNotification_ = generation;
    keptNotification_.reset();
    if (on)
      return reset();
    return std::nullopt;
  }
  if (keptNotification_) {
    auto kept = *keptNotification_;
    keptNotification_.reset();
    if (on && kept.captureWord == capture && kept.generation == generation)
      return kept;
  }
  MidiNotification n;
  for (int i = 0; i < 256 && notifications_.pop(n); ++i) {
    if (!on || n.captureWord != capture || n.generation != generation)
      continue;
    if (n.generation == lastSeenNotification_)
      return n;
    lastSeenNotification_ = n.generation;
    keptNotification_ = n;
    return reset();
  }
  return std::nullopt;
}

// The low two bits are the state: 0 off, 1 armed, 2 taken by a press, 3 acknowledged. The bits
// above count changes of arming, so disarming 9 gives 12 and arming again gives 17, which a press
// stamped 9 does not match. Asking for on in state 1, 2 or 3 changes nothing.
void SamplerAudio::setMidiPadSelectArmed(bool on) noexcept {
  std::uint64_t word = padSelectWord_.load(std::memory_order_acquire);
  while (((word & 3u) != 0) != on) {
    const std::uint64_t next = ((word + 4) & ~std::uint64_t{3}) | (on ? 1u : 0u);
    if (padSelectWord_.compare_exchange_weak(word, next, std::memory_order_acq_rel))
      return;
  }
}

bool SamplerAudio::acknowledgeMidiPadSelect() noexcept {
  std::uint64_t word = padSelectWord_.load(std::memory_order_acquire);
  if ((word & 3u) != 2)
    return false;
  return padSelectWord_.compare_exchange_strong(word, (word & ~std::uint64_t{3}) | 3u, std::memory_order_acq_rel);
}

// Returns the cueMode_ word in force, changed or not. cue_.armed records that a context is set,
// while the low bit of the word says hits are accepted; they differ when cuePads is empty or
// ready_ is false.
std::uint64_t SamplerAudio::armCueTriggers(PadSet cuePads, std::uint64_t startFrame, bool fixedStart,
                                           const std::array<std::uint8_t, 16>& identity, std::uint64_t frameCount) {
  Locks locks(*this);
  const bool armed = ready_.load() && !cuePads.empty();
  const std::uint64_t word = cueMode_.load();
  const std::uint64_t defaultStart = fixedStart ? 0 : startFrame;
  const bool sourceChanged = cue_.identity != identity || cue_.frameCount != frameCount;
  const bool differs = armed != ((word & 1u) != 0) || cue_.armed == 0 || sourceChanged ||
                       (cue_.fixedStart != 0) != fixedStart || cue_.defaultStart != defaultStart ||
                       cue_.pads != cuePads;
  if (!differs)
    return word;
  std::uint64_t next = word;
  // A new source, or arming after a disarm, needs a new word so that older hits fail the
  // comparison: 5 becomes 6, then 7. A change of pads or start alone keeps 5, and queued hits stay
  // valid.
  if (armed && (cue_.armed == 0 || sourceChanged))
    next = nextEven(next);
  cue_.armed = 1;
  cue_.fixedStart = fixedStart ? 1 : 0;
  cue_.defaultStart = defaultStart;
  cue_.frameCount = frameCount;
  cue_.identity = identity;
  cue_.pads = cuePads;
  next = (next & ~std::uint64_t{1}) | (armed ? 1u : 0u);
  cueMode_.store(next, std::memory_order_release);
  writeCueContext(cue_);
  return next;
}

// Keeping cue mode, which needs an active audition, hands the cue over to it: with a fixed start
// and no source frames, cueStartFor answers with the audition playhead. Otherwise the word just
// loses its low bit, so 7 becomes 6.
std::uint64_t SamplerAudio::disarmCueTriggers(bool keepCueMode) {
  Locks locks(*this);
  const bool keep = keepCueMode && audition_.active.load() && ready_.load();
  const std::uint64_t word = cueMode_.load();
  if (keep == ((word & 1u) != 0) && cue_.armed == 0)
    return word;
  std::uint64_t next = word;
  if (keep && cue_.armed != 0)
    next = nextEven(next);
  cue_.armed = 0;
  cue_.fixedStart = 1;
  cue_.frameCount = 0;
  cue_.identity = {};
  cue_.pads = PadSet::all();
  next = (next & ~std::uint64_t{1}) | (keep ? 1u : 0u);
  cueMode_.store(next, std::memory_order_release);
  writeCueContext(cue_);
  return next;
}

// cueMode_ stays as it is, so hits already queued remain valid and keep the pitch and engine
// stamped on them.
void SamplerAudio::setCuePitch(std::int32_t cents, std::uint8_t engine) {
  Locks locks(*this);
  if (cue_.pitch == cents && cue_.engine == engine)
    return;
  cue_.pitch = cents;
  cue_.engine = engine;
  writeCueContext(cue_);
}

// Returns the first hit that still matches the cue mode, stop epoch and hit generation, discarding
// stale ones on the way. The cap of 256 bounds one call.
std::optional<SamplerAudio::CueHit> SamplerAudio::takeCueHit() {
  CueHit hit;
  for (int i = 0; i < 256 && cueHits_.pop(hit); ++i) {
    const std::uint64_t mode = cueMode_.load(std::memory_order_acquire);
    if (hit.cueMode == mode && (mode & 1u) != 0 && hit.stopEpoch == stopEpoch_.load() &&
        hit.hitGeneration == cueHitGeneration_.load())
      return hit;
  }
  return std::nullopt;
}

void SamplerAudio::postNotification(const MidiNotification& n) noexcept {
  if (!notifications_.push(n)) {
    droppedEvents_.fetch_add(1, std::memory_order_relaxed);
    advance(notificationGeneration_);
  }
}

} // namespace sorvane::prototype
