/*
 * Runs a workspace on an engine that it is given instead of making, and checks what passes between
 * it and a fake host: whether the recalled state is still current, and the level, warm switch and
 * message it reads through callbacks. The fixture attaches the host to the session, and a test
 * starts the output itself when it needs one. Each test then changes the host's side and pumps
 * messages until the heartbeat has taken the change up.
 */
#include "app/pages/WorkspacePageRegistry.h"
#include "tests/workspace/window/WorkspaceFixture.h"

namespace sorvane::test {
namespace {

using workspace_state::Change;

class HostedWorkspaceTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    hosted = std::make_unique<prototype::AppWorkspace>(false, juce::File(), juce::Image(), &engine,
                                                       prototype::workspacePageRegistry(juce::File()));
    holdPreparationsOf(*hosted);
    host.attach(hosted->session());
  }
  void TearDown() override {
    hosted.reset();
    WorkspaceTest::TearDown();
  }

  void startHostOutput() {
    engine.audioDeviceAboutToStart(&output);
    ASSERT_TRUE(pumpUntil(
        [this] { return hosted->session().outputCurrent() && !hosted->session().preparations().inFlight(); }));
  }

  // Members are destroyed in reverse order, so the workspace, declared last, goes before the host
  // and the engine it was given.
  FakeAudioDevice output{48000.0};
  prototype::SamplerAudio engine;
  FakeHost host;
  std::unique_ptr<prototype::AppWorkspace> hosted;
};

TEST_F(HostedWorkspaceTest, AStaleRecallStopsRequestsAndTheHeartbeat) {
  startHostOutput();
  int ticks = 0;
  hosted->onHostTick = [&ticks] { ++ticks; };
  host.current = 0; // the host recalled another state
  EXPECT_FALSE(hosted->session().hosting().recallCurrent());

  // The baseline for both halves: it must not move while the recall is stale, and must have grown
  // once the host is current again.
  const auto generation = hosted->session().preparations().generation();
  EXPECT_FALSE(
      hosted->session().preparationFlow().request({}, 0, nullptr, Change::padPlayback, "change playback on pad 1"));
  hosted->session().sampleEdits().changePlaybackTempo(96.0, false);
  EXPECT_TRUE(hosted->session().undoHistory().entries().undo.empty());
  // The output restarting would make the heartbeat prepare again; with the
  // recall stale it only ticks the host.
  engine.audioDeviceStopped();
  engine.audioDeviceAboutToStart(&output);
  // Waiting for ticks gives the heartbeat its chance to prepare, so an unchanged generation means
  // it declined.
  ASSERT_TRUE(pumpUntil([&] { return ticks > 3; }));
  EXPECT_EQ(hosted->session().preparations().generation(), generation);

  host.current = host.issued;
  EXPECT_TRUE(
      pumpUntil([this] { return hosted->session().outputCurrent() && !hosted->session().preparations().inFlight(); }));
  EXPECT_GT(hosted->session().preparations().generation(), generation);
}

TEST_F(HostedWorkspaceTest, TheHostsMasterLevelWarmSwitchAndMessagesAreShown) {
  hosted->hostMasterLevel = [] { return 0.25f; };
  hosted->hostWarmEnabled = [] { return true; };
  EXPECT_TRUE(pumpUntil([this] { return hosted->master().getValue() == 25.0 && hosted->warm().getToggleState(); }));

  // A host message is shown as an error once, when it changes.
  juce::String message = "The host could not restore the kit.";
  hosted->hostTextProvider = [&message] { return message; };
  ASSERT_TRUE(pumpUntil([this] { return hosted->lastErrorText() == "The host could not restore the kit."; }));
  hosted->setStatus("Edit applied.", false);
  // The condition never holds, so this pumps for the full 100 ms, time enough for an unchanged
  // message to replace the status if it were shown again.
  pumpUntil([] { return false; }, 100);
  EXPECT_EQ(hosted->statusText(), "Edit applied.");
  message = {};
  pumpUntil([] { return false; }, 100);
  EXPECT_EQ(hosted->statusText(), "Edit applied."); // an empty message shows nothing
  hosted->statusErrorPopup().dismiss(false);
}

} // namespace
} // namespace sorvane::test
