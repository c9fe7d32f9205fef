/*
 * Connects the sampler to a host: it renders stereo blocks, takes in MIDI notes and replaces the
 * playback kernel or note map. A note has two separate entry points, one that records held state
 * and posts a notification, and one that may claim the note for pad selection or a cue. Both look
 * up pads in the same note table, which the install and map-change methods replace under locks.
 * Those methods also advance generation counters, whose values are stamped on posted
 * notifications.
 */
#include "engine/SamplerAudio.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {

using engine::KernelEvent;

// The displaced kernel travels out in this struct, so it is deactivated when the caller drops the
// result, after the install's locks are released. A moved-from struct holds null and does nothing.
SamplerAudio::ReplacedHostParts::~ReplacedHostParts() {
  if (kernel != nullptr)
    kernel->deactivate();
}

void SamplerAudio::renderHostBlock(float* left, float* right, int frames,
                                   std::span<const KernelEvent> events) noexcept {
  float* outputs[] = {left, right};
  renderBlock(outputs, 2, frames, events);
}

bool SamplerAudio::hostNoteInput(std::uint32_t note, std::int32_t channel, bool on) noexcept {
  if (note > 127 || channel < 1 || channel > 16)
    return false;
  // One bit per channel and note, 2048 in total. Channel 2, note 60 gives 128 + 60 = 188, which is
  // bit 60 of word 2.
  const std::uint32_t bit = static_cast<std::uint32_t>(channel - 1) * 128 + note;
  const std::uint64_t mask = std::uint64_t{1} << (bit & 63);
  // Held state is updated before the capture check, so it stays current even while capture is off.
  if (on)
    heldNotes_[bit >> 6].fetch_or(mask, std::memory_order_acq_rel);
  else
    heldNotes_[bit >> 6].fetch_and(~mask, std::memory_order_acq_rel);
  const std::uint64_t capture = captureWord_.load(std::memory_order_acquire);
  if ((capture & 1u) == 0)
    return false;
  const PadSet pads = noteTable_[note];
  // An unmapped note-on is consumed without a notification, while a note-off is still posted with
  // whatever pads the table gives.
  if (on && pads.empty())
    return true;
  const TriggerOwner owner{TriggerOwner::midi, bit};
  postNotification({capture, pads, owner, on ? MidiNotification::noteOn : MidiNotification::noteOff,
                    notificationGeneration_.load(std::memory_order_acquire)});
  return true;
}

PadSet SamplerAudio::triggerHostNote(std::uint32_t note, std::int32_t channel) noexcept {
  if (note > 127 || channel < 1 || channel > 16)
    return {};
  const PadSet pads = noteTable_[note];
  std::uint64_t select = padSelectWord_.load(std::memory_order_acquire);
  // Low bits 1 mean a selection is waiting, and the exchange moves them to 2 while keeping the
  // upper bits, so 0x15 becomes 0x16. Only one caller can win; a loser falls through to the cue
  // path.
  if (!pads.empty() && (select & 3u) == 1 &&
      padSelectWord_.compare_exchange_strong(select, (select & ~std::uint64_t{3}) | 2u, std::memory_order_acq_rel))
    return pads;
  const std::uint64_t mode = cueMode_.load(std::memory_order_acquire);
  if ((mode & 1u) == 0)
    return {};
  std::uint64_t sequence = 0;
  const CueContext context = readCueContext(sequence);
  // An odd or changed sequence means the context may be half written. The note is given up rather
  // than retried, which keeps the time spent here bounded.
  if ((sequence & 1u) != 0 || cueSequence_.load(std::memory_order_acquire) != sequence)
    return {};
  const CueStart start = cueStartFor(context, true);
  if (!start.mayStart)
    return {};
  PadSet handled;
  for (std::size_t i = 0; i < handled.words.size(); ++i)
    handled.words[i] = pads.words[i] & context.pads.words[i];
  if (handled.empty())
    return {};
  CueHit hit;
  hit.cueMode = mode;
  hit.startFrame = start.frame;
  hit.pads = handled;
  hit.fromHeldPosition = context.fixedStart != 0 ? 0 : 1;
  hit.pitch = context.pitch;
  hit.owner = TriggerOwner{TriggerOwner::midi, static_cast<std::uint32_t>(channel - 1) * 128 + note};
  hit.engine = context.engine;
  hit.stopEpoch = stopEpoch_.load(std::memory_order_acquire);
  hit.hitGeneration = cueHitGeneration_.load(std::memory_order_acquire);
  // A full queue loses the hit but only adds to the drop counters: the pads are still marked and
  // returned as handled.
  if (!cueHits_.push(hit)) {
    droppedCueHits_.fetch_add(1, std::memory_order_relaxed);
    droppedEvents_.fetch_add(1, std::memory_order_relaxed);
  }
  for (std::size_t i = 0; i < padsHit_.size(); ++i) {
    // Each 64-bit word holds four groups of 16 pads. Pad 83 lies in group 5, so word 1 is shifted
    // by 16 and bit 3 is set.
    const auto bits = static_cast<std::uint16_t>(handled.words[i / 4] >> (16 * (i % 4)));
    if (bits != 0)
      padsHit_[i].fetch_or(bits, std::memory_order_acq_rel);
  }
  return handled;
}

void SamplerAudio::recordOutputPeaks(float left, float right) noexcept {
  engine::raisePeak(peakLeft_, left);
  engine::raisePeak(peakRight_, right);
}

const void* SamplerAudio::playbackSnapshotIdentity() const noexcept {
  return kernel_ != nullptr ? static_cast<const void*>(kernel_->currentSnapshot()) : nullptr;
}

SamplerAudio::ReplacedHostParts SamplerAudio::installHostPlayback(std::unique_ptr<engine::PlaybackKernel> kernel,
                                                                  const NoteMap& noteMap, std::uint32_t hostRate,
                                                                  bool anyHold, double tailBySource,
                                                                  double tailByEdit) {
  ReplacedHostParts out;
  auto host = lockHost();
  const juce::ScopedLock lock(callbackLock());
  disarmCueContext();
  advance(triggerEpoch_);
  // Activation comes before the kernel is stored in the member, so it is never installed inactive.
  if (kernel != nullptr)
    kernel->activate();
  out.kernel = std::move(kernel_);
  kernel_ = std::move(kernel);
  const bool playing = kernel_ != nullptr;
  // The host loads its kernel with a serial of its own; later swaps follow it.
  if (playing)
    installCounter_ = std::max(installCounter_, kernel_->publishedGeneration());
  longestOriginal_ = playing ? tailBySource : 0.0;
  longestNormal_ = playing ? tailByEdit : 0.0;
  tailHorizon_.store(longestOriginal_);
  noteTable_ = noteMap;
  if (playing)
    kernel_->releaseOwnerKind(TriggerOwner::midi);
  deviceRate_.store(hostRate, std::memory_order_release);
  holdInUse_.store(anyHold, std::memory_order_release);
  advance(outputEpoch_);
  advance(notificationGeneration_);
  advance(outputGeneration_);
  resetPadStatusRecords();
  clearAuditionState(out.audition);
  detachAudition(out.audition, true);
  peakLeft_.store(0.0f);
  peakRight_.store(0.0f);
  for (auto& bits : padsHit_)
    bits.store(0, std::memory_order_relaxed);
  out.padSlots = std::move(padSlots_);
  // Stored last with release order, so a thread that acquires true also sees the kernel, table and
  // rates set above.
  ready_.store(playing, std::memory_order_release);
  return out;
}

void SamplerAudio::setHostNoteMap(const NoteMap& noteMap, bool anyHold) {
  Locks locks(*this);
  bool changed = false;
  if (noteMap != noteTable_) {
    disarmCueContext();
    noteTable_ = noteMap;
    // Notes held under the old map are released here, since their note-offs would now look up
    // different pads.
    if (kernel_ != nullptr)
      kernel_->releaseOwnerKind(TriggerOwner::midi);
    advance(triggerEpoch_);
    changed = true;
  }
  // The hold flag can only be raised here; a fresh install may also clear it.
  if (anyHold && !holdInUse_.load(std::memory_order_acquire)) {
    holdInUse_.store(true, std::memory_order_release);
    changed = true;
  }
  if (changed)
    advance(notificationGeneration_);
}

} // namespace sorvane::prototype
