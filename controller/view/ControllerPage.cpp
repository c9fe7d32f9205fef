#include "controller/view/ControllerPage.h"

#include "controller/ControllerMidiInput.h"

namespace sorvane::prototype {

ControllerPage::ControllerPage(workspace::Session& s, workspace::WorkspaceFrame& f) : session(s), frame(f) {}

ControllerPage::~ControllerPage() {
  detach();
}

void ControllerPage::attached(juce::Component* component) {
  if (component == view.getComponent())
    return;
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

bool ControllerPage::markersEditable() const {
  return windowFree() && !frame.hasPendingNumericEntry() && frame.shownPageEditsPadMarkers();
}

void ControllerPage::perform(domain::ControllerAction action) {
  using Kind = ControllerActions::Step::Kind;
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
  return actions.boundaryTarget(action, markersEditable());
}

void ControllerPage::moveBoundary(domain::ControllerAction action, double delta) {
  if (const auto next = actions.movedBoundary(action, delta, markersEditable())) {
    session.sampleEdits().apply(*next, false);
    frame.refreshControls(true);
  }
}

void ControllerPage::showPickupHint(domain::ControllerAction action, std::optional<int> value) {
  const auto shown = frame.shownStatus();
  if (value) {
    const auto text = ControllerActions::pickupHint(action, *value);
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
