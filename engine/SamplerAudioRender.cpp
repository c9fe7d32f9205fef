/*
 * Renders the audio callback: queued and host events go in, and kernel voices, the audition and
 * its tail come out mixed. renderBlock first lets filterEpochs and takeQueuedEvents build a
 * pending list in a RenderLocal, then walks the block in slices that start at event frames. Epoch
 * counters link it to other threads: a setter advances one, and the callback compares it with the
 * value last seen to drop events and release voices. finishCallback publishes peaks, horizons and
 * pad hits once the whole block is done.
 */
#include "engine/SamplerAudio.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvane::prototype {

using engine::KernelEvent;

// Working state of one callback. The flags collect over several filterEpochs calls and are acted
// on once in renderBlock. room is drainLimit less the host events, so both kinds fit in events.
struct SamplerAudio::RenderLocal {
  std::array<KernelEvent, drainLimit> events;
  std::size_t count = 0;
  std::size_t room = drainLimit;
  PadSet triggered;
  bool stopSeen = false, guiReleased = false, midiReleased = false, audible = false;
  float blockPeak = 0.0f, peakLeft = 0.0f, peakRight = 0.0f;
  std::uint64_t overFullScale = 0;
  // The streamed audition's first sounding frame, reported once the
  // callback has rendered all of its frames.
  const StreamingPreview* firstOutputOf = nullptr;
  std::uint64_t firstOutputPosition = 0, firstOutputFrame = 0;
};

namespace {

constexpr double floatMax = 3.4028234663852886e38;

// Accepts or refuses the list as a whole. Frames must not run backward, since renderBlock cuts the
// block at event frames, and a release needs an owner because releases are matched by owner.
bool validHostEvents(std::span<const KernelEvent> events, int frames) noexcept {
  if (events.size() > SamplerAudio::drainLimit)
    return false;
  std::uint32_t previous = 0;
  for (const KernelEvent& e : events) {
    if (e.frame >= static_cast<std::uint32_t>(frames) || e.frame < previous)
      return false;
    previous = e.frame;
    if (e.bank >= domain::PadAddress::bankCount || e.slot >= domain::PadAddress::slotsPerBank ||
        !std::isfinite(e.velocity) || e.soundSelector > 2 || e.kind > 1 || e.ownerKind > 2)
      return false;
    if (!TriggerOwner{e.ownerKind, e.ownerId}.valid() || (e.kind == 1 && e.ownerKind == 0))
      return false;
    if (!std::isfinite(e.startPosition) || e.startPosition < 0.0 || e.startPosition > 1.0)
      return false;
  }
  return true;
}

KernelEvent kernelEventFor(const QueuedPadEvent& q, std::size_t pad, bool repeat) noexcept {
  KernelEvent e;
  e.frame = 0;
  e.bank = static_cast<std::uint8_t>(pad / domain::PadAddress::slotsPerBank);
  e.slot = static_cast<std::uint8_t>(pad % domain::PadAddress::slotsPerBank);
  e.velocity = q.velocity;
  e.soundSelector = q.soundSelector;
  e.kind = q.release;
  e.ownerKind = q.owner.kind;
  e.ownerId = q.owner.id;
  e.startPosition = q.startPosition;
  e.exclusive = q.exclusive;
  e.repeatWhileHeld = repeat && q.exclusive == 0 ? 1 : 0;
  return e;
}

// Takes the lower of the fade-in and fade-out gains, from c frames played, fade lengths a and b,
// and r frames left. With c 50, a and b 100 and r 31 the gains are 0.5 and 0.3, so 0.3 is used. A
// length of 0 means no fade on that side; with a fade-out, the last frame (r = 1) has gain 0.
double fadeGain(std::uint64_t c, std::uint32_t a, std::uint32_t b, std::uint64_t r) noexcept {
  if (r == 0)
    return 0.0;
  const double gi = a == 0 ? 1.0 : std::min(1.0, static_cast<double>(c) / a);
  return b == 0 ? gi : std::min(gi, static_cast<double>(r - 1) / b);
}

} // namespace

// Compares each epoch with the value last seen and, on a change, removes the pending events it
// outdates. A stop clears the list, a MIDI release removes MIDI events, and a GUI release removes
// the others, ownerless ones included. Kept events stay in order. Voices already in the kernel are
// dealt with later, by renderBlock.
void SamplerAudio::filterEpochs(RenderLocal& local) noexcept {
  const std::uint64_t stop = stopEpoch_.load(std::memory_order_acquire);
  if (stop != seenStop_) {
    seenStop_ = stop;
    local.count = 0;
    local.stopSeen = true;
  }
  const auto removeWhere = [&local](bool midi) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < local.count; ++i)
      if ((local.events[i].ownerKind == TriggerOwner::midi) != midi)
        local.events[kept++] = local.events[i];
    local.count = kept;
  };
  const std::uint64_t gui = guiReleaseEpoch_.load(std::memory_order_acquire);
  if (gui != seenGuiRelease_) {
    seenGuiRelease_ = gui;
    removeWhere(false);
    local.guiReleased = true;
  }
  const std::uint64_t midi = midiReleaseEpoch_.load(std::memory_order_acquire);
  if (midi != seenMidiRelease_) {
    seenMidiRelease_ = midi;
    removeWhere(true);
    local.midiReleased = true;
  }
}

bool SamplerAudio::addPending(RenderLocal& local, const KernelEvent& e, std::size_t pad) noexcept {
  if (e.kind == 0 && e.soundSelector == 0 && !padAcceptsTrigger(pad))
    return false;
  // A second release for an owner adds nothing unless a press by that owner came in between. The
  // search runs backward, so the owner's latest event decides.
  if (e.kind == 1) {
    for (std::size_t i = local.count; i-- > 0;) {
      const KernelEvent& p = local.events[i];
      if (p.ownerKind == e.ownerKind && p.ownerId == e.ownerId) {
        if (p.kind == 1)
          return false;
        break;
      }
    }
  }
  if (local.count >= local.room) {
    droppedEvents_.fetch_add(1, std::memory_order_relaxed);
    if (e.kind == 1) {
      // A lost release must not leave a voice held: release the kind.
      const bool hold = holdInUse_.load(std::memory_order_acquire) || releasesNeeded_.load() != 0;
      if (e.ownerKind == TriggerOwner::midi) {
        for (auto& w : heldNotes_)
          w.store(0, std::memory_order_relaxed);
        if (hold)
          advance(midiReleaseEpoch_);
      } else if (hold) {
        advance(guiReleaseEpoch_);
      }
      // Run at once so that an epoch advanced just above sets its release flag for this callback,
      // not the next.
      filterEpochs(local);
    }
    return false;
  }
  local.events[local.count++] = e;
  return true;
}

// Resolves one note by the current note table. Capture takes a press first, then pad select, and
// only what they leave reaches the cue queue or the kernel.
void SamplerAudio::handleMidiEntry(RenderLocal& local, const QueuedPadEvent& q) noexcept {
  const bool repeat = repeatHeld_.load(std::memory_order_relaxed) != 0;
  const std::uint64_t capture = captureWord_.load(std::memory_order_acquire);
  const std::uint64_t generation = notificationGeneration_.load(std::memory_order_acquire);
  const bool notify = (q.captureWord & 1u) != 0 && q.captureWord == capture && q.notificationGeneration == generation;
  const PadSet pads = q.pad < noteTable_.size() ? noteTable_[q.pad] : PadSet{};
  if (q.release != 0) {
    if ((q.captureWord & 1u) != 0 && notify)
      postNotification({q.captureWord, pads, q.owner, MidiNotification::noteOff, q.notificationGeneration});
    // One release is added for the note, however many pads it maps to; addPending and the cue
    // check in renderBlock match it by owner, not by pad.
    if (holdInUse_.load(std::memory_order_acquire) || releasesNeeded_.load() != 0)
      addPending(local, kernelEventFor(q, 0, false), 0);
    return;
  }
  if ((q.captureWord & 1u) != 0) {
    if (notify)
      postNotification({q.captureWord, pads, q.owner, MidiNotification::noteOn, q.notificationGeneration});
    return;
  }
  std::uint64_t select = padSelectWord_.load(std::memory_order_acquire);
  // The stamped word must equal the current one, so a press queued before arming is not taken. The
  // exchange from state 1 to 2 lets one press per arming make the selection, and that press makes
  // no sound.
  if (!pads.empty() && (select & 3u) == 1 && q.padSelectWord == select &&
      padSelectWord_.compare_exchange_strong(select, (select & ~std::uint64_t{3}) | 2u, std::memory_order_acq_rel))
    return;
  PadSet cueHitPads;
  for (std::size_t p = 0; p < padCount; ++p) {
    if (!pads.test(p))
      continue;
    // Cue pads are gathered into one hit and kept from the kernel, even if the mode check below
    // then finds the hit stale. Other pads on the same note still play.
    if (q.cueMode != 0 && q.cuePads.test(p)) {
      cueHitPads.set(p);
      continue;
    }
    addPending(local, kernelEventFor(q, p, repeat), p);
  }
  if (q.cueMode != 0 && !cueHitPads.empty() && q.cueMode == cueMode_.load(std::memory_order_acquire) &&
      q.cueHitGeneration == cueHitGeneration_.load(std::memory_order_acquire)) {
    CueHit hit;
    hit.cueMode = q.cueMode;
    hit.startFrame = q.cueStartFrame;
    hit.pads = cueHitPads;
    hit.fromHeldPosition = q.cueFromHeldPosition;
    hit.pitch = q.cuePitch;
    hit.owner = q.owner;
    hit.engine = q.cueEngine;
    hit.stopEpoch = q.stopEpoch;
    hit.hitGeneration = q.cueHitGeneration;
    if (!cueHits_.push(hit)) {
      droppedCueHits_.fetch_add(1, std::memory_order_relaxed);
      droppedEvents_.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

// Takes up to drainLimit entries from each queue, GUI first. filterEpochs runs before each entry
// is judged, so the seen values are fresh, and a stop arriving midway also removes entries
// accepted earlier in the loop.
void SamplerAudio::takeQueuedEvents(RenderLocal& local) noexcept {
  const bool repeat = repeatHeld_.load(std::memory_order_relaxed) != 0;
  QueuedPadEvent q;
  for (std::size_t i = 0; i < drainLimit && guiQueue_.pop(q); ++i) {
    filterEpochs(local);
    if (q.outputEpoch != outputEpoch_.load(std::memory_order_acquire) || q.stopEpoch != seenStop_ ||
        q.releaseEpoch != seenGuiRelease_)
      continue;
    // Releases skip the trigger epoch: one queued across a profile or capture change must still
    // end its voice.
    if (q.release == 0 && q.triggerEpoch != triggerEpoch_.load(std::memory_order_acquire))
      continue;
    addPending(local, kernelEventFor(q, q.pad, repeat), q.pad);
  }
  for (std::size_t i = 0; i < drainLimit && midiQueue_.pop(q); ++i) {
    filterEpochs(local);
    if (q.outputEpoch != outputEpoch_.load(std::memory_order_acquire) || q.stopEpoch != seenStop_ ||
        q.releaseEpoch != seenMidiRelease_)
      continue;
    if (q.release == 0 && q.triggerEpoch != triggerEpoch_.load(std::memory_order_acquire))
      continue;
    handleMidiEntry(local, q);
  }
}

// Ends the audition while its tail still sounds: renderBlock plays audition_.tail without looking
// at active. The horizon becomes the tail left in seconds, with the rate held to at least 1 so the
// division is defined.
void SamplerAudio::stopAuditionIntoTail() noexcept {
  captureTail();
  audition_.active.store(false, std::memory_order_release);
  audition_.elasticOn = false;
  const std::uint32_t rate = std::max<std::uint32_t>(deviceRate_.load(std::memory_order_relaxed), 1);
  auditionHorizon_.store(static_cast<double>(audition_.tailEnd - audition_.tailRead) / rate);
}

// Moves the audition to its cue range; cueStarted keeps renderBlock from doing it again. An empty
// range, a streamed source or an elastic audition without pendingCue turns the cue off instead.
void SamplerAudio::beginCue() noexcept {
  auto& a = audition_;
  if (a.audio == nullptr || a.streamed != nullptr || a.cueEnd <= a.cueStart) {
    a.cue = false;
    return;
  }
  captureTail();
  const std::uint64_t channels = a.audio->channelCount();
  if (a.elasticOn) {
    if (a.pendingCue == nullptr) {
      a.cue = false;
      return;
    }
    // The old playback waits in the pending slot for the message thread.
    std::swap(a.elastic, a.pendingCue);
    a.elasticStartFrame = a.cueStart;
  }
  // Plain playback counts interleaved samples, so frame 1000 of a stereo source is sample 2000.
  a.startSample = a.cueStart * channels;
  a.cueHeld = a.cueOwner.kind != TriggerOwner::none;
  a.cueStarted = true;
  // Fades are measured in output frames: a range of 1000 to 3000 with stretch 1.5 lasts 3000 of
  // them.
  const double length = static_cast<double>(a.cueEnd - a.cueStart) * (a.elasticOn ? a.stretch : 1.0);
  computeFades(static_cast<std::uint64_t>(std::max(length, 1.0)));
  a.playhead.store(a.cueStart, std::memory_order_relaxed);
}

// Adds one audition frame to left and right from one of three sources, tried in order: streamed,
// elastic, plain samples. The result is true only for a streamed frame that is not zero after its
// gain. The other two return false even when they sound, because renderBlock uses the result to
// note a stream's first output.
bool SamplerAudio::renderAuditionFrame(double& left, double& right) noexcept {
  auto& a = audition_;
  const auto end = [&] {
    a.active.store(false, std::memory_order_release);
    auditionHorizon_.store(0.0);
  };
  if (a.streamed != nullptr) {
    const std::uint64_t pos = a.streamed->playPosition();
    const std::uint64_t r = a.streamedEnd > pos ? a.streamedEnd - pos : 0;
    const double g = fadeGain(a.fadeProgress, a.fadeIn, a.fadeOut, r);
    float l = 0.0f, rr = 0.0f;
    a.streamed->renderBlock(l, rr);
    // What the output hears: a frame under a closed fade does not sound.
    const double addLeft = static_cast<double>(l) * g * a.streamedGain;
    const double addRight = static_cast<double>(rr) * g * a.streamedGain;
    left += addLeft;
    right += addRight;
    const std::uint64_t now = a.streamed->playPosition();
    a.playhead.store(now, std::memory_order_relaxed);
    ++a.fadeProgress;
    a.producedOutput = true;
    if (a.streamed->hasFailed() || now >= a.streamedEnd)
      end();
    return addLeft != 0.0 || addRight != 0.0;
  }
  if (a.elasticOn && a.elastic != nullptr) {
    // While the cue is held, elastic playback is started again at the end of the loop. If that is
    // not possible cueHeld is cleared, which lets the end test below finish the audition.
    if (a.cueHeld && a.audio != nullptr) {
      const double loopLength = static_cast<double>(a.cueEnd - a.cueStart);
      if (a.elastic->finished() || a.elastic->position() >= loopLength) {
        // Round again from the loop start with the same pitch and speed.
        const bool orlith = a.engine == 1;
        if (orlith && a.prepared == nullptr) {
          a.cueHeld = false;
        } else {
          a.elastic->start(*a.audio, a.cueStart, a.audio->frameCount() - a.cueStart, false, a.pitch / 100.0, a.stretch,
                           0.0, a.prepared.get());
          if (a.elastic->finished() || a.elastic->failed())
            a.cueHeld = false;
          else
            computeFades(static_cast<std::uint64_t>(std::max(loopLength * a.stretch, 1.0)));
        }
      }
    }
    std::uint64_t r = a.elastic->pendingFrames() + 1;
    if (a.cueHeld) {
      // Turns source frames left into output frames: with 1000 in the loop, position 900 and
      // stretch 2, it gives 201. The extra 1 makes up for the 1 that fadeGain subtracts.
      const double left = (static_cast<double>(a.cueEnd - a.cueStart) - a.elastic->position()) * a.stretch + 1.0;
      r = std::min<std::uint64_t>(r, static_cast<std::uint64_t>(std::max(left, 1.0)));
    }
    const double g = fadeGain(a.fadeProgress, a.fadeIn, a.fadeOut, r);
    float l = 0.0f, rr = 0.0f;
    const bool more = a.elastic->renderFrame(l, rr);
    if (a.elastic->failed()) {
      end();
      return false;
    }
    left += static_cast<double>(l) * g;
    right += static_cast<double>(rr) * g;
    ++a.fadeProgress;
    a.producedOutput = true;
    a.playhead.store(a.elasticStartFrame + static_cast<std::uint64_t>(std::max(0.0, a.elastic->position())),
                     std::memory_order_relaxed);
    if ((!more || a.elastic->finished()) && !a.cueHeld)
      end();
    return false;
  }
  if (a.audio == nullptr) {
    end();
    return false;
  }
  const std::uint64_t channels = a.audio->channelCount();
  const auto samples = a.audio->samples();
  std::uint64_t stop = std::min<std::uint64_t>(a.endSample, samples.size());
  // Checked for each frame: once the owner lets go, the limit returns to endSample and playback
  // runs on past cueEnd.
  if (a.cueHeld)
    stop = std::min<std::uint64_t>(stop, a.cueEnd * channels);
  if (a.startSample >= stop) {
    end();
    return false;
  }
  const std::uint64_t r = (stop - a.startSample) / channels;
  const double g = fadeGain(a.fadeProgress, a.fadeIn, a.fadeOut, r);
  float l = samples[a.startSample];
  float rr = channels > 1 ? samples[a.startSample + 1] : l;
  if (a.listen && a.equalizer != nullptr) {
    a.equalizer->process(l, rr);
    // Measured after the equalizer and before the fade gain, so fades do not lower the listening
    // figures.
    a.listenPeak = std::max({a.listenPeak, std::fabs(l), std::fabs(rr)});
    a.listenEnergy += (static_cast<double>(l) * l + static_cast<double>(rr) * rr) / 2.0;
    ++a.listenCount;
  }
  left += static_cast<double>(l) * g;
  right += static_cast<double>(rr) * g;
  a.startSample += channels;
  ++a.fadeProgress;
  a.producedOutput = true;
  if (a.startSample >= stop) {
    // The start must lie below the limit, or the wrap would land on an empty range. A held cue
    // goes before the ordinary loop.
    if (a.cueHeld && a.cueStart * channels < stop) {
      a.startSample = a.cueStart * channels;
      computeFades(a.cueEnd - a.cueStart);
    } else if (a.loop && a.loopStartSample < stop) {
      a.startSample = a.loopStartSample;
      if (a.equalizer != nullptr)
        a.equalizer->reset();
      computeFades((stop - a.loopStartSample) / channels);
    } else {
      end();
    }
  }
  return false;
}

// Outputs are cleared first, so the early returns after that leave silence in whatever was not yet
// written. Epochs and queues are taken in next and host events appended; each slice then runs the
// kernel and mixes the audition, tail, level and clipper into its scratch output.
void SamplerAudio::renderBlock(float* const* outputs, int outputCount, int frames,
                               std::span<const KernelEvent> hostEvents) noexcept {
  if (frames < 1 || outputCount < 1)
    return;
  callbacksRendered_.fetch_add(1, std::memory_order_relaxed);
  const bool standalone = !hosted();
  if (standalone) {
    const std::uint64_t silence = silenceCounter_.load(std::memory_order_acquire);
    if (silence != seenSilence_) {
      clipper_.clearHistory();
      seenSilence_ = silence;
    }
  }
  for (int c = 0; c < outputCount; ++c)
    if (outputs[c] != nullptr)
      std::fill_n(outputs[c], frames, 0.0f);
  if (!validHostEvents(hostEvents, frames)) {
    droppedEvents_.fetch_add(1, std::memory_order_relaxed);
    resetRenderState(true);
    return;
  }

  RenderLocal local;
  local.room = drainLimit - hostEvents.size();
  filterEpochs(local);
  takeQueuedEvents(local);
  // Catches an epoch that moved after the last entry was taken, before the flags are acted on
  // below.
  filterEpochs(local);

  if (local.stopSeen) {
    stopEpochsApplied_.fetch_add(1, std::memory_order_relaxed);
    if (kernel_ != nullptr) {
      kernel_->reset();
      if (standalone)
        clipper_.clearHistory();
      resetPadStatusRecords();
      tailHorizon_.store(longestNormal_);
    }
  }
  if (local.guiReleased) {
    if (audition_.cueHeld && audition_.cueOwner.kind != TriggerOwner::midi)
      audition_.cueHeld = false;
    if (kernel_ != nullptr)
      kernel_->releaseOwnerKind(TriggerOwner::gui);
  }
  if (local.midiReleased) {
    if (audition_.cueHeld && audition_.cueOwner.kind == TriggerOwner::midi)
      audition_.cueHeld = false;
    if (kernel_ != nullptr)
      kernel_->releaseOwnerKind(TriggerOwner::midi);
  }
  // Placed after the queues are drained, so events do not pile up while there is nothing to render
  // with.
  if (!ready_.load(std::memory_order_acquire) || kernel_ == nullptr)
    return;

  const bool repeat = repeatHeld_.load(std::memory_order_relaxed) != 0;
  // Host events follow the queued ones (all at frame 0); the list was sized
  // to leave them room.
  for (const KernelEvent& h : hostEvents) {
    const std::size_t pad = std::size_t{h.bank} * domain::PadAddress::slotsPerBank + h.slot;
    if (h.kind == 0 && h.soundSelector == 0 && !padAcceptsTrigger(pad))
      continue;
    KernelEvent e = h;
    e.repeatWhileHeld = repeat && h.exclusive == 0 ? 1 : 0;
    local.events[local.count++] = e;
  }

  if (audition_.active.load(std::memory_order_relaxed)) {
    if (audition_.cue && !audition_.cueStarted)
      beginCue();
    else if (!audition_.cue)
      audition_.cueHeld = false;
  }

  const std::uint32_t rate = std::max<std::uint32_t>(deviceRate_.load(std::memory_order_relaxed), 1);
  const engine::PlaybackSnapshot* snapshot = kernel_->currentSnapshot();
  std::array<KernelEvent, drainLimit> batch;
  std::size_t next = 0;
  int o = 0;
  while (o < frames) {
    std::size_t batchCount = 0;
    while (next < local.count && local.events[next].frame == static_cast<std::uint32_t>(o)) {
      KernelEvent e = local.events[next++];
      const std::size_t pad = std::size_t{e.bank} * domain::PadAddress::slotsPerBank + e.slot;
      // A release reaches the held cue at its own frame, so the loop is let go there and not at
      // the start of the block.
      if (e.kind == 1 && audition_.cueHeld && audition_.cueOwner == TriggerOwner{e.ownerKind, e.ownerId})
        audition_.cueHeld = false;
      if (e.kind == 0 && e.soundSelector == 0 && e.velocity > 0.0f) {
        triggerCount_.fetch_add(1, std::memory_order_acq_rel);
        const bool loading = ((loadingWords_[pad >> 6].load(std::memory_order_acquire) >> (pad & 63)) & 1u) != 0;
        // A hit on a loading pad is remembered and kept from the kernel, as long as the output
        // generation matches loadingOutputGeneration_. Otherwise it goes to the kernel like other
        // hits.
        if (loading && outputGeneration() == loadingOutputGeneration_) {
          ++loadingHitNumber_;
          rememberedHit_ = LoadingHit{loadingSession_, loadingHitNumber_,        auditionGeneration(), pad,
                                      e.velocity,      audition_.session.load(), triggerCount_.load()};
          local.triggered.set(pad);
          continue;
        }
      }
      // The slice starts at the event's frame, so within the slice it is frame 0.
      e.frame = 0;
      batch[batchCount++] = e;
    }
    if (o == 0 && pendingLoaded_) {
      // Taken out of pendingLoaded_ whether or not it is still current, so a stale request is not
      // tried again. It joins the batch only if its epochs, generations and guard all match.
      const PendingLoadedAudition p = *pendingLoaded_;
      pendingLoaded_.reset();
      const bool current = p.outputGeneration == outputGeneration() && p.event.outputEpoch == outputEpoch_.load() &&
                           p.event.stopEpoch == seenStop_ && p.event.triggerEpoch == triggerEpoch_.load() &&
                           p.expectedAuditionGeneration == auditionGeneration() && guardMatches(p.guard);
      if (current) {
        if (batchCount < batch.size()) {
          KernelEvent e;
          e.bank = static_cast<std::uint8_t>(p.event.pad / domain::PadAddress::slotsPerBank);
          e.slot = static_cast<std::uint8_t>(p.event.pad % domain::PadAddress::slotsPerBank);
          e.velocity = p.event.velocity;
          e.soundSelector = 2;
          batch[batchCount++] = e;
        } else {
          droppedEvents_.fetch_add(1, std::memory_order_relaxed);
        }
      }
    }
    // The slice ends at the block's end, the scratch size or the next event, whichever is nearest.
    // In a 512 frame block with an event at 100, the first slice is frames 0 to 99 if the scratch
    // holds that many.
    std::size_t n = static_cast<std::size_t>(frames - o);
    n = std::min(n, scratchFrames);
    if (next < local.count)
      n = std::min<std::size_t>(n, local.events[next].frame - static_cast<std::uint32_t>(o));
    if (n < 1) {
      droppedEvents_.fetch_add(1, std::memory_order_relaxed);
      resetRenderState(false);
      return;
    }
    const engine::KernelOutput out{scratchLeft_.data(), n, scratchRight_.data(), n};
    if (kernel_->process(std::span<const KernelEvent>(batch.data(), batchCount), out) != 0)
      return;
    snapshot = kernel_->currentSnapshot();

    for (std::size_t i = 0; i < batchCount; ++i) {
      const KernelEvent& e = batch[i];
      if (e.kind != 0)
        continue;
      const std::size_t pad = std::size_t{e.bank} * domain::PadAddress::slotsPerBank + e.slot;
      if (e.soundSelector == 1)
        tailHorizon_.store(std::max(tailHorizon_.load(std::memory_order_relaxed), longestOriginal_));
      local.triggered.set(pad);
      ++triggerSequence_;
      activity_[pad] = triggerSequence_;
      if (e.soundSelector == 0 && e.velocity > 0.0f && snapshot != nullptr &&
          snapshot->layersUnchecked(pad).second > 0) {
        // Packs sequence and pad into one atomic, so a reader gets a matching pair: dividing by
        // padCount gives the sequence, and the remainder is the pad.
        lastTriggered_.store(triggerSequence_ * padCount + pad, std::memory_order_release);
        if (audition_.loadingAudition && audition_.active.load(std::memory_order_relaxed))
          stopAuditionIntoTail();
      }
    }

    const float target = masterLevel_.load(std::memory_order_relaxed);
    const bool warmOn = warm_.load(std::memory_order_relaxed);
    // Full travel from 0 to 1 takes 5 ms: at 48000 Hz that is 240 frames of 1/240 each.
    const float step = static_cast<float>(1.0 / (static_cast<double>(rate) * 0.005));
    float* const outLeft = outputs[0];
    float* const outRight = outputCount >= 2 ? outputs[1] : nullptr;
    // Silence with nothing to follow: the outputs already hold it, and every
    // frame would leave the level, the audition and the clipper as they are.
    const bool settled = !standalone || (slewedLevel_ == target && clipper_.quiet() &&
                                         (warmOn ? clipper_.mix() == 1.0 : clipper_.mix() == 0.0));
    if (batchCount == 0 && kernel_->lastBlockSilent() && settled && !audition_.active.load(std::memory_order_relaxed) &&
        audition_.tailRead >= audition_.tailEnd) {
      o += static_cast<int>(n);
      continue;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (standalone)
        slewedLevel_ += std::clamp(target - slewedLevel_, -step, step);
      double sumL = scratchLeft_[i], sumR = scratchRight_[i];
      if (audition_.active.load(std::memory_order_relaxed)) {
        const bool streamedAudible = renderAuditionFrame(sumL, sumR);
        if (streamedAudible && !audition_.firstOutputNoted && audition_.streamed != nullptr) {
          audition_.firstOutputNoted = true;
          const std::uint64_t pos = audition_.streamed->playPosition();
          local.firstOutputOf = audition_.streamed.get();
          // The stream has already moved past the frame that sounded, so its position is one back.
          local.firstOutputPosition = pos > 0 ? pos - 1 : 0;
          local.firstOutputFrame = static_cast<std::uint64_t>(o) + i;
        }
      }
      if (audition_.tailRead < audition_.tailEnd) {
        sumL += audition_.tail[2 * audition_.tailRead];
        sumR += audition_.tail[2 * audition_.tailRead + 1];
        ++audition_.tailRead;
      }
      // A voice that produced NaN or infinity plays silence for the frame
      // instead of reaching the clipper and the device.
      if (!std::isfinite(sumL) || !std::isfinite(sumR)) {
        nonFinite_.fetch_add(1, std::memory_order_relaxed);
        if (!std::isfinite(sumL))
          sumL = 0.0;
        if (!std::isfinite(sumR))
          sumR = 0.0;
      }
      const float level = standalone ? slewedLevel_ : 1.0f;
      // Limited while still a double: a finite sum beyond the float range would not stay finite
      // through the cast.
      float l = static_cast<float>(std::clamp(sumL, -floatMax, floatMax)) * level;
      float r = static_cast<float>(std::clamp(sumR, -floatMax, floatMax)) * level;
      // Taken before the clipper; the left and right peaks in write come after it and before the
      // final clamp.
      local.blockPeak = std::max({local.blockPeak, std::fabs(l), std::fabs(r)});
      if (l != 0.0f || r != 0.0f)
        local.audible = true;
      if (std::fabs(l) > 1.0f || std::fabs(r) > 1.0f)
        ++local.overFullScale;
      if (standalone) {
        if (slewedLevel_ == 0.0f)
          clipper_.clearHistory();
        clipper_.processFrame(l, r, warmOn);
      }
      const std::size_t at = static_cast<std::size_t>(o) + i;
      const auto write = [&](float* channel, float value, float& peak) {
        if (channel == nullptr)
          return;
        peak = std::max(peak, std::fabs(value));
        // Standalone output is held to full scale here; hosted output goes out unclamped.
        channel[at] = standalone ? std::clamp(value, -1.0f, 1.0f) : value;
      };
      if (outputCount == 1) {
        write(outLeft, (l + r) * 0.5f, local.peakLeft);
      } else {
        write(outLeft, l, local.peakLeft);
        write(outRight, r, local.peakRight);
      }
    }
    // Plain playback publishes its playhead once per slice; the other two sources do so per frame
    // in renderAuditionFrame.
    if (audition_.active.load(std::memory_order_relaxed) && !audition_.elasticOn && audition_.streamed == nullptr &&
        audition_.audio != nullptr)
      audition_.playhead.store(audition_.startSample / audition_.audio->channelCount(), std::memory_order_relaxed);
    o += static_cast<int>(n);
  }
  finishCallback(local, frames);
}

// Reached when the slice loop has covered the block; the early returns in renderBlock skip it. The
// horizons it stores are in seconds.
void SamplerAudio::finishCallback(RenderLocal& local, int frames) noexcept {
  publishPadStatus();
  const double rate = std::max<std::uint32_t>(deviceRate_.load(std::memory_order_relaxed), 1);
  auto& a = audition_;
  double horizon = 0.0;
  if (a.active.load(std::memory_order_relaxed)) {
    if (a.streamed != nullptr) {
      const std::uint64_t pos = a.streamed->playPosition();
      horizon = a.streamedEnd > pos ? static_cast<double>(a.streamedEnd - pos) / rate : 0.0;
    } else if (a.loop || a.cueHeld) {
      horizon = std::numeric_limits<double>::infinity();
    } else if (a.elasticOn && a.elastic != nullptr) {
      horizon = static_cast<double>(a.elastic->pendingFrames()) / rate;
    } else if (a.audio != nullptr) {
      const std::uint64_t channels = a.audio->channelCount();
      // Interleaved samples become seconds: 88200 left in stereo is 44100 frames, or 1.0 at 44100
      // Hz.
      horizon = a.endSample > a.startSample ? static_cast<double>(a.endSample - a.startSample) / channels / rate : 0.0;
    }
  }
  horizon = std::max(horizon, static_cast<double>(a.tailEnd - a.tailRead) / rate);
  auditionHorizon_.store(horizon);
  // A silent last block had no voice, tail or fade left: nothing to walk.
  if (kernel_ != nullptr && frames > 0 && kernel_->lastBlockSilent())
    tailHorizon_.store(longestNormal_);
  else if (kernel_ != nullptr && kernel_->activeVoiceCount() == 0)
    tailHorizon_.store(std::max(static_cast<double>(kernel_->remainingTailFrames()) / rate, longestNormal_));
  renderStatus_.store(local.blockPeak, std::memory_order_relaxed);
  if (!hosted()) {
    // Raises the peak without losing a higher value stored meanwhile: a failed exchange reloads
    // current and the comparison is made again. NaN and values not above 0 are refused.
    const auto raise = [](std::atomic<float>& peak, float value) {
      if (!std::isfinite(value) || !(value > 0.0f))
        return;
      float current = peak.load(std::memory_order_relaxed);
      while (value > current && !peak.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
      }
    };
    raise(peakLeft_, local.peakLeft);
    raise(peakRight_, local.peakRight);
  }
  for (std::size_t i = 0; i < padsHit_.size(); ++i) {
    // Each element covers 16 pads: element 5 takes bits 16 to 31 of word 1.
    const auto bits = static_cast<std::uint16_t>(local.triggered.words[i / 4] >> (16 * (i % 4)));
    if (bits != 0)
      padsHit_[i].fetch_or(bits, std::memory_order_acq_rel);
  }
  if (local.audible)
    audibleCallbacks_.fetch_add(1, std::memory_order_relaxed);
  overFullScale_.fetch_add(local.overFullScale, std::memory_order_relaxed);
  framesRendered_.fetch_add(static_cast<std::uint64_t>(frames), std::memory_order_relaxed);
  // The noted pointer is compared, not followed, so the report is made only if the audition still
  // holds the same stream.
  if (local.firstOutputOf != nullptr && a.streamed.get() == local.firstOutputOf)
    a.streamed->noteFirstOutput(local.firstOutputPosition, local.firstOutputFrame, static_cast<std::uint64_t>(frames));
}

} // namespace sorvane::prototype
