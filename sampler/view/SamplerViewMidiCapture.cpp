#include "sampler/view/SamplerView.h"

namespace sorvane::prototype {

// The engine's cue capture, in the terms of this view:
// - arming the capture of chosen pads at a reference frame is
//   `armCueTriggers(pads, frame, playing, identity, length)`: while the
//   source plays the engine takes the frame from its audition playhead
//   (identity and length zero), else from the newest pad voice of the source;
// - the all-pads capture of Overwrite pads is `disarmCueTriggers(on)`, which
//   keeps every pad capturing while the audition plays;
// - the session word is the engine's cue mode word, odd while active, read
//   as `cueTriggerSession`;
// - a recorded hit is a `CueHit`: `startFrame` is the frame, a source frame
//   when `fromHeldPosition` is set, else a frame of the playback; its
//   `owner` ties a cue audition to the note's release; `takeCueHit` gives
//   only hits of the session word in force;
// - the pitch and engine of cue auditions are `setCuePitch`.

namespace {

constexpr std::size_t at(int index) {
  return static_cast<std::size_t>(index);
}

} // namespace

// Only the capture this view armed is switched off: one armed since for
// another request goes on.
void SamplerView::switchOffMidiCapture() {
  if (captureSession != 0 && audio.cueTriggerSession() == captureSession)
    audio.disarmCueTriggers(false);
  captureSession = 0;
}

void SamplerView::refreshMidiCapture() {
  const auto windowShowing = [](const juce::Component::SafePointer<juce::DialogWindow>& window) {
    return window != nullptr && window->isShowing();
  };
  const bool blocked = loadingSession.has_value() || !isVisible() || !source || outputSuspended ||
                       !isPlayableAtOutputRate() || sourceBusy || operationRunning || processingPreview ||
                       cueDetectionRunning || detectionAuditionKind != 0 || windowShowing(detectionWindow) ||
                       windowShowing(stemWindow) || windowShowing(tempoWindow) ||
                       (getPeer() != nullptr && !isShowing());
  if (blocked) {
    switchOffMidiCapture();
    captureArmed = false;
    return;
  }
  if (overwriteArmed && sourcePlaying) {
    captureArmed = false;
    if (audio.auditionActive())
      captureSession = audio.disarmCueTriggers(true);
    return;
  }
  const bool freePlay = sourcePlaying && playingCuePad < 0 && audio.auditionActive();
  PadSet pads;
  for (int p = 0; p < padCount; ++p) {
    if (padPreparing[at(p)])
      continue;
    const bool hasCue = findCue(p) != nullptr;
    if ((!padLoaded[at(p)] && !hasCue) || (hasCue && freePlay))
      pads.set(at(p));
  }
  const auto frames = sourceFrameCount();
  std::array<std::uint8_t, 16> identity{};
  if (!sourcePlaying)
    identity = source->source.id().bytes();
  captureArmed = true;
  captureSession = audio.armCueTriggers(pads, std::min(playheadFrame, frames > 0 ? frames - 1 : 0), sourcePlaying,
                                        identity, sourcePlaying ? 0 : frames);
}

void SamplerView::drainMidiCaptures() {
  // A drain refreshes the controls once, after its last record, and shows
  // only the capture message that no later message replaced: per record,
  // the refresh and the text cost far more than the capture itself.
  // No pads captured: no message to show.
  struct Captured {
    int count = 0;
    std::uint64_t frame = 0;
    std::uint64_t shownAfter = 0;
  };
  Captured message;
  bool committed = false;
  // Room for a cue on every pad, so that no capture grows the list.
  cues.reserve(at(padCount));
  for (int taken = 0; taken < midiDrainLimit; ++taken) {
    const auto hit = audio.takeCueHit();
    if (!hit)
      break;
    const bool modeAllows = (overwriteArmed && sourcePlaying) || (!overwriteArmed && captureArmed);
    if (loadingSession || !modeAllows || !source || sourcePlayback == nullptr || outputSuspended ||
        !isPlayableAtOutputRate() || sourceBusy || operationRunning || processingPreview || captureSession == 0 ||
        hit->cueMode != captureSession)
      continue;

    const auto frames = sourceFrameCount();
    auto frame = hit->startFrame;
    if (hit->fromHeldPosition == 0) {
      const auto sourceRate = static_cast<std::uint64_t>(source->audio->sampleRate());
      const auto playbackRate = std::max<std::uint64_t>(1, sourcePlayback->sampleRate());
      frame = (sourceRate * frame + playbackRate / 2) / playbackRate;
    }
    frame = std::min(frame, frames > 0 ? frames - 1 : 0);

    int captured = 0, occupied = 0, jumpPad = -1;
    for (std::size_t p = 0; p < static_cast<std::size_t>(padCount); ++p) {
      if (!hit->pads.test(p))
        continue;
      const int pad = static_cast<int>(p);
      if (!overwriteArmed && findCue(pad) != nullptr) {
        if (jumpPad < 0)
          jumpPad = pad;
        continue;
      }
      if ((!overwriteArmed && padLoaded[p]) || padPreparing[p]) {
        ++occupied;
        continue;
      }
      const juce::ScopedValueSetter<bool> quiet(assignQuietly, true);
      if (assignCue(pad, frame, hit->pitch, 0, sourcePlaying, static_cast<domain::StretchEngine>(hit->engine)))
        ++captured;
    }
    if (captured > 0) {
      if (occupied > 0) {
        message = {};
        showStatus("MIDI captured " + juce::String(captured) + (captured == 1 ? " pad at " : " pads at ") +
                       formatSourceSeconds(frame) + ". Occupied pads skipped.",
                   true);
      } else {
        message = Captured{captured, frame, statusCount};
      }
      sortCues();
      committed = true;
      if (source)
        fire(assignCues, *source, cues);
      fire(cuePadFocused, selectedPad);
    } else if (occupied > 0) {
      message = {};
      showStatus(mappedPadsOccupiedText, true);
    }
    if (jumpPad >= 0 && jumpToCue(jumpPad)) {
      auditionCue(jumpPad, false, true, hit->owner);
      fire(cuePadFocused, jumpPad);
    }
  }
  if (committed)
    updateControls();
  if (message.count > 0 && message.shownAfter == statusCount)
    showStatus("MIDI captured " + juce::String(message.count) + (message.count == 1 ? " pad at " : " pads at ") +
                   formatSourceSeconds(message.frame) + ".",
               false);
}

bool SamplerView::jumpToCue(int pad) {
  const auto* cue = findCue(pad);
  if (overwriteArmed || !sourcePlaying || playingCuePad >= 0 || !audio.auditionActive() || cue == nullptr)
    return false;
  selectedPad = pad;
  rangeSelection = {};
  seekSource(cue->startFrame);
  followPaused = false;
  followPlayhead();
  updateControls();
  return true;
}

void SamplerView::auditionCue(int pad, bool fromKey, bool latch, TriggerOwner owner) {
  const auto* cue = findCue(pad);
  if (cue == nullptr || !sourcePlaying || sourcePlayback == nullptr || !source)
    return;
  const int slot = pad - visibleBankOffset;
  if (!fromKey && !latch && !(slot >= 0 && slot < slots && cuePads[at(slot)].held))
    return;
  // The cue channel plays the plain source: its frames at the playback rate.
  const auto sourceRate = std::max<std::uint64_t>(1, source->audio->sampleRate());
  const auto playbackRate = static_cast<std::uint64_t>(sourcePlayback->sampleRate());
  const auto toPlayback = [&](std::uint64_t frame) {
    return std::min(sourcePlayback->frameCount(), (frame * playbackRate + sourceRate / 2) / sourceRate);
  };
  if (!owner.valid() || owner.kind == TriggerOwner::none)
    owner = latch ? TriggerOwner{} : TriggerOwner{TriggerOwner::gui, static_cast<std::uint32_t>(pad + 1)};
  if (!audio.startCuePlayback(sourcePlayback, toPlayback(cue->startFrame), toPlayback(effectiveCueEnd(*cue)), owner))
    return;
  auditionedFromKey = fromKey;
  auditionedPad = latch ? -1 : pad;
  if (fromKey && !latch && slot >= 0 && slot < slots)
    heldKeySlot = slot;
}

} // namespace sorvane::prototype
