/*
 * Turns a finished cue detection into a plan of cues on pads, lets the user edit and hear that
 * plan, and writes it into the kit. takeOverCueSelection fills detections, assignDetectedCues
 * pairs them with the pads marked in padDestination, and detectedCues, assignedPads and
 * assignedStarts hold the outcome. Excluding or moving a cue records the change through cueEdits
 * and detections and then assigns again. detectedCuesValid gates editing, auditioning and
 * applying, and applyDetectedCues ends by closing the window.
 */
#include "sampler/view/SamplerView.h"

#include "sampler/view/DetectionPanel.h"

#include <algorithm>

namespace sorvane::prototype {

namespace {

// The selection is held as an id because assignDetectedCues replaces the list, so an older index
// may name another cue. No id and an id that is gone both give nullopt.
std::optional<std::size_t> indexOf(const std::vector<SamplerView::Detection>& cues, std::optional<std::uint64_t> id) {
  if (!id)
    return std::nullopt;
  for (std::size_t i = 0; i < cues.size(); ++i)
    if (cues[i].id == *id)
      return i;
  return std::nullopt;
}

} // namespace

// stopCueDetection clears detectedCuesValid, so cues kept from an earlier run stay locked until a
// new result is accepted.
bool SamplerView::detectedCuesEditable() const {
  return detectedCuesValid && !cueDetectionRunning && !cueDetectionRequested && source.has_value() && !sourceBusy &&
         !operationRunning;
}

// The range is half open: its second frame is the first one past the end.
std::pair<std::uint64_t, std::uint64_t> SamplerView::cueDetectionRange() const {
  if (chosenCueRange)
    return *chosenCueRange;
  return {0, sourceFrameCount()};
}

// Goes further than stopCueDetection(false) by also dropping cueEdits and the chosen range, but it
// cancels no run. A view of 0 to 0 counts as unset in revealDetectionFrame.
void SamplerView::resetCueDetection() {
  detectedCues.clear();
  detections.clear();
  cueEdits.clear();
  assignedPads.clear();
  assignedStarts.clear();
  selectedCueId.reset();
  cueDetectionLimited = detectedCuesValid = false;
  chosenCueRange.reset();
  detectionViewStart = detectionViewEnd = 0;
  if (auto* panel = detectionPanelView())
    panel->clearDragState();
}

// A refused selection returns before detections is touched, so the former cues stay in the list.
// They stay locked too, since applyCueDetectionResult has cleared detectedCuesValid beforehand.
bool SamplerView::takeOverCueSelection(const engine::CueSelection& selection) {
  const auto [a, b] = cueDetectionRange();
  std::vector<DetectedCueList::Candidate> candidates;
  // Every candidate has its one start, or the selection is malformed.
  const bool paired = selection.cues.size() == selection.boundaries.size();
  if (paired) {
    candidates.reserve(selection.cues.size());
    for (std::size_t i = 0; i < selection.cues.size(); ++i) {
      const auto& cue = selection.cues[i];
      candidates.push_back({cue.peakFrame, selection.boundaries[i], cue.strength, cue.attackFrame});
    }
  }
  if (!paired || !DetectedCueList::validSelection(a, b, candidates)) {
    showStatus(invalidDetectionText, true);
    updateControls();
    return false;
  }
  cueDetectionLimited = selection.truncated;
  detections = DetectedCueList::takeOver(a, b, candidates, cueEdits);
  detectedCuesValid = true;
  assignDetectedCues();
  showStatus({}, false);
  updateControls();
  return true;
}

// The search for a bank with a free pad starts at the visible bank and wraps round: with four
// banks and bank 2 visible the order is 2, 3, 0, 1. If no pad is free anywhere, the visible bank
// is used.
void SamplerView::initialiseDetectionDestinations() {
  const auto free = [this](int p) { return !padLoaded[static_cast<std::size_t>(p)] && findCue(p) == nullptr; };
  const int mainBank = visibleBankOffset / slots;
  int bank = mainBank;
  for (int step = 0; step < bankCount; ++step) {
    const int candidate = (mainBank + step) % bankCount;
    bool any = false;
    for (int slot = 0; slot < slots && !any; ++slot)
      any = free(candidate * slots + slot);
    if (any) {
      bank = candidate;
      break;
    }
  }
  padDestination.fill(false);
  bool selected = false;
  if (bank == mainBank)
    for (int slot = 0; slot < slots; ++slot)
      selected = selected || padSelection.test(static_cast<std::size_t>(bank * slots + slot));
  // The main grid's selected pads win; else the bank's free ones.
  for (int slot = 0; slot < slots; ++slot) {
    const int p = bank * slots + slot;
    // Selected pads are taken even when occupied; applyDetectedCues then rewrites the cue it finds
    // there.
    padDestination[static_cast<std::size_t>(p)] = selected ? padSelection.test(static_cast<std::size_t>(p)) : free(p);
  }
  destinationBankOffset = bank * slots;
}

// The audition stops first because its cue may move or vanish in the new list. The old list and
// selected id go into the assignment and the selection comes back from it, so callers look the
// index up again afterwards.
void SamplerView::assignDetectedCues() {
  stopDetectedCueAudition();
  auto assignment = DetectedCueList::assign(detections, padDestination, selectedCueId, detectedCues);
  detectedCues = std::move(assignment.cues);
  assignedPads = std::move(assignment.pads);
  assignedStarts = std::move(assignment.starts);
  selectedCueId = assignment.selectedId;
}

void SamplerView::revealDetectionFrame(std::uint64_t frame) {
  // The panel's view keeps its length and centres the frame.
  if (detectionViewEnd <= detectionViewStart || (frame >= detectionViewStart && frame < detectionViewEnd))
    return;
  const auto length = detectionViewEnd - detectionViewStart;
  const auto frames = sourceFrameCount();
  // Both subtractions are guarded because the frames are unsigned. With a view of 1000 in 10000
  // frames, frame 5000 gives a start of 4500, frame 200 gives 0, and frame 9900 gives 9000 rather
  // than 9400.
  const auto start = std::min(frame > length / 2 ? frame - length / 2 : 0, frames > length ? frames - length : 0);
  if (auto* panel = detectionPanelView())
    panel->setViewRange(start, start + length);
}

void SamplerView::selectDetectedCue(std::size_t index, bool reveal) {
  if (index >= detectedCues.size())
    return;
  // A cue playing from the play button moves on to the new cue; one held
  // by a key or a pad stops.
  const bool resume = cueAuditionActive && cueAuditionTrigger.kind == 0 && cueAuditionTrigger.token == 0 &&
                      sourcePlaying && audio.auditionActive();
  // This clears the trigger and the playing flag, so resume has to be worked out before it.
  stopDetectedCueAudition();
  const auto& cue = detectedCues[index];
  selectedCueId = cue.id;
  // The integer division rounds down to the bank's first pad: with 16 slots, pad 37 gives 32. A
  // negative pad leaves the shown bank alone.
  if (cue.pad >= 0)
    destinationBankOffset = cue.pad / slots * slots;
  if (reveal)
    revealDetectionFrame(cue.start);
  updateControls();
  if (resume)
    toggleSelectedCueAudition();
}

// Without a selection the index counts as one past the end, so both directions land on the last
// cue: with 5 cues, 5 - 1 is 4, and 5 + 1 is clamped to 4. At either end the same cue is selected
// again, with no wrap.
void SamplerView::selectAdjacentDetectedCue(int delta) {
  if (detectedCues.empty())
    return;
  const auto count = static_cast<long long>(detectedCues.size());
  const auto current = static_cast<long long>(indexOf(detectedCues, selectedCueId).value_or(detectedCues.size()));
  selectDetectedCue(static_cast<std::size_t>(std::clamp(current + delta, 0LL, count - 1)), true);
}

void SamplerView::excludeSelectedCue() {
  const auto index = indexOf(detectedCues, selectedCueId);
  if (!detectedCuesEditable() || !index)
    return;
  DetectedCueList::exclude(detectedCues[*index], cueEdits, detections);
  // A deferred start that captured the older generation will now do nothing.
  ++detectionGeneration;
  assignDetectedCues();
  if (const auto now = indexOf(detectedCues, selectedCueId))
    selectDetectedCue(*now, true);
  else
    updateControls();
}

// The end is exclusive, so a range of 1000 to 5000 allows starts from 1000 to 4999, subject to
// what clampMovedStart makes of the other cues.
void SamplerView::moveSelectedCueStart(std::uint64_t frame) {
  const auto index = indexOf(detectedCues, selectedCueId);
  if (!detectedCuesEditable() || !index)
    return;
  stopDetectedCueAudition();
  const auto frames = sourceFrameCount();
  const auto first = chosenCueRange ? chosenCueRange->first : 0;
  const auto end = chosenCueRange ? chosenCueRange->second : frames;
  auto& cue = detectedCues[*index];
  cue.start = DetectedCueList::clampMovedStart(detectedCues, *index, frame, first, end > 0 ? end - 1 : 0);
  // The move is recorded before assigning, because the new list is built from detections. The cue
  // reference must not be used after assignDetectedCues, which replaces the vector it points into.
  DetectedCueList::recordMove(cue, cueEdits, detections);
  ++detectionGeneration;
  assignDetectedCues();
  updateControls();
}

// A kit cue with endFrame 0 has no end of its own and is passed on as nullopt. The detection
// range's end is passed in as well.
std::uint64_t SamplerView::cueAssignmentEnd(std::size_t index) const {
  std::vector<DetectedCueList::KitCue> kit;
  kit.reserve(cues.size());
  for (const auto& cue : cues)
    kit.push_back({cue.pad, cue.startFrame, cue.endFrame > 0 ? std::optional(cue.endFrame) : std::nullopt});
  return DetectedCueList::assignmentEnd(detectedCues, index, cueDetectionRange().second, kit);
}

// The audition fields are written after startSourceRange has succeeded, so a failed start does not
// mark this cue as playing.
bool SamplerView::auditionDetectedCue(std::size_t index, CueAuditionTrigger trigger) {
  if (!detectedCuesEditable() || index >= detectedCues.size())
    return false;
  const auto id = detectedCues[index].id;
  if (!startSourceRange(detectedCues[index].start, cueAssignmentEnd(index), {}))
    return false;
  overwriteArmed = false;
  cueAuditionActive = true;
  cueAuditionTrigger = trigger;
  auditionedCueId = id;
  // Kind 0 is the play button and is stored as 3, which keeps it apart from the 0 that
  // stopDetectedCueAudition writes for no audition.
  detectionAuditionKind = trigger.kind == 0 ? 3 : trigger.kind;
  detectionAuditionSlot = static_cast<int>(trigger.token);
  auditionedPad = -1;
  updateControls();
  return true;
}

// Ordinary source playback is left running, since the preview is stopped only while a cue audition
// is active. The playhead is read before the preview stops so the position reached is kept.
void SamplerView::stopDetectedCueAudition() {
  if (cueAuditionActive && sourcePlaying) {
    playheadFrame = readPlayheadFrame();
    audio.stopPreview();
    sourcePlaying = false;
  }
  cueAuditionTrigger = {};
  cueAuditionActive = false;
  auditionedCueId.reset();
  detectionAuditionKind = detectionAuditionSlot = 0;
}

// Once a cue has played to its end, auditionActive is false, so the next press starts it again
// instead of stopping it.
void SamplerView::toggleSelectedCueAudition() {
  if (cueAuditionActive && sourcePlaying && audio.auditionActive()) {
    stopDetectedCueAudition();
    updateControls();
    return;
  }
  if (const auto index = indexOf(detectedCues, selectedCueId))
    auditionDetectedCue(*index, {});
}

// False means nothing was started, for instance because no planned cue sits on this pad. A MIDI
// trigger becomes kind 1 and other owners kind 2.
bool SamplerView::auditionDestinationPadCue(int pad, TriggerOwner owner) {
  if (detectionWindow == nullptr || pad < 0 || pad >= padCount || !owner.valid())
    return false;
  const auto planned =
      std::find_if(detectedCues.begin(), detectedCues.end(), [pad](const Detection& cue) { return cue.pad == pad; });
  if (planned == detectedCues.end())
    return false;
  const auto index = static_cast<std::size_t>(planned - detectedCues.begin());
  const CueAuditionTrigger trigger{static_cast<std::uint8_t>(owner.kind == TriggerOwner::midi ? 1 : 2), owner.id};
  if (!auditionDetectedCue(index, trigger))
    return false;
  // A destination pad's Alt press plays its cue without taking the selection.
  if (!(trigger.kind == 2 && trigger.token == 17)) {
    selectedCueId = detectedCues[index].id;
    destinationBankOffset = pad / slots * slots;
    revealDetectionFrame(detectedCues[index].start);
    updateControls();
  }
  return true;
}

void SamplerView::applyDetectedCues() {
  if (!detectedCuesEditable() || loadingSession || assignedStarts.empty() ||
      assignedPads.size() < assignedStarts.size())
    return;
  // Ends come from the plan only when a range was detected.
  std::vector<std::uint64_t> ends;
  // The ends must be worked out before stopCueDetection(false), which empties detectedCues.
  if (chosenCueRange)
    for (std::size_t i = 0; i < assignedStarts.size(); ++i)
      ends.push_back(cueAssignmentEnd(i));
  // These are copies because stopCueDetection(false) clears both members before the loop runs.
  const auto pads = assignedPads;
  const auto starts = assignedStarts;
  stopCueDetection(false);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto end = ends.empty() ? std::uint64_t{0} : ends[i];
    if (auto* cue = findCue(pads[i])) {
      // Without a range, an existing end survives if it still lies after the new start: end 9000
      // is kept for start 4000, but becomes 0 for start 9000.
      const bool keepEnd = ends.empty() && cue->endFrame > starts[i];
      cue->startFrame = starts[i];
      cue->pitchCents = pitchCents;
      cue->engine = stretchEngine;
      cue->endFrame = ends.empty() ? (keepEnd ? cue->endFrame : 0) : end;
    } else {
      cues.push_back({pads[i], starts[i], end, pitchCents, stretchEngine});
    }
  }
  selectedPad = pads.front();
  showStatus({}, false);
  commitCues();
  // The pad and its cue are checked again after commitCues, so the event goes out only if both
  // still stand.
  if (selectedPad == pads.front() && findCue(selectedPad) != nullptr)
    fire(cuePadFocused, selectedPad);
  closeDetectionWindow(false);
}

} // namespace sorvane::prototype
