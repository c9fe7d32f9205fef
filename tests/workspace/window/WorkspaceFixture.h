#pragma once

#include "tests/support/FakeAudioDevice.h"
#include "tests/workspace/session/SessionTestSupport.h"
#include "workspace/window/AppWorkspace.h"

#include <gtest/gtest.h>

#include <memory>

namespace sorvane::test {

// Holds and counts the window's preparations through its session.
void holdPreparationsOf(prototype::AppWorkspace& workspace);

// A standalone workspace whose engine runs on a scripted 48 kHz device once
// `startOutput` is called.
class WorkspaceTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the device and waits until the kit is prepared for it.
  void startOutput(double rate = 48000.0);
  // Makes `state` current through a preparation, as a pad operation would.
  void adopt(std::shared_ptr<workspace_state::State> state);
  bool idle();
  // A pad button of the shown bank, in the workspace's coordinates.
  juce::Rectangle<int> padBounds(int slot) const {
    auto& pad = workspace->padButton(slot);
    return workspace->getLocalArea(&pad, pad.getLocalBounds());
  }

  std::unique_ptr<FakeAudioDevice> device;
  std::unique_ptr<prototype::AppWorkspace> workspace;
};

} // namespace sorvane::test
