#include "tests/workspace/session/WorkspaceFixture.h"

namespace sorvane::test {
namespace {

using workspace_state::Change;

// The host's half of state publication: it stores what it is given and
// issues recall identifiers, and may recall other state meanwhile.
struct FakeHost {
  int publications = 0;
  std::size_t publishedPad = 0;
  std::string publishedKit;
  std::uint64_t issued = 0;
  std::uint64_t current = 0;

  void attach(prototype::AppWorkspace& workspace) {
    workspace.publishToHost = [this](const state::ProjectState& project, const auto&) {
      ++publications;
      publishedPad = project.selectedPad.index();
      publishedKit = project.kit.name();
      current = ++issued;
      return current;
    };
    workspace.isHostRecallCurrent = [this](std::uint64_t id) { return id == current; };
  }
};

class HostedWorkspaceTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    hosted = std::make_unique<prototype::AppWorkspace>(false, juce::File(), juce::Image(), &engine);
    holdPreparationsOf(*hosted);
    host.attach(*hosted);
  }
  void TearDown() override {
    hosted.reset();
    WorkspaceTest::TearDown();
  }

  void startHostOutput() {
    engine.audioDeviceAboutToStart(&output);
    ASSERT_TRUE(pumpUntil([this] { return hosted->outputCurrent() && !hosted->isPreparationInFlight(); }));
  }

  FakeAudioDevice output{48000.0};
  prototype::SamplerAudio engine;
  FakeHost host;
  std::unique_ptr<prototype::AppWorkspace> hosted;
};

TEST_F(HostedWorkspaceTest, TheStateIsPublishedOnceForEachChangeOfKitOrPad) {
  startHostOutput();
  EXPECT_EQ(host.publications, 1);
  EXPECT_EQ(host.publishedKit, "Personal kit");
  EXPECT_TRUE(hosted->hostedRecallCurrent());

  hosted->publishHostState(); // nothing changed
  EXPECT_EQ(host.publications, 1);
  hosted->setCurrentPad(5);
  hosted->publishHostState();
  EXPECT_EQ(host.publications, 2);
  EXPECT_EQ(host.publishedPad, 5u);

  ASSERT_TRUE(hosted->beginPreparation({}, 0, stateWithSounds(*hosted->state(), {{0, {}}}), Change::padPlayback,
                                       "change playback on pad 1"));
  ASSERT_TRUE(pumpUntil([this] { return !hosted->isPreparationInFlight(); }));
  EXPECT_EQ(host.publications, 3);
  // A tempo change is installed at once, and published with it.
  hosted->changePlaybackTempo(96.0, false);
  EXPECT_EQ(host.publications, 4);
  EXPECT_TRUE(hosted->hostedRecallCurrent());
}

TEST_F(HostedWorkspaceTest, AStaleRecallStopsRequestsAndTheHeartbeat) {
  startHostOutput();
  int ticks = 0;
  hosted->onHostTick = [&ticks] { ++ticks; };
  host.current = 0; // the host recalled another state
  EXPECT_FALSE(hosted->hostedRecallCurrent());

  const auto generation = hosted->currentPreparationGeneration();
  EXPECT_FALSE(hosted->beginPreparation({}, 0, nullptr, Change::padPlayback, "change playback on pad 1"));
  hosted->changePlaybackTempo(96.0, false);
  EXPECT_TRUE(hosted->undoHistory().undo.empty());
  // The output restarting would make the heartbeat prepare again; with the
  // recall stale it only ticks the host.
  engine.audioDeviceStopped();
  engine.audioDeviceAboutToStart(&output);
  ASSERT_TRUE(pumpUntil([&] { return ticks > 3; }));
  EXPECT_EQ(hosted->currentPreparationGeneration(), generation);

  host.current = host.issued;
  EXPECT_TRUE(pumpUntil([this] { return hosted->outputCurrent() && !hosted->isPreparationInFlight(); }));
  EXPECT_GT(hosted->currentPreparationGeneration(), generation);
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
  pumpUntil([] { return false; }, 100);
  EXPECT_EQ(hosted->statusText(), "Edit applied.");
  message = {};
  pumpUntil([] { return false; }, 100);
  EXPECT_EQ(hosted->statusText(), "Edit applied."); // an empty message shows nothing
  hosted->statusErrorPopup().dismiss(false);
}

} // namespace
} // namespace sorvane::test
