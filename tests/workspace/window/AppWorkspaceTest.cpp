#include "app/pages/WorkspacePageRegistry.h"
#include "tests/support/ThreadCount.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include "kit/PadColours.h"

#include <limits>

namespace sorvane::test {
namespace {

using workspace_state::Change;

const juce::String dropHint = "Drop audio files onto the pads, or select a pad and choose Load sounds.";

// The parent's children first, then theirs, as the audio readout holds the host's label.
juce::Label* labelWithTooltip(juce::Component& parent, const juce::String& tooltip) {
  for (auto* child : parent.getChildren())
    if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && label->getTooltip() == tooltip)
      return label;
  for (auto* child : parent.getChildren())
    if (auto* found = labelWithTooltip(*child, tooltip))
      return found;
  return nullptr;
}

TEST_F(WorkspaceTest, AStandaloneWorkspaceWithoutOutputShowsTheDropHintAndPreparesNothing) {
  EXPECT_EQ(workspace->statusText(), dropHint);
  EXPECT_FALSE(workspace->statusVisible());
  EXPECT_EQ(workspace->engineAudio().deviceSampleRate(), 0u);
  EXPECT_FALSE(workspace->session().isHosted());
  EXPECT_EQ(workspace->session().state()->kit.name(), "Personal kit");
  EXPECT_EQ(workspace->getWidth(), 1060);
  EXPECT_EQ(workspace->getHeight(), 800);
  // With the output stopped the heartbeat requests no preparation.
  pumpUntil([] { return false; }, 150);
  EXPECT_EQ(workspace->session().preparations().generation(), 0u);
}

TEST_F(WorkspaceTest, AHostedWorkspaceBorrowsTheEngineAndNamesTheHostAudio) {
  prototype::SamplerAudio host;
  prototype::AppWorkspace hosted(true, juce::File(), juce::Image(), &host,
                                 prototype::workspacePageRegistry(juce::File()));
  EXPECT_TRUE(hosted.session().isHosted());
  EXPECT_EQ(&hosted.engineAudio(), &host);
  EXPECT_FALSE(host.outputStarted());
  EXPECT_FALSE(hosted.audioStatusButton().isVisible());
  const auto* label = labelWithTooltip(hosted, "Audio output and buffer size are controlled by your host.");
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->isVisible());
}

// The window's shutdown order: its own steps, then the session's, which
// waits for the held job without a time-out.
TEST_F(WorkspaceTest, ShutdownCancelsWhatRunsAndJoinsEveryThread) {
  workspace.reset();
  pumpUntil([] { return false; }, 50);
  const std::size_t before = threadCount();
  workspace = std::make_unique<prototype::AppWorkspace>(false, juce::File(), juce::Image(), nullptr,
                                                        prototype::workspacePageRegistry(juce::File()));
  startOutput();
  holdPreparations = true;
  const int started = startedPreparations;
  const int cancelled = cancelledPreparations;
  ASSERT_TRUE(workspace->session().preparationFlow().request({"/music/kick.wav"}, 0, nullptr, Change::loadSounds,
                                                             "load sounds"));
  // Running, not merely queued: a queued job is removed without running.
  ASSERT_TRUE(pumpUntil([&] { return startedPreparations > started; }));
  EXPECT_GT(threadCount(), before);
  workspace.reset(); // waits for the held job, which sees the raised flags
  EXPECT_EQ(cancelledPreparations, cancelled + 1);
  EXPECT_EQ(threadCountSettledTo(before), before);
}

} // namespace
} // namespace sorvane::test
