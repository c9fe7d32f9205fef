#pragma once

#include "tests/support/FakeAudioDevice.h"
#include "tests/workspace/session/SessionTestSupport.h"
#include "workspace/session/Session.h"

#include <gtest/gtest.h>

#include <memory>

namespace sorvane::test {

// What a session told its listener, as the window would show it.
struct SessionReports : prototype::workspace::Session::Listener {
  void stateInstalled(bool keepEditor) override;
  void controlsChanged(bool keepEditor) override;
  void statusChanged(const juce::String& text, bool error) override;
  void busyChanged(bool isBusy) override;
  void kitReplaced() override;

  juce::String status;
  // The last text reported as an error.
  juce::String lastError;
  int installs = 0;
  int controls = 0;
  int replacements = 0;
  bool busy = false;
};

// The window's heartbeat without the window: the session's tick at its rate.
class SessionHeartbeat : private juce::Timer {
public:
  explicit SessionHeartbeat(prototype::workspace::Session& session);
  ~SessionHeartbeat() override;
  void stop() { stopTimer(); }
  // What the window would say of its Browse page.
  bool browseActive = false;

private:
  void timerCallback() override;
  prototype::workspace::Session& session;
};

// A standalone session, without a window, whose engine runs on a scripted
// 48 kHz device once `startOutput` is called.
class SessionTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the device and waits until the kit is prepared for it.
  void startOutput(double rate = 48000.0);
  // Makes `state` current through a preparation, as a pad operation would.
  void adopt(std::shared_ptr<workspace_state::State> state);
  bool idle();
  // Renders `blocks` of 256 frames from the engine; their mean square on
  // the left.
  double render(int blocks);
  // The RMS level, in dB, of blocks 8 to 15 of a fresh hit on `pad`.
  double hitLevel(int pad);

  std::unique_ptr<FakeAudioDevice> device;
  SessionReports reports;
  std::unique_ptr<prototype::workspace::Session> session;
  std::unique_ptr<SessionHeartbeat> heartbeat;
};

} // namespace sorvane::test
