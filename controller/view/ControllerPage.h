#pragma once

#include "controller/BoundaryControl.h"
#include "controller/ControllerActions.h"
#include "workspace/page/WorkspaceFrame.h"
#include "workspace/page/WorkspacePage.h"

#include <optional>

namespace sorvane::prototype {

// The Controller page: the MIDI input and the controller's mapping. The pad
// keys and drops are not its; the bank buttons show the controller's banks.
// Its view is attached by the window's owner, and the window offers the
// page's button only while one is. The view's actions, marker moves and
// pick-up hints come here, and reach the window through the frame.
class ControllerPage : public workspace::WorkspacePage {
public:
  ControllerPage(workspace::Session& session, workspace::WorkspaceFrame& frame);
  ~ControllerPage() override;

  Layout layout() const override {
    Layout shape;
    shape.kitRow = false;
    shape.padGrid = false;
    shape.clearPadButton = false;
    shape.controllerBanks = true;
    shape.masterControls = false;
    return shape;
  }
  PadsFollowed padsFollowed() const override {
    PadsFollowed follows;
    follows.hitOnOtherBank = false;
    return follows;
  }
  DropsAccepted dropsAccepted() const override {
    DropsAccepted drops;
    drops.files = false;
    drops.filesOntoPads = false;
    return drops;
  }
  PadKeys padKeys() const override { return PadKeys::none; }
  // A controller view's actions come to the page while it is attached.
  void attached(juce::Component* component) override;
  void closing() override { detach(); }

  // A controller's action, a Move's value and a fast Move's pick-up.
  void perform(domain::ControllerAction action);
  void moveBoundary(domain::ControllerAction action, double delta);
  std::optional<ControllerBoundaryTarget> boundaryTarget(domain::ControllerAction action) const;
  void showPickupHint(domain::ControllerAction action, std::optional<int> value);

private:
  bool windowFree() const;
  // No question is open and no entry pending either: a Move may reach the
  // page shown, and the window's sound editor when that page edits pad
  // markers.
  bool markersFree() const;
  void detach();

  // The session the page shows and changes.
  workspace::Session& session;
  workspace::WorkspaceFrame& frame;
  ControllerActions actions{session};
  juce::Component::SafePointer<juce::Component> view;
  // The pick-up hint last shown, cleared only while the status still shows it.
  juce::String hint;
};

} // namespace sorvane::prototype
