#pragma once

#include "tests/support/FakeAudioDevice.h"
#include "workspace/session/AppWorkspace.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace sorvane::test {

// While set, preparations wait at their start (polling their cancel flags).
extern std::atomic<bool> holdPreparations;
// Preparations that started, and those that then saw a cancel flag.
extern std::atomic<int> startedPreparations;
extern std::atomic<int> cancelledPreparations;
// The start hook that counts and holds preparations as the flags say.
void holdPreparationsOf(prototype::AppWorkspace& workspace);

// Runs the message loop until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);

struct TestSound {
  std::uint32_t rate = 48000;
  std::uint64_t frames = 48000;
  std::string padName;
};

// The workspace's initial state with these sounds loaded onto their pads.
std::shared_ptr<workspace_state::State> stateWithSounds(const workspace_state::State& base,
                                                        const std::map<int, TestSound>& sounds);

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

  std::unique_ptr<FakeAudioDevice> device;
  std::unique_ptr<prototype::AppWorkspace> workspace;
};

} // namespace sorvane::test
