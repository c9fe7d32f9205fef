#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/workspace/session/WorkspaceFixture.h"

#include <cmath>

namespace sorvane::test {
namespace {

using workspace_state::Change;

std::shared_ptr<workspace_state::State> renamed(const workspace_state::State& state, const std::string& name) {
  auto next = std::make_shared<workspace_state::State>(state);
  next->kit.setPadName(0, name);
  return next;
}

TEST_F(WorkspaceTest, AFailureBeforeTheCommitLeavesTheKitAndTheHistoryAsTheyWere) {
  startOutput();
  adopt(stateWithSounds(*workspace->state(), {{0, {}}}));
  const auto before = workspace->state();
  const auto undoBefore = workspace->undoHistory().undo.size();
  const auto countBefore = workspace->kitChangeCount();

  workspace->beforeActivationCommit = [](const workspace_state::PreparedState&) {
    throw std::runtime_error("Injected failure.");
  };
  ASSERT_TRUE(workspace->beginPreparation({}, 0, renamed(*before, "Snare"), Change::padPlayback, "rename pad 1"));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(workspace->lastErrorText(), "Could not apply change: Injected failure.");
  EXPECT_EQ(workspace->statusText(), "Could not apply change: Injected failure.");
  EXPECT_EQ(workspace->state(), before);
  EXPECT_EQ(workspace->undoHistory().undo.size(), undoBefore);
  EXPECT_EQ(workspace->kitChangeCount(), countBefore);

  // The next change goes through once the fault is gone.
  workspace->beforeActivationCommit = nullptr;
  ASSERT_TRUE(workspace->beginPreparation({}, 0, renamed(*before, "Snare"), Change::padPlayback, "rename pad 1"));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(workspace->state()->kit.pad(0).name(), "Snare");
  EXPECT_EQ(workspace->undoHistory().undo.size(), undoBefore + 1);
  EXPECT_EQ(workspace->kitChangeCount(), countBefore + 1);
}

TEST_F(WorkspaceTest, AResultOfAnOlderGenerationIsDroppedWithoutAWord) {
  startOutput();
  const auto before = workspace->state();
  const auto status = workspace->statusText();
  auto stale = std::make_shared<workspace_state::PreparedState>();
  stale->generation = workspace->currentPreparationGeneration() - 1;
  stale->change = Change::padPlayback;
  stale->state = renamed(*before, "late");
  stale->outputRate = 48000;
  stale->error = "never shown";
  workspace->activatePreparation(stale);
  EXPECT_EQ(workspace->state(), before);
  EXPECT_EQ(workspace->statusText(), status);
  EXPECT_TRUE(workspace->undoHistory().undo.empty());
}

TEST_F(WorkspaceTest, AFailedPreparationNamesTheOperationAndAPublishedBounce) {
  startOutput();
  // A file that is not there fails the import with its name.
  ASSERT_TRUE(workspace->beginPreparation({"/nowhere/kick.wav"}, 0, nullptr, Change::loadSounds, "load sounds"));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_TRUE(workspace->lastErrorText().startsWith("Could not load sounds: kick.wav: ")) << workspace->lastErrorText();
  EXPECT_TRUE(workspace->undoHistory().undo.empty());

  workspace_state::PreparedState bounced;
  bounced.bounceLocation = "/music/kick edited.wav";
  EXPECT_EQ(prototype::AppWorkspace::bounceLocationText(bounced),
            " The bounced WAV was saved at /music/kick edited.wav; the pads still use their previous sounds.");
  bounced.bounceLocation = "/music/bounces";
  EXPECT_EQ(prototype::AppWorkspace::bounceLocationText(bounced),
            " The bounced WAVs were saved at /music/bounces; the pads still use their previous sounds.");
}

TEST_F(WorkspaceTest, AWavLoadedOntoPadOneIsAnnouncedAndPlaysWhenTriggered) {
  TempFolder folder;
  const auto samples = sine(4800, 48000.0, 440.0, 0.5f, 2);
  const auto path = folder.write("Snare Hit.wav", wavFloatFile(2, 48000, samples));
  startOutput();

  ASSERT_TRUE(
      workspace->beginPreparation({juce::String(path.string())}, 0, nullptr, Change::loadSounds, "load sounds"));
  EXPECT_EQ(workspace->statusText(), "Loading your sounds...");
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(workspace->statusText(), "1 sound loaded. Play a pad or use the keyboard.");
  ASSERT_TRUE(workspace->state()->padHoldsSound(0));
  EXPECT_EQ(workspace->state()->kit.pad(0).appearance(), (domain::PadAppearance{2, 2})); // Snare in Amber
  ASSERT_EQ(workspace->undoHistory().undo.size(), 1u);
  EXPECT_EQ(workspace->undoHistory().undo.back().label, "load sounds");

  auto& engine = workspace->engineAudio();
  engine.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  std::vector<float> left(256), right(256);
  float* outputs[] = {left.data(), right.data()};
  double energy = 0.0;
  for (int block = 0; block < 8; ++block) {
    engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
    for (float s : left)
      energy += std::abs(s);
  }
  EXPECT_GT(energy, 1.0);
}

} // namespace
} // namespace sorvane::test
