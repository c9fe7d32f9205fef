#include "sampler/view/SamplerPage.h"

#include "controller/ControllerActions.h"

namespace sorvane::prototype {

bool SamplerPage::cueFromPadEdit(int pad) {
  auto& view = samplerView;
  const auto& layers = session.state()->kit.pad(static_cast<std::size_t>(pad)).layers();
  if (!view.source || layers.empty() || layers.front().sampleId() != view.source->source.id() ||
      view.findCue(pad) == nullptr)
    return false;
  const auto edit = session.sampleEdits().latest(pad);
  auto cues = view.cues;
  for (auto& cue : cues)
    if (cue.pad == pad)
      cue = {pad, edit.trimStart, edit.trimEnd.value_or(view.sourceFrameCount()), edit.pitchCents, edit.engine};
  view.setCues(std::move(cues));
  return view.findCue(pad) != nullptr;
}

namespace {

// A held cue pad is a hit that captures or plays a cue; a marker held is
// being moved by hand. Either keeps the cues from a controller.
bool cueInHand(const SamplerView& view) {
  return view.cueMarkerHeld() || view.isCuePadPressed();
}

} // namespace

std::optional<ControllerBoundaryTarget> SamplerPage::controllerBoundary(bool start) {
  auto& view = samplerView;
  const int pad = session.selectedPad();
  const auto& preparing = session.preparations();
  if (preparing.inFlight() && (!preparing.nonBlocking() || cueInHand(view) || !view.cuesEditable()))
    return std::nullopt;
  view.selectCuePad(pad);
  // An edit being committed may not have reached the cue yet.
  if (preparing.inFlight() && !cueFromPadEdit(pad))
    return std::nullopt;
  return view.selectedCueBoundary(start);
}

void SamplerPage::moveControllerBoundary(bool start, double delta, bool fast) {
  auto& view = samplerView;
  const int pad = session.selectedPad();
  const auto& preparing = session.preparations();
  const bool editCommitting = preparing.inFlight() && preparing.nonBlocking();
  // Cues commit as a kit change, which waits only behind one of its own.
  if (cueInHand(view) || (preparing.inFlight() && !editCommitting && !session.cueAssignment().inFlight()))
    return;
  view.selectCuePad(pad);
  if (view.selectedPad != pad)
    return;
  if (!editCommitting) {
    view.nudgeSelectedCueBoundary(start, delta, fast, true);
    return;
  }
  if (!view.cuesEditable() || !cueFromPadEdit(pad) || !view.nudgeSelectedCueBoundary(start, delta, fast, false))
    return;
  const auto* cue = view.findCue(pad);
  if (cue == nullptr)
    return;
  const auto before = session.sampleEdits().latest(pad);
  auto next = before;
  if (start)
    next.trimStart = cue->startFrame;
  else if (cue->endFrame != 0)
    next.trimEnd = cue->endFrame;
  ControllerActions::limitFades(next, view.sourceFrameCount());
  if (next == before)
    return;
  session.sampleEdits().apply(next, false);
  frame.refreshControls(true);
}

} // namespace sorvane::prototype
