/*
 * Connects an attached controller view to the window. Attaching hands the view four callbacks that
 * lead back to this page, and detaching takes them away again. Actions and marker moves that
 * arrive are first checked against what the window has open, then go to the frame or to the
 * session's sample edits. Pick-up hints use the window's status line, which other messages share.
 */
#include "controller/view/ControllerPage.h"

#include "controller/ControllerMidiInput.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {

ControllerPage::ControllerPage(workspace::Session& s, workspace::WorkspaceFrame& f) : session(s), frame(f) {}

ControllerPage::~ControllerPage() {
  detach();
}

void ControllerPage::attached(juce::Component* component) {
  if (component == view.getComponent())
    return;
  // The former view must lose its callbacks before the pointer to it is replaced, or it would go
  // on calling this page.
  detach();
  view = component;
  auto* input = dynamic_cast<ControllerMidiInput*>(component);
  if (input == nullptr)
    return;
  input->onAction = [this](domain::ControllerAction action) { perform(action); };
  input->onBoundaryMove = [this](domain::ControllerAction action, double delta) { moveBoundary(action, delta); };
  input->boundaryTarget = [this](domain::ControllerAction action) { return boundaryTarget(action); };
  input->onPickupHint = [this](domain::ControllerAction action, std::optional<int> value) {
    showPickupHint(action, value);
  };
}

void ControllerPage::detach() {
  // The callbacks capture this page, so they must not outlive it. If the view was deleted first,
  // the pointer reads null, the cast gives null and nothing is touched.
  if (auto* input = dynamic_cast<ControllerMidiInput*>(view.getComponent())) {
    input->onAction = nullptr;
    input->onBoundaryMove = nullptr;
    input->boundaryTarget = nullptr;
    input->onPickupHint = nullptr;
  }
  view = nullptr;
}

bool ControllerPage::windowFree() const {
  return !frame.blocked() && !frame.interactionOpen() && !frame.selectedPadsMenuOpen();
}

bool ControllerPage::markersFree() const {
  return windowFree() && !session.document().isConfirmationOpen() && !frame.hasPendingNumericEntry();
}

void ControllerPage::perform(domain::ControllerAction action) {
  using Kind = ControllerActions::Step::Kind;
  // For stopAllSounds both flags are false whatever the window shows; the window's state is not
  // even asked for.
  const bool free = action != domain::ControllerAction::stopAllSounds && windowFree();
  const auto step = actions.step(action, free, free && frame.hasPendingNumericEntry());
  switch (step.kind) {
  case Kind::none:
    return;
  case Kind::stopAll:
    frame.stopAllSounds();
    return;
  case Kind::showView:
    frame.showView(step.index);
    return;
  case Kind::selectBank:
    frame.selectBank(step.index);
    return;
  }
}

std::optional<ControllerBoundaryTarget> ControllerPage::boundaryTarget(domain::ControllerAction action) const {
  if (!ControllerActions::isFastMove(action) || !markersFree())
    return std::nullopt;
  if (!frame.shownPageEditsPadMarkers())
    return frame.shownPageBoundary(ControllerActions::movesStart(action));
  return actions.boundaryTarget(action, true, [this](std::uint64_t marker) { return frame.revealEditorFrame(marker); });
}

void ControllerPage::moveBoundary(domain::ControllerAction action, double delta) {
  if (!ControllerActions::isMove(action) || !std::isfinite(delta) || delta == 0.0 || !markersFree())
    return;
  if (!frame.shownPageEditsPadMarkers()) {
    // The delta was already checked to be finite and not zero; here it is limited to one unit
    // either way, so 3.5 becomes 1.0.
    frame.moveShownPageBoundary(ControllerActions::movesStart(action), std::clamp(delta, -1.0, 1.0),
                                ControllerActions::isFastMove(action));
    return;
  }
  if (const auto next = actions.movedBoundary(action, delta, true, frame.editorFramesShown())) {
    session.sampleEdits().apply(*next, false);
    frame.refreshControls(true);
  }
}

void ControllerPage::showPickupHint(domain::ControllerAction action, std::optional<int> value) {
  const auto shown = frame.shownStatus();
  if (value) {
    const auto text = ControllerActions::pickupHint(action, *value);
    // An unchanged hint is not shown again while some status is up, which spares repeated updates
    // as the knob turns. If the status has gone, the same hint is shown anew.
    if (text != hint || !shown) {
      hint = text;
      frame.showStatus(text);
    }
    return;
  }
  if (hint.isNotEmpty() && shown && *shown == hint)
    frame.setStatus({}, false);
  hint.clear();
}

} // namespace sorvane::prototype
