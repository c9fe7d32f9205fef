#pragma once

#include "workspace/page/WorkspacePage.h"

namespace sorvane::prototype {

// The Controller page: the MIDI input and the controller's mapping. The pad
// keys and drops are not its; the bank buttons show the controller's banks.
// Its view is attached by the window's owner, and the window offers the
// page's button only while one is.
class ControllerPage : public workspace::WorkspacePage {
public:
  explicit ControllerPage(workspace::Session& session);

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

private:
  // The session the page shows and changes.
  workspace::Session& session;
};

} // namespace sorvane::prototype
