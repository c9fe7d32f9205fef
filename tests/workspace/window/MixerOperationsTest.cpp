/*
 * Drives the Mixer window through the workspace's own command, then its faders, reset and close
 * buttons, and reads the outcome from the session: stored layer edits, undo history and error
 * text. Analysis, commits and closing finish on later messages, so the tests pump the message loop
 * until a condition holds before they compare. The second fixture reuses the first one's set-up
 * and helpers with text still waiting in an Edit view field.
 */
#include "tests/support/KitBuilders.h"
#include "tests/workspace/window/TypedEntry.h"
#include "tests/workspace/window/WorkspaceFixture.h"

namespace sorvane::test {
namespace {

using prototype::KitLoudnessMatchPreview;

class MixerOperationsTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    startOutput();
  }
  // The close click is posted as a message, so the window is still there when triggerClick
  // returns. Pumping until it is gone lets the close finish while the workspace still exists; only
  // then does the base fixture tear down.
  void TearDown() override {
    if (auto* window = workspace->mixerWindow())
      window->content().closeButton().triggerClick();
    pumpUntil([this] { return workspace->mixerWindow() == nullptr; }, 2000);
    WorkspaceTest::TearDown();
  }

  // Returns only after the first analysis has ended or the wait has run out, so callers can move
  // faders at once. The reference belongs to the window and is of no use after closing.
  KitLoudnessMatchPreview& openMixer() {
    workspace->chooseKitLoudnessMatch();
    EXPECT_NE(workspace->mixerWindow(), nullptr) << workspace->statusText();
    auto& mixer = workspace->mixerWindow()->content();
    EXPECT_TRUE(pumpUntil([&] { return !mixer.isAnalysing(); }, 20000));
    return mixer;
  }
  std::size_t undoSteps() const { return workspace->session().undoHistory().entries().undo.size(); }
};

TEST_F(MixerOperationsTest, ReopeningBringsTheSameWindowAndClosingEndsIt) {
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}, {34, {}}}));
  workspace->chooseKitLoudnessMatch();
  auto* first = workspace->mixerWindow();
  ASSERT_NE(first, nullptr);
  // The button that opens the Mixer is disabled meanwhile, so the second opening below calls the
  // command directly.
  EXPECT_FALSE(workspace->mixer().isEnabled());
  workspace->chooseKitLoudnessMatch();
  EXPECT_EQ(workspace->mixerWindow(), first);
  // Channels stand for loaded pads, not for pad positions: with pads 0 and 34 loaded, index 1 is
  // pad 34.
  EXPECT_EQ(first->content().mixerChannels().size(), 2u);
  first->content().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
  EXPECT_TRUE(pumpUntil([this] { return workspace->mixerWindow() == nullptr; }, 2000));
}

TEST_F(MixerOperationsTest, OpeningRefusesWithoutSoundsOrWithAPadOfTwoLayers) {
  workspace->chooseKitLoudnessMatch();
  EXPECT_EQ(workspace->mixerWindow(), nullptr);
  EXPECT_EQ(workspace->lastErrorText(), "Load a sound before opening the Mixer.");

  auto state = stateWithSounds(*workspace->session().state(), {{0, {}}, {1, {}}});
  // The second layer reuses the first one's sample, so the source is available and the layer count
  // alone causes the refusal.
  const auto& source = state->kit.pad(1).layers().front().sampleId();
  state->kit.addLayer(1, domain::Layer(testId<domain::LayerId>(90001), source, {}));
  adopt(state);
  workspace->chooseKitLoudnessMatch();
  EXPECT_EQ(workspace->mixerWindow(), nullptr);
  EXPECT_EQ(workspace->lastErrorText(),
            "Could not open Mixer: Each loaded pad needs one available source before mixing.");
}

TEST_F(MixerOperationsTest, AFaderCommitsOneUndoStepNamedAfterItsPad) {
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}, {34, {}}}));
  auto& mixer = openMixer();
  const auto before = undoSteps();
  // The synchronous notification runs the fader's listeners before setValue returns. Gain is
  // stored in thousandths, so -6.0 becomes -6000, and the zero-based pad 34 is called pad 35 in
  // the undo label.
  mixer.mixerChannels()[1]->fader().setValue(-6.0, juce::sendNotificationSync);
  // The undo step alone is not enough to wait for: the channel gain read below comes from the
  // analysis that follows the commit.
  ASSERT_TRUE(pumpUntil([&] { return undoSteps() == before + 1 && !mixer.isAnalysing() && idle(); }, 20000));
  EXPECT_EQ(workspace->session().undoHistory().entries().undo.back().label, "adjust pad 35 volume");
  EXPECT_EQ(workspace->session().state()->kit.pad(34).layers().front().edit().gain, -6000);
  EXPECT_EQ(mixer.mixerChannels()[1]->gain(), -6000) << "the Mixer shows the re-captured pads";
  EXPECT_TRUE(mixer.resetAllButton().isEnabled());
}

TEST_F(MixerOperationsTest, ResetAllOfNormalisedPadsAtZeroChangesNothingAndRecordsNoStep) {
  auto state = stateWithSounds(*workspace->session().state(), {{0, {}}, {1, {}}});
  // Gain stays at zero and only the normalised flag is set, so a reset that rewrote the whole edit
  // would show up as a cleared flag.
  for (std::size_t pad : {0u, 1u}) {
    auto edit = state->kit.pad(pad).layers().front().edit();
    edit.normalized = true;
    state->kit.setLayerEdit(state->kit.pad(pad).layers().front().id(), edit);
  }
  adopt(state);
  auto& mixer = openMixer();
  const auto before = undoSteps();
  mixer.resetAllButton().triggerClick();
  // The result of the wait is ignored because the next line checks the same text and prints the
  // actual one on failure.
  pumpUntil([&] { return workspace->statusText() == "Mixer gains are unchanged."; }, 2000);
  EXPECT_EQ(workspace->statusText(), "Mixer gains are unchanged.");
  EXPECT_EQ(undoSteps(), before);
  EXPECT_TRUE(workspace->session().state()->kit.pad(0).layers().front().edit().normalized);
}

TEST_F(MixerOperationsTest, ADeviceRestartMakesTheNextOperationStale) {
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}}));
  auto& mixer = openMixer();
  const auto before = undoSteps();
  // The same device stops and starts again after the Mixer captured its state. The refusal is
  // checked without pumping, so it has to come from within setValue itself.
  workspace->engineAudio().audioDeviceStopped();
  workspace->engineAudio().audioDeviceAboutToStart(device.get());
  mixer.mixerChannels()[0]->fader().setValue(-3.0, juce::sendNotificationSync);
  EXPECT_TRUE(mixer.errorPopup().shownDetails().contains("changed")) << mixer.errorPopup().shownDetails();
  EXPECT_FALSE(mixer.resetAllButton().isEnabled());
  EXPECT_TRUE(mixer.closeButton().isEnabled());
  // Gives a commit that was wrongly started time to land before the undo count is compared.
  pumpUntil([this] { return idle(); });
  EXPECT_EQ(undoSteps(), before);
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

// The Mixer opened over a trim typed into the Edit view's focused field and
// not yet applied.
class MixerOverTypedEditTest : public MixerOperationsTest {
protected:
  juce::TextEditor& typeTrim(const juce::String& text) {
    return typeIntoEditField(*workspace, prototype::TrimStart, text);
  }
  prototype::EditView& view() { return editViewOf(*workspace); }
};

TEST_F(MixerOverTypedEditTest, TheMixerHoldsTheTypedEditAndItsFadersCommit) {
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}, {34, {}}}));
  auto& field = typeTrim("250");
  ASSERT_TRUE(field.hasKeyboardFocus(false));
  auto& mixer = openMixer();
  EXPECT_TRUE(view().editingSuspended);
  // A condition that never holds makes the loop run its full time, so a delayed apply of the typed
  // trim would have happened by now.
  pumpUntil([] { return false; }, 300);
  // The view applied nothing of its own meanwhile.
  EXPECT_TRUE(idle());
  EXPECT_EQ(workspace->session().state()->kit.pad(0).layers().front().edit().trimStart, 0u);

  const auto before = undoSteps();
  // The fader belongs to pad 35 while the typed trim belongs to pad 1: the commit must go through
  // without taking or dropping that text.
  mixer.mixerChannels()[1]->fader().setValue(-6.0, juce::sendNotificationSync);
  ASSERT_TRUE(pumpUntil([&] { return undoSteps() == before + 1 && idle(); }, 20000)) << mixer.statusLine().getText();
  EXPECT_EQ(workspace->session().state()->kit.pad(34).layers().front().edit().gain, -6000);
  EXPECT_FALSE(mixer.statusLine().getText().contains("Reopen the Mixer"));

  mixer.closeButton().triggerClick();
  ASSERT_TRUE(pumpUntil([this] { return workspace->mixerWindow() == nullptr; }, 2000));
  EXPECT_FALSE(view().editingSuspended);
  EXPECT_EQ(field.getText(), "250");
}

TEST_F(MixerOverTypedEditTest, AnEntryThatDoesNotParseKeepsTheMixerShut) {
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}, {34, {}}}));
  typeTrim("abc");
  workspace->chooseKitLoudnessMatch();
  EXPECT_EQ(workspace->mixerWindow(), nullptr);
  EXPECT_EQ(workspace->lastErrorText(), "Could not open Mixer: The pending sample edit is invalid. Correct it in Edit "
                                        "before opening the Mixer.");
  // A refused opening must not leave the Edit view suspended, or the invalid entry could not be
  // corrected there.
  EXPECT_FALSE(view().editingSuspended);
}

} // namespace
} // namespace sorvane::test
