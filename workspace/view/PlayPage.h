#pragma once

#include "workspace/page/WorkspacePage.h"

namespace sorvane::prototype {

// The Play page: the current bank's 16 pads across the whole content.
class PlayPage : public workspace::WorkspacePage {
public:
  explicit PlayPage(workspace::Session& session);

  Layout layout() const override {
    Layout shape;
    shape.fullPadGrid = true;
    return shape;
  }

private:
  // The session the page shows and changes.
  workspace::Session& session;
};

} // namespace sorvane::prototype
