/*
 * Plays the user's part in the replace and bounce choosers by calling the chosen methods with a
 * file and a hand-made capture, so no dialog opens. The capture carries the state and pad the
 * chooser was opened on, and the answer counts only while that state is still the session's.
 * Accepted answers start a preparation, which the tests hold in flight to look at its status text.
 */
#include "tests/workspace/window/WorkspaceFixture.h"

namespace sorvane::test {
namespace {

TEST_F(WorkspaceTest, AChosenFileIsRefusedWhenTheKitChangedMeanwhile) {
  startOutput();
  adopt(stateWithSounds(*workspace->session().state(), {{0, {48000, 48000, "Kick"}}}));
  using Capture = prototype::AppWorkspace::ChooserCapture;
  Capture replacement{Capture::Kind::replacement, workspace->session().state(), 0, {}, false};

  adopt(stateWithSounds(*workspace->session().state(), {{1, {}}})); // a load activated while the chooser was open
  workspace->replacementChosen(juce::File("/music/new kick.wav"), replacement);
  EXPECT_EQ(workspace->lastErrorText(), "The kit changed while choosing a sound. Please choose the replacement again.");
  // Keeps the outdated state from the replacement capture, so the bounce is refused for the same
  // reason.
  auto bounce = replacement;
  bounce.kind = Capture::Kind::bounce;
  workspace->bounceChosen(juce::File("/music/kick edited.wav"), bounce);
  EXPECT_EQ(workspace->lastErrorText(), "The kit changed while choosing a bounce filename. Please choose again.");

  // A cancelled chooser changes nothing.
  const auto generation = workspace->session().preparations().generation();
  // Both captures are made current again, leaving the empty file as the one thing that can stop
  // them. An unchanged generation shows that no preparation began.
  replacement.state = bounce.state = workspace->session().state();
  workspace->replacementChosen(juce::File(), replacement);
  workspace->bounceChosen(juce::File(), bounce);
  EXPECT_EQ(workspace->session().preparations().generation(), generation);

  // Unchanged: the bounce starts, then a second chooser may not open while it runs.
  holdPreparations = true;
  workspace->bounceChosen(juce::File("/music/kick edited.wav"), bounce);
  ASSERT_TRUE(workspace->session().preparations().inFlight());
  // Pads are numbered from 0 in code and from 1 in the text.
  EXPECT_EQ(workspace->statusText(), "Applying bounce sound on pad 1...");
  workspace->chooseBounce(domain::SampleEditSettings{});
  workspace->chooseReplacement(domain::SampleEditSettings{});
  EXPECT_TRUE(workspace->lastChooserTitle.isEmpty());
}

TEST_F(WorkspaceTest, AReplacementKeepingEditsStartsWithThePolicyOfTheAnswer) {
  startOutput();
  adopt(stateWithSounds(*workspace->session().state(), {{3, {}}}));
  workspace->session().setCurrentPad(3);
  holdPreparations = true;
  workspace->replacementChosen(juce::File("/music/snare.wav"),
                               {prototype::AppWorkspace::ChooserCapture::Kind::replacement,
                                workspace->session().state(), 3, domain::SampleEditSettings{}, true});
  ASSERT_TRUE(workspace->session().preparations().inFlight());
  EXPECT_EQ(workspace->statusText(), "Applying replace sound on pad 4...");
  // The label is the file name without its extension, and it is there while the sound is still
  // being prepared.
  EXPECT_EQ(workspace->session().preparations().padLabel(3)->first, "snare");
}

} // namespace
} // namespace sorvane::test
