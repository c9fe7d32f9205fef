/*
 * Checks clearing, bouncing and dragging pads on a real session, with a recording host in place of
 * the view. An action that asks the user something comes in two halves: one call captures the
 * question, and a later call takes the answer. For a clear or a bounce, the second half refuses
 * when the kit or the audio output changed in between. Accepted work finishes later, so a test
 * settles the session before it reads the pads or the undo label.
 */
#include "workspace/view/PadActions.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/view/menus/MenuSessionTest.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using prototype::PadActions;
using Pads = PadActions::Pads;

class PadActionsTest : public MenuSessionTest {
protected:
  void SetUp() override {
    // The base creates the session, which the actions are built on, so it goes first here and last
    // in TearDown.
    MenuSessionTest::SetUp();
    startOutput();
    actions = std::make_unique<PadActions>(*session, host);
  }
  void TearDown() override {
    actions.reset();
    MenuSessionTest::TearDown();
  }
  std::unique_ptr<PadActions> actions;
};

TEST_F(PadActionsTest, TheClearPromptNamesThePadsItClears) {
  struct Case {
    const char* name;
    // Pads the caller names outright. With nullopt the prompt takes the selection, or the current
    // pad when no selection is in force.
    std::optional<Pads> pads;
    Pads selection;
    juce::String title, message;
  };
  // Slots 0 to 15 together make up a whole bank, which the prompt names as Bank 1 rather than
  // counting 16 pads.
  Pads bank;
  for (int slot = 0; slot < 16; ++slot)
    bank.set(static_cast<std::size_t>(slot));
  const std::vector<Case> cases{
      {"the current pad",
       std::nullopt,
       {},
       "Clear pad?",
       "Remove the sounds and playback settings from this pad? You can undo this change."},
      {"the selection", std::nullopt, Pads(0b1011), "Clear 3 pads?",
       "Remove the sounds and playback settings from these 3 pads? You can undo this change."},
      {"the bank", bank, {}, "Clear Bank 1?", "You can undo this change."},
      {"pads given",
       Pads(0b110),
       {},
       "Clear 2 pads?",
       "Remove the sounds and playback settings from these 2 pads? You can undo this change."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument says whether a selection is in force. It is false for an empty set here,
    // so the first case falls back to the current pad.
    session->padSelection().assign(c.selection, c.selection.any());
    const auto prompt = actions->clearPrompt(c.pads);
    ASSERT_TRUE(prompt.has_value());
    EXPECT_EQ(prompt->title, c.title);
    EXPECT_EQ(prompt->message, c.message);
    // The button carries the title without its question mark, such as "Clear 3 pads" for the mask
    // 0b1011, which has pads 0, 1 and 3 set.
    EXPECT_EQ(prompt->button + "?", c.title);
    EXPECT_TRUE(session->document().isConfirmationOpen());
    EXPECT_FALSE(actions->clearPrompt(c.pads).has_value()) << "one prompt at a time";
    // Answer 2 cancels. It also closes the confirmation, without which the next case could not get
    // its prompt.
    actions->clearAnswered(*prompt, 2);
    EXPECT_FALSE(session->document().isConfirmationOpen());
    EXPECT_EQ(host.resumes.back(), true);
  }
  // A selection in force but empty does not fall back to the current pad: there is no prompt, and
  // no confirmation is left open.
  session->padSelection().assign({}, true);
  EXPECT_FALSE(actions->clearPrompt(std::nullopt).has_value()) << "an empty selection";
  EXPECT_FALSE(session->document().isConfirmationOpen());
}

TEST_F(PadActionsTest, ClearingTakesTheAnswerOnlyWhileTheKitIsAsItWas) {
  load({{0, {}}, {1, {}}});
  const auto stale = actions->clearPrompt(Pads(0b11));
  ASSERT_TRUE(stale.has_value());
  // The prompt is first cancelled, then answered again with 1, which means clear, after pad 2 was
  // loaded. The kit no longer matches the one captured, so the answer gives an error and pad 0
  // keeps its sound.
  actions->clearAnswered(*stale, 2);
  load({{2, {}}});
  actions->clearAnswered(*stale, 1);
  EXPECT_EQ(host.error, "The kit or audio output changed. Please choose Clear again.");
  EXPECT_TRUE(session->state()->padLoaded(0));

  const auto prompt = actions->clearPrompt(Pads(0b11));
  ASSERT_TRUE(prompt.has_value());
  actions->clearAnswered(*prompt, 1);
  ASSERT_TRUE(settle());
  EXPECT_FALSE(session->state()->padLoaded(0));
  EXPECT_FALSE(session->state()->padLoaded(1));
  EXPECT_TRUE(session->state()->padLoaded(2));
}

TEST_F(PadActionsTest, ASelectedBounceFolderIsSuggestedAndAStaleChoiceIsRefused) {
  const auto folder = actions->suggestedBounceFolder();
  EXPECT_TRUE(folder.getFileName().startsWith("Bounced pads")) << "an untitled project";
  EXPECT_FALSE(folder.exists());

  load({{0, {}}});
  // The same capture serves two answers. An empty file means the chooser was cancelled and gives
  // no error; the second answer comes after another load, so the capture is out of date and the
  // folder is not created.
  const auto capture = actions->selectedBounceCapture();
  actions->selectedBounceChosen({}, capture, Pads(1));
  EXPECT_THAT(host.resumes, testing::ElementsAre(false)) << "a cancelled chooser";
  EXPECT_TRUE(host.error.isEmpty());
  load({{1, {}}});
  actions->selectedBounceChosen(folder, capture, Pads(1));
  EXPECT_EQ(host.error, "The kit or audio output changed while choosing a bounce folder. Please choose again.");
  EXPECT_FALSE(folder.exists());

  session->engineAudio().audioDeviceStopped();
  EXPECT_FALSE(actions->mayChooseSelectedBounce()) << "no output";
}

// Stop all silences the pads but leaves the output as it was, so the Clear
// prompt and the bounce folder chooser answered after it still act; a
// restarted device is another output.
TEST_F(PadActionsTest, ClearAndBounceAnsweredAfterStopAllActAndAfterTheOutputRestartedAreRefused) {
  TempFolder temp;
  const juce::File folder(juce::String((temp / "bounced").string()));
  const Pads pads(0b11);
  load({{0, {}}, {1, {}}});
  ASSERT_TRUE(actions->mayChooseSelectedBounce());
  auto capture = actions->selectedBounceCapture();
  session->stopAllSounds({});
  // Held before the choice is made, so the bounce is still in flight when the status and the
  // preparations are read. It must be let go before settle() can succeed.
  holdPreparations = true;
  actions->selectedBounceChosen(folder, capture, pads);
  EXPECT_EQ(host.error, "");
  EXPECT_TRUE(session->preparations().inFlight());
  EXPECT_TRUE(reports.status.contains("bounce 2 selected pads"));
  holdPreparations = false;
  ASSERT_TRUE(settle());

  auto prompt = actions->clearPrompt(pads);
  ASSERT_TRUE(prompt.has_value());
  session->stopAllSounds({});
  actions->clearAnswered(*prompt, 1);
  ASSERT_TRUE(settle());
  EXPECT_EQ(host.error, "");
  EXPECT_FALSE(session->state()->padLoaded(0));
  EXPECT_FALSE(session->state()->padLoaded(1));

  // Both open on the old output: the chooser first, as a prompt holds it off.
  load({{0, {}}, {1, {}}});
  ASSERT_TRUE(actions->mayChooseSelectedBounce());
  capture = actions->selectedBounceCapture();
  prompt = actions->clearPrompt(pads);
  ASSERT_TRUE(prompt.has_value());
  // The old device is stopped before its replacement takes over the pointer. Both captures now
  // refer to an output that has gone, although the kit itself is unchanged.
  session->engineAudio().audioDeviceStopped();
  device = std::make_unique<FakeAudioDevice>(48000.0);
  session->engineAudio().audioDeviceAboutToStart(device.get());
  actions->clearAnswered(*prompt, 1);
  EXPECT_EQ(host.error, "The kit or audio output changed. Please choose Clear again.");
  // Cleared so that the next check can only see the error from the bounce.
  host.error.clear();
  actions->selectedBounceChosen(folder, capture, pads);
  EXPECT_EQ(host.error, "The kit or audio output changed while choosing a bounce folder. Please choose again.");
  EXPECT_FALSE(session->preparations().inFlight());
  EXPECT_TRUE(session->state()->padLoaded(0));
  EXPECT_TRUE(session->state()->padLoaded(1));
}

TEST_F(PadActionsTest, ADropMovesThePadOrAsksWhenTheDestinationHasItsOwnEdits) {
  domain::SampleEditSettings edit;
  edit.trimStart = 100;
  auto trimmed = stateWithSounds(*session->state(), {{2, {}}, {5, {}}});
  // Pad index 5 gets a trim of its own, which makes it a destination that must be asked about;
  // index 6 stays empty.
  trimmed->kit.setLayerEdit(trimmed->kit.pad(5).layers().front().id(), edit);
  adopt(trimmed);
  std::optional<domain::SampleEditSettings> settings;
  EXPECT_FALSE(actions->mayStartDrag(3, settings)) << "an empty pad";
  // The mask 0b1100 selects pads 2 and 3, so pad 2 may not be dragged alone even though it has a
  // sound.
  session->padSelection().assign(Pads(0b1100), true);
  EXPECT_FALSE(actions->mayStartDrag(2, settings)) << "several pads selected";
  session->padSelection().assign({}, false);
  ASSERT_TRUE(actions->mayStartDrag(2, settings));
  auto drag = session->padOperations().capturePadDrag(2, settings);

  host.resumes.clear();
  // dropped() returns true only when the user has to be asked. False means it is finished with the
  // drop: either there was nothing to do, as here, or the move has already been started.
  EXPECT_FALSE(actions->dropped(drag, 2, false)) << "onto its own pad";
  EXPECT_THAT(host.resumes, testing::ElementsAre(true));
  EXPECT_TRUE(actions->dropped(drag, 5, false)) << "the destination's trim would be lost";
  actions->transferAnswered(drag, 5, false, 0);
  EXPECT_TRUE(session->state()->padLoaded(2)) << "a dismissed question moves nothing";

  EXPECT_FALSE(actions->dropped(drag, 6, false));
  ASSERT_TRUE(settle());
  // Labels count pads from 1, so index 2 moving to index 6 reads as pad 3 to pad 7.
  EXPECT_EQ(lastLabel(), "move pad 3 to pad 7");
  EXPECT_FALSE(session->state()->padLoaded(2));

  // The sound now sits at index 6, so a new drag is captured from there. Answer 2 copies it and
  // resets the edits, which takes the destination's trim from 100 to 0.
  drag = session->padOperations().capturePadDrag(6, settings);
  ASSERT_TRUE(actions->dropped(drag, 5, true));
  actions->transferAnswered(drag, 5, true, 2);
  ASSERT_TRUE(settle());
  EXPECT_EQ(lastLabel(), "copy pad 7 to pad 6");
  EXPECT_EQ(session->state()->kit.pad(5).layers().front().edit().trimStart, 0u) << "its edits reset";
}

} // namespace
} // namespace sorvane::test
