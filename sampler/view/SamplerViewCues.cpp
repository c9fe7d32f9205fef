/*
 * Keeps the cue list and decides how pad presses, ranges and nudges change it. A pad has at most
 * one cue, and an end of 0 is implicit: the cue runs to the next later start or the source's end.
 * Lists from outside enter through setCues; edits made here change cues in place, and commitCues
 * then sorts the list, refreshes the view and passes it to assignCues. capturePadCue handles a
 * press and chooses between capturing, jumping within the source, playing through the kit and
 * playing the cue from the source.
 */
#include "sampler/view/SamplerView.h"

#include <cmath>
#include <cstring>

namespace sorvane::prototype {

namespace {

constexpr std::size_t at(int index) {
  return static_cast<std::size_t>(index);
}

bool validPad(int pad) {
  return pad >= 0 && pad < SamplerView::padCount;
}

// A marker is dragged, or pressed with the right button and not yet let
// go: the cue-edit target stays where the gesture holds it.
bool markerGestureHeld(const SamplerView& view) {
  return view.markerDragPad >= 0 || view.contextMarkerPad >= 0;
}

} // namespace

// Takes only cues on valid pads that start inside the source; of two cues for one pad the first
// stays. During a marker drag the whole list is ignored, so the dragged cue is not replaced under
// the gesture.
void SamplerView::setCues(std::vector<Cue> list) {
  if (markerDragPad >= 0)
    return;
  const auto frames = sourceFrameCount();
  std::vector<Cue> kept;
  kept.reserve(std::min<std::size_t>(list.size(), padCount));
  std::bitset<padCount> seen;
  // Old cues by pad, good until cues is replaced at the end. They show which ends were implicit:
  // with starts at 0 and 500, an old end of 0 reported back as 500 becomes 0 again.
  std::array<const Cue*, padCount> held{};
  for (const auto& cue : cues)
    if (validPad(cue.pad))
      held[at(cue.pad)] = &cue;
  for (auto cue : list) {
    if (!validPad(cue.pad) || cue.startFrame >= frames || seen.test(at(cue.pad)))
      continue;
    seen.set(at(cue.pad));
    if (cue.endFrame <= cue.startFrame || cue.endFrame > frames)
      cue.endFrame = 0;
    // An implicit end reported back as the frame it stands for stays implicit.
    if (const auto* old = held[at(cue.pad)]; old != nullptr && old->endFrame == 0 &&
                                             old->startFrame == cue.startFrame && cue.endFrame != 0 &&
                                             cue.endFrame == effectiveCueEnd(*old))
      cue.endFrame = 0;
    cue.pitchCents = std::clamp(cue.pitchCents, -maximumPitchCents, maximumPitchCents);
    kept.push_back(cue);
  }
  // Puts the list in the order commitCues leaves, so the comparison below reacts to changed cues
  // and not to their order.
  std::stable_sort(kept.begin(), kept.end(), [](const Cue& a, const Cue& b) { return a.pad < b.pad; });
  bool droppedTemporary = false;
  if (!kept.empty() && temporaryStartCue) {
    temporaryStartCue.reset();
    droppedTemporary = true;
  }
  if (kept == cues) {
    if (droppedTemporary)
      updateControls();
    return;
  }
  // A right press on a marker clears its pad on release: not once the
  // list it pointed into has changed.
  contextMarkerPad = -1;
  stopCueDetection(false);
  markerDragPad = -1;
  cues = std::move(kept);
  updateControls();
}

// The pointer leads into cues and must not be used after the list grows, is sorted or is replaced.
SamplerView::Cue* SamplerView::findCue(int pad) {
  for (auto& cue : cues)
    if (cue.pad == pad)
      return &cue;
  return nullptr;
}

const SamplerView::Cue* SamplerView::findCue(int pad) const {
  for (const auto& cue : cues)
    if (cue.pad == pad)
      return &cue;
  return nullptr;
}

// A set end is cut to the source length. Implicit ends are worked out from the other cues: in 1000
// frames, starts at 100, 400 and 700 end at 400, 700 and 1000. Cues with the same start do not end
// each other.
std::uint64_t SamplerView::effectiveCueEnd(const Cue& cue) const {
  const auto frames = sourceFrameCount();
  if (cue.startFrame < cue.endFrame)
    return std::min(cue.endFrame, frames);
  auto end = frames;
  for (const auto& other : cues)
    if (other.pad != cue.pad && other.startFrame > cue.startFrame)
      end = std::min(end, other.startFrame);
  return end;
}

std::pair<std::uint64_t, std::uint64_t> SamplerView::cueSpan() const {
  if (cues.empty())
    return {0, sourceFrameCount()};
  std::uint64_t first = cues.front().startFrame, last = 0;
  for (const auto& cue : cues) {
    first = std::min(first, cue.startFrame);
    last = std::max(last, effectiveCueEnd(cue));
  }
  return {first, last};
}

bool SamplerView::canAssignPad(int pad) const {
  return validPad(pad) && !padPreparing[at(pad)] && (!padLoaded[at(pad)] || findCue(pad) != nullptr || overwriteArmed);
}

juce::String SamplerView::formatSourceSeconds(std::uint64_t frame) const {
  const double rate = source && source->audio != nullptr ? static_cast<double>(source->audio->sampleRate()) : 0.0;
  // Whole milliseconds in integers: a capture names its time on every hit,
  // and a stream-formatted double costs more than the rest of the capture.
  const auto ms = rate > 0.0 ? static_cast<std::uint64_t>(std::llround(static_cast<double>(frame) * 1000.0 / rate)) : 0;
  // The fraction is padded to three digits: frame 51600 at 48000 Hz is 1075 ms, so 1, .0 and 75
  // give 1.075 s. Without a rate the result is 0.000 s.
  const auto fraction = ms % 1000;
  return juce::String(ms / 1000) +
         (fraction < 10    ? ".00"
          : fraction < 100 ? ".0"
                           : ".") +
         juce::String(fraction) + " s";
}

// Changes the list only; after a true result the caller must call commitCues to sort it and pass
// it on. False means no cue was changed.
bool SamplerView::assignCue(int pad, std::uint64_t start, int pitch, std::uint64_t end, bool duringPlayback,
                            std::optional<domain::StretchEngine> engine) {
  if (loadingSession || outputSuspended || processingPreview)
    return false;
  if (!source || start >= sourceFrameCount() || !canAssignPad(pad)) {
    showStatus("Pad " + juce::String(pad + 1) +
                   " is occupied. Choose an unassigned pad or enable Overwrite pads while playing the source.",
               true);
    return false;
  }
  stopCueDetection(false);
  if (temporaryStartCue) {
    // Settled before findCue below, because push_back can move the list and leave a pointer into
    // it dangling. A capture on the proposed cue's own pad replaces it.
    const auto temporary = *temporaryStartCue;
    if (pad == temporary.pad) {
      temporaryStartCue.reset();
    } else if (!padLoaded[at(pad)] && findCue(pad) == nullptr && start != 0 &&
               (duringPlayback || (sourcePlaying && audio.auditionActive()))) {
      temporaryStartCue.reset();
      // A second capture of the pass keeps the proposed start cue.
      if (!padLoaded[at(temporary.pad)] && !padPreparing[at(temporary.pad)] && findCue(temporary.pad) == nullptr)
        cues.push_back(temporary);
    }
  }
  const auto chosen = engine.value_or(stretchEngine);
  if (auto* cue = findCue(pad)) {
    cue->startFrame = start;
    cue->pitchCents = pitch;
    cue->engine = chosen;
    // Without a new end, an old one stays if it still lies after the start: with an old end of
    // 500, a start of 300 keeps it and a start of 600 makes it implicit.
    if (end > start)
      cue->endFrame = end;
    else if (cue->endFrame <= start)
      cue->endFrame = 0;
  } else {
    cues.push_back({pad, start, end, pitch, chosen});
  }
  selectedPad = pad;
  if (!assignQuietly)
    showStatus("Pad " + juce::String(pad + 1) + " assigned at " + formatSourceSeconds(start) +
                   ". Drag its marker to refine the cue.",
               false);
  return true;
}

void SamplerView::sortCues() {
  // Pads are unique in the list, so an unstable sort gives the same order
  // without a buffer.
  const auto byPad = [](const Cue& a, const Cue& b) { return a.pad < b.pad; };
  if (!std::is_sorted(cues.begin(), cues.end(), byPad))
    std::sort(cues.begin(), cues.end(), byPad);
}

void SamplerView::commitCues() {
  sortCues();
  updateControls();
  if (source)
    fire(assignCues, *source, cues);
}

// Tries the cases in a fixed order: capture, jump to the cue in the playing source, the kit, then
// the source in the kit's place. pressPad must stay behind the first two, since calling it both
// asks and acts and would play a pad meant for capture.
void SamplerView::capturePadCue(int pad, bool fromKey) {
  if (!validPad(pad) || outputSuspended)
    return;
  if (padPreparing[at(pad)]) {
    if (audio.playbackReady())
      fire(pressPad, pad, fromKey);
    return;
  }
  if (loadingSession || sourceBusy || operationRunning || processingPreview)
    return;
  if (stopKitAudition && stopKitAudition())
    return;
  // Read before the callbacks and source changes below, so a capture takes the position at the
  // press.
  const auto head = readPlayheadFrame();
  fire(flashPad, pad);
  // Changing the pad clears the range, yet an empty pad is to receive it, so a copy is taken
  // first.
  const auto range = rangeSelection;
  if (pad != selectedPad)
    rangeSelection = {};
  selectedPad = pad;

  const bool playing = sourcePlaying && audio.auditionActive();
  const bool empty = !padLoaded[at(pad)] && findCue(pad) == nullptr;
  const auto frames = sourceFrameCount();
  if (source && ((range.valid && empty) || (overwriteArmed && playing) || empty)) {
    bool assigned = false;
    // A range supplies both ends. Otherwise the cue starts at the playhead, held to the last
    // frame: a head of 1000 in 1000 frames gives 999.
    if (range.valid && empty) {
      rangeSelection = {};
      assigned = assignCue(pad, range.start, pitchCents, range.end, false, stretchEngine);
    } else {
      assigned = assignCue(pad, std::min(head, frames > 0 ? frames - 1 : 0), pitchCents, 0, false, stretchEngine);
    }
    if (assigned)
      commitCues();
  } else if (source && !overwriteArmed && playing && playingCuePad < 0 && findCue(pad) != nullptr) {
    selectedPad = pad;
    rangeSelection = {};
    seekSource(findCue(pad)->startFrame);
    followPaused = false;
    followPlayhead();
    updateControls();
    auditionHeldCue(pad, fromKey);
  } else if (pressPad && pressPad(pad, fromKey)) {
    kitAuditionActive = kitAuditionValid = true;
    kitAuditionIdentity = audio.auditionGeneration();
    dropTemporaryStartCue();
    if (sourcePlaying)
      audio.stopPreview();
    overwriteArmed = false;
    sourcePlaying = false;
    captureSession = 0;
    if (const auto* cue = findCue(pad))
      playheadFrame = cue->startFrame;
  } else if (const auto* cue = findCue(pad); cue == nullptr) {
    if (source)
      showStatus("This pad is occupied. Enable Overwrite pads and play the source to replace its cue.", true);
    else
      showStatus("Load and play a source sample, then press an empty pad to capture a cue.", false);
  } else if (cue->pitchCents == pitchCents && cue->engine == stretchEngine) {
    // The kit cannot play the pad yet, so the source plays its cue in its
    // place, once, as the pad would. No cue audition on top: it would start
    // the cue a second time and, once let go, play on to the source's end.
    const auto start = cue->startFrame, end = effectiveCueEnd(*cue);
    // playingCuePad is set only once the range has started. While it is set, a further press is
    // not taken as a jump within the source.
    overwriteArmed = false;
    audio.fadeOutPadVoices();
    if (startSourceRange(start, end, {})) {
      playingCuePad = pad;
      followPaused = false;
      followPlayhead();
    }
  } else {
    showStatus("Pad " + juce::String(pad + 1) + " is still preparing its sound. Try again shortly.", true);
  }
  fire(cuePadFocused, selectedPad);
  updateControls();
}

// A mouse press let go in the meantime has already had its release, so an audition started now
// would have none left to end it. A key press is taken as held.
void SamplerView::auditionHeldCue(int pad, bool fromKey) {
  const int slot = pad - visibleBankOffset;
  const bool held = slot >= 0 && slot < slots && cuePads[at(slot)].held;
  if (fromKey || held)
    auditionCue(pad, fromKey, false);
}

void SamplerView::selectCuePad(int pad) {
  if (!validPad(pad) || markerGestureHeld(*this) || pad == selectedPad)
    return;
  selectedPad = pad;
  rangeSelection = {};
  updateControls();
}

// Releases the cue audition a cue pad (slot) or a key started; -1: any.
void SamplerView::stopPadAudition(int slot, bool fromKey) {
  // Slots are compared, not pads, so a release still finds its audition after a bank change. The
  // origin must match too: letting go of the mouse does not end an audition begun by a key.
  const bool any = slot < 0;
  if (!any && (auditionedPad < 0 || auditionedPad % slots != slot || auditionedFromKey != fromKey))
    return;
  const bool hadAudition = auditionedPad >= 0;
  auditionedPad = -1;
  auditionedFromKey = false;
  if (hadAudition)
    audio.stopCueAudition();
  // heldKeySlot is cleared before releasePad runs, so a call back into this method cannot release
  // it twice.
  if (heldKeySlot >= 0 && (any || heldKeySlot == slot))
    fire(releasePad, std::exchange(heldKeySlot, -1));
}

void SamplerView::stopCueAudition() {
  if (auditionedPad < 0)
    return;
  auditionedPad = -1;
  audio.stopCueAudition();
}

void SamplerView::dropTemporaryStartCue() {
  if (!temporaryStartCue)
    return;
  temporaryStartCue.reset();
  updateControls();
}

// markerDragPad is cleared before cuesChanged fires, because setCues ignores lists while it is
// set. Without a marker drag nothing is fired.
void SamplerView::endMarkerDrag() {
  // A marker drag moves its cue as it goes: the cue holds the dragged frame.
  const int dragged = std::exchange(markerDragPad, -1);
  contextMarkerPad = -1;
  draggingCueEnd = false;
  snapActive = false;
  seekDragging = false;
  panDrag = {};
  rangeSelection = {};
  toPadButton.setVisible(false);
  trimButton.setVisible(false);
  zoomFitButton.setVisible(false);
  if (dragged >= 0)
    fire(cuesChanged);
  repaint(waveformArea);
}

void SamplerView::applyRangeToSelectedPad() {
  if (loadingSession || !rangeSelection.valid || !source || sourceBusy || operationRunning || processingPreview)
    return;
  auto* cue = findCue(selectedPad);
  if (cue == nullptr)
    return;
  cue->startFrame = rangeSelection.start;
  cue->endFrame = rangeSelection.end;
  rangeSelection = {};
  stopCueDetection(false);
  commitCues();
}

// Only asks for the trim, and gives up silently if it would cut nothing or lose a cue's start. For
// a range of 100 to 500, starts of 100 and 499 pass, while 99 and 500 do not.
void SamplerView::requestTrimToRange() {
  if (loadingSession || sourceBusy || operationRunning || processingPreview || !source || !rangeSelection.valid)
    return;
  const auto frames = sourceFrameCount();
  const auto [start, end, valid] = rangeSelection;
  if (!(start < end && end <= frames) || (start == 0 && end == frames))
    return;
  for (const auto& cue : cues)
    if (cue.startFrame < start || cue.startFrame >= end)
      return;
  fire(trimSource, start, end);
}

bool SamplerView::cuesEditable() const {
  return !loadingSession && !sourceBusy && !operationRunning && !processingPreview && source;
}

bool SamplerView::cueMarkerHeld() const {
  return markerGestureHeld(*this);
}

// False means the nudge could not be handled. True also covers one that moved nothing, for example
// against a limit.
bool SamplerView::nudgeSelectedCueBoundary(bool start, double amount, bool fast, bool commit) {
  if (!cuesEditable() || !std::isfinite(amount))
    return false;
  auto* cue = findCue(selectedPad);
  if (cue == nullptr)
    return false;
  if (amount == 0.0)
    return true;
  const auto frames = sourceFrameCount();
  const auto current = start ? cue->startFrame : effectiveCueEnd(*cue);
  const double span = static_cast<double>(viewEnd > viewStart ? viewEnd - viewStart : 0);
  // The step scales with the visible span: 10000 frames and an amount of 0.5 give 800 frames, or
  // 5000 when fast. Less than one frame is raised to one, so small nudges still move when zoomed
  // in.
  const double delta = span * std::clamp(amount, -1.0, 1.0) * (fast ? 1.0 : 0.16);
  const double step = std::abs(delta) < 1.0 ? std::copysign(1.0, delta) : delta;
  const auto target = static_cast<std::uint64_t>(
      std::llround(std::clamp(static_cast<double>(current) + step, 0.0, static_cast<double>(frames))));
  if (target == current)
    return true;
  const auto before = *cue;
  if (start) {
    // Taken before the start moves. With an implicit end of 400 the start stops at 399, so it
    // cannot pass the next cue and change what that end stands for.
    const auto end = effectiveCueEnd(*cue);
    cue->startFrame = std::min(target, end > 0 ? end - 1 : 0);
  } else {
    const auto end = std::clamp(target, cue->startFrame + 1, frames);
    // If the limits undo the move, an implicit end stays implicit instead of being fixed at this
    // frame.
    if (end == current)
      return true;
    cue->endFrame = end;
  }
  if (!(before == *cue)) {
    stopCueDetection(false);
    rangeSelection = {};
    // Without commit the list and the view change, but assignCues does not fire.
    if (commit)
      commitCues();
    else
      updateControls();
  }
  return true;
}

// More than a query: it pauses playhead following and may scroll the view to bring the boundary
// into sight.
std::optional<ControllerBoundaryTarget> SamplerView::selectedCueBoundary(bool start) {
  if (!cuesEditable() || markerGestureHeld(*this))
    return std::nullopt;
  const auto* cue = findCue(selectedPad);
  if (cue == nullptr || viewEnd <= viewStart)
    return std::nullopt;
  followPaused = true;
  const auto frame = start ? cue->startFrame : effectiveCueEnd(*cue);
  if (frame < viewStart || frame > viewEnd) {
    const auto frames = sourceFrameCount();
    const auto span = viewEnd - viewStart;
    const auto half = span / 2;
    // Centres the boundary but keeps the window inside the source: with 1000 frames, a span of 200
    // and frame 950, first is min(850, 800) = 800.
    const auto first = std::min(frame > half ? frame - half : 0, frames > span ? frames - span : 0);
    setViewRange(first, first + span, false);
  }
  ControllerBoundaryTarget target;
  const auto& bytes = source->source.id().bytes();
  std::memcpy(target.identity.data(), bytes.data(), std::min(sizeof(target.identity), bytes.size()));
  target.padIndex = selectedPad;
  target.marker = start ? 0 : 1;
  // Read after setViewRange, so the target carries the view as it stands after a scroll.
  target.rangeStart = viewStart;
  target.rangeEnd = viewEnd;
  target.markerFrame = frame;
  return target;
}

} // namespace sorvane::prototype
