#pragma once

#include "tests/workspace/session/SessionFixture.h"
#include "tests/workspace/view/menus/RecordingHost.h"

namespace sorvane::test {

// A session without a window, and the host a menu under test reports to.
class MenuSessionTest : public SessionTest {
protected:
  void load(const std::map<int, TestSound>& sounds) { adopt(stateWithSounds(*session->state(), sounds)); }
  bool settle() {
    return pumpUntil([this] { return idle(); });
  }
  juce::String lastLabel() const {
    return session->undoHistory().entries().undo.empty() ? juce::String()
                                                         : session->undoHistory().entries().undo.back().label;
  }
  RecordingHost host;
};

} // namespace sorvane::test
