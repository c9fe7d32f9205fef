/*
 * Checks how a session decides which pads the chosen, dropped or browsed files load onto, and when
 * it refuses them. A captured context and a list of files become a plan of target pads, first pad
 * and refusal text, and the plan is then handed to the start call with a context that must still
 * be current. Replacing or bouncing one pad's sound follows a similar path, with a choice that
 * remembers the kit it was opened on. Tests that need a load under way set the shared hold flag
 * first, so that the preparation cannot finish before the checks run.
 */
#include "tests/support/PadLoadFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/session/SessionFixture.h"

#include <functional>
#include <initializer_list>
#include <vector>

namespace sorvane::test {
namespace {

using Loads = prototype::workspace::SoundLoadPart;
using Pads = Loads::Pads;

// Differs from the default settings in gain alone, which is enough to count as an edit.
domain::SampleEditSettings quieter() {
  domain::SampleEditSettings edit;
  edit.gain = -6000;
  return edit;
}

class SoundLoadPartTest : public SessionTest {
protected:
  Loads& loads() { return session->soundLoads(); }
};

// Files take the selected pads in ascending order, and surplus pads are left out of the plan:
// three files for pads 3, 9, 20, 21 and 40 target 3, 9 and 20. Too many files refuse the whole
// choice instead of loading the first five.
TEST_F(SoundLoadPartTest, ChosenFilesGoOntoTheAskedPadsInTheirOrderAndNeverOutnumberThem) {
  startOutput();
  const auto five = padsOf({3, 9, 20, 21, 40});
  session->padSelection().assign(five, true);
  EXPECT_EQ(loads().chooserTargets(), five);

  struct Case {
    int fileCount;
    Pads targets;
    int firstPad;
    juce::String refusal;
  };
  const Case cases[] = {
      {0, {}, -1, {}}, // a cancelled chooser: nothing to load, nothing to say
      {1, five, 3, {}}, {3, padsOf({3, 9, 20}), 3, {}},
      {5, five, 3, {}}, {6, {}, -1, "Choose no more than 5 samples for the selected pads."},
  };
  for (const auto& c : cases) {
    // A new context for each case keeps staleness out of the result, so only the file count
    // decides it.
    const auto plan = loads().chosenFiles(loads().capture(), five, soundFiles(c.fileCount));
    EXPECT_EQ(plan.targets, c.targets) << c.fileCount;
    EXPECT_EQ(plan.firstPad, c.firstPad) << c.fileCount;
    EXPECT_EQ(plan.refusal, c.refusal) << c.fileCount;
  }

  // Out of the selection mode the chooser loads onto the current pad alone.
  session->padSelection().assign({}, false);
  // The current pad is moved to 7 so that the target can't be mistaken for a leftover of the
  // earlier selection.
  session->setCurrentPad(7);
  EXPECT_EQ(loads().chooserTargets(), padsOf({7}));
  EXPECT_EQ(loads().chosenFiles(loads().capture(), padsOf({7}), soundFiles(2)).refusal,
            "Choose no more than 1 sample for the selected pad.");
}

TEST_F(SoundLoadPartTest, AChoiceIsStaleOnceTheKitThePadsOrTheOutputMoved) {
  startOutput();
  const auto stale = juce::String("The kit, selected pads or audio output changed. Please choose the files again.");
  const auto pads = padsOf({1, 2});
  session->padSelection().assign(pads, true);
  auto context = loads().capture();
  EXPECT_TRUE(loads().isCurrent(context));

  // Other pads selected than the chooser was opened for.
  session->padSelection().assign(padsOf({1}), true);
  // The context doesn't cover the selection, so it stays current here. The refusal below comes
  // from comparing the pads passed in with those selected now.
  EXPECT_TRUE(loads().isCurrent(context));
  EXPECT_EQ(loads().chosenFiles(context, pads, soundFiles(1)).refusal, stale);
  session->padSelection().assign(pads, true);

  // The current pad is part of the context and is compared by value: moving to 9 makes it stale,
  // and going back to 0 makes it current again.
  session->setCurrentPad(9);
  EXPECT_FALSE(loads().isCurrent(context));
  EXPECT_EQ(loads().chosenFiles(context, pads, soundFiles(1)).refusal, stale);
  session->setCurrentPad(0);
  EXPECT_TRUE(loads().isCurrent(context));

  startOutput(); // the device starts again
  EXPECT_FALSE(loads().isCurrent(context));
  EXPECT_EQ(loads().chosenFiles(context, pads, soundFiles(1)).refusal, stale);

  // The restarted output can't be put back as the pad was, so the next step needs a new capture to
  // show that the kit change alone makes it stale.
  context = loads().capture();
  adopt(stateWithSounds(*session->state(), {{4, {}}})); // another kit
  EXPECT_FALSE(loads().isCurrent(context));

  // A load under way makes every choice stale, the new one too.
  context = loads().capture();
  // Without the hold the load could finish before the busy state is checked.
  holdPreparations = true;
  ASSERT_TRUE(loads().start(context, soundFiles(1), {padsOf({4}), 4, {}}, false));
  EXPECT_TRUE(loads().busy());
  EXPECT_FALSE(loads().isCurrent(context));
  // A stale output refuses the load itself.
  session->undoHistory().undo();
  // The hold is lifted only after the session is idle, so the load has to end through the undo and
  // can't complete by itself in the meantime.
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  holdPreparations = false;
  startOutput();
  // This context was captured before the output started again, so the start returns false and
  // leaves no preparation in flight.
  EXPECT_FALSE(loads().start(context, soundFiles(1), {padsOf({4}), 4, {}}, false));
  EXPECT_FALSE(session->preparations().inFlight());
}

TEST_F(SoundLoadPartTest, DroppedFilesGoOntoConsecutivePadsThatTheyFit) {
  // Without an output nothing loads, once everything else would.
  EXPECT_EQ(loads().ontoPads(soundFiles(1), 0, false).refusal, Loads::unavailableOutputText);
  EXPECT_FALSE(loads().outputAvailable());
  startOutput();
  session->setCurrentPad(7);

  const auto noFit = juce::String("These sounds do not fit from this pad. Choose an earlier pad or fewer files.");
  struct Case {
    int fileCount;
    int start;
    Pads targets;
    int firstPad;
    juce::String refusal;
  };
  // Pads run from 0 to 127, and the last file must still land on one: three files from 125 end at
  // 127, while a fourth would need 128. No files give an empty plan without a refusal, and a start
  // of -1 stands for the current pad, 7 here.
  const Case cases[] = {
      {0, 0, {}, -1, {}},
      {3, 125, padsOf({125, 126, 127}), 125, {}},
      {4, 125, {}, -1, noFit},
      {1, 128, {}, -1, noFit},
      {2, -1, padsOf({7, 8}), 7, {}}, // from the current pad
  };
  for (const auto& c : cases) {
    const auto plan = loads().ontoPads(soundFiles(c.fileCount), c.start, false);
    EXPECT_EQ(plan.targets, c.targets) << c.fileCount << " from " << c.start;
    EXPECT_EQ(plan.firstPad, c.firstPad) << c.fileCount << " from " << c.start;
    EXPECT_EQ(plan.refusal, c.refusal) << c.fileCount << " from " << c.start;
  }

  // A choice open in the window, or a load under way, asks to finish first.
  const auto busy = juce::String("Finish the current operation before loading more sounds.");
  EXPECT_EQ(loads().ontoPads(soundFiles(1), 0, true).refusal, busy);
  holdPreparations = true;
  ASSERT_TRUE(loads().start(loads().capture(), soundFiles(1), loads().ontoPads(soundFiles(1), 0, false), false));
  // Four files from 125 wouldn't fit either, so getting this text shows that the busy check comes
  // before the fit check.
  EXPECT_EQ(loads().ontoPads(soundFiles(4), 125, false).refusal, busy);
}

TEST_F(SoundLoadPartTest, ABrowserFileLoadsOnlyWhileTheBrowserMay) {
  startOutput();
  const juce::File file("/music/sound1.wav");
  EXPECT_TRUE(loads().browserFile(file, 5, false).targets.none()); // off the Browse page

  heartbeat->browseActive = true;
  // Setting the flag isn't enough by itself; the message loop has to turn until the session
  // reports that the browsing conditions hold.
  ASSERT_TRUE(pumpUntil([this] { return session->browsing().conditionsHold(); }));
  session->setCurrentPad(12);
  const auto onto = loads().browserFile(file, 5, false);
  EXPECT_EQ(onto.targets, padsOf({5}));
  EXPECT_EQ(onto.firstPad, 5);
  // An explicit pad wins over the current one, and -1 falls back to the current pad, 12.
  EXPECT_EQ(loads().browserFile(file, -1, false).targets, padsOf({12}));
  // A pad past 127, an open choice and an empty file all give an empty plan with no text, unlike
  // dropped files, which are refused with a message.
  for (const auto& refused : {loads().browserFile(file, 128, false), loads().browserFile(file, 5, true),
                              loads().browserFile(juce::File(), 5, false)}) {
    EXPECT_TRUE(refused.targets.none());
    EXPECT_TRUE(refused.refusal.isEmpty());
  }
}

TEST_F(SoundLoadPartTest, ThePadsOwnEditsDecideWhetherTheKeepOrResetQuestionIsAsked) {
  startOutput();
  auto state = stateWithSounds(*session->state(), {{4, {}}, {5, {}}});
  // Only pad 5 gets an edit of its own; pad 4 keeps the default settings, and pad 6 stays without
  // a layer.
  state->kit.setLayerEdit(state->kit.pad(5).layers().front().id(), quieter());
  adopt(state);

  EXPECT_FALSE(loads().padHasOwnEdit(4, std::nullopt));
  EXPECT_TRUE(loads().padHasOwnEdit(5, std::nullopt));
  // The Edit view's settings stand in for the pad's own.
  EXPECT_TRUE(loads().padHasOwnEdit(4, quieter()));
  // Default settings passed in hide the edit stored on pad 5, so the answer follows what the Edit
  // view shows.
  EXPECT_FALSE(loads().padHasOwnEdit(5, domain::SampleEditSettings{}));
  EXPECT_FALSE(loads().padHasOwnEdit(6, quieter())); // no layers
  // Pads outside 0 to 127 answer false, even with edited settings passed in.
  EXPECT_FALSE(loads().padHasOwnEdit(128, quieter()));
  EXPECT_FALSE(loads().padHasOwnEdit(-1, quieter()));

  EXPECT_FALSE(loads().asksEdits(padsOf({4, 6})));
  // One edited pad among the targets is enough to ask, and the empty pad 6 has no influence.
  EXPECT_TRUE(loads().asksEdits(padsOf({4, 5, 6})));
  EXPECT_FALSE(loads().asksEdits({}));
}

TEST_F(SoundLoadPartTest, APadsReplacementOrBounceOpensOnItsSoundAndTakesAFileWhileTheKitStays) {
  using Kind = Loads::PadSoundChoice::Kind;
  TempFolder folder;
  // The contents aren't valid audio, as only the file names and their presence matter here.
  const auto kick = juce::File(juce::String(folder.write("kick.wav", std::string("not read")).string()));
  folder.write("kick edited.wav", std::string("taken"));
  auto state = stateWithSounds(*session->state(), {{4, {}}});
  state->samples[4]->file = kick;
  // Tries both kinds under the same conditions and checks that they agree, so each later call
  // covers replacement and bounce together.
  const auto opens = [this](bool choiceOpen = false) {
    const bool replacement = loads().padSoundChoice(Kind::replacement, quieter(), choiceOpen).has_value();
    EXPECT_EQ(loads().padSoundChoice(Kind::bounce, quieter(), choiceOpen).has_value(), replacement);
    return replacement;
  };

  startOutput();
  adopt(state);
  session->setCurrentPad(4);
  ASSERT_TRUE(opens());
  // Neither opens on an empty pad, while a choice or a question is open, or
  // without an output the kit is prepared for.
  session->setCurrentPad(5);
  EXPECT_FALSE(opens());
  session->setCurrentPad(4);
  EXPECT_FALSE(opens(true)) << "a choice open in the window";
  session->document().setConfirmationOpen(true);
  EXPECT_FALSE(opens());
  session->document().setConfirmationOpen(false);
  session->engineAudio().audioDeviceStopped();
  EXPECT_FALSE(opens());
  startOutput();

  const auto replacement = loads().padSoundChoice(Kind::replacement, quieter(), false);
  const auto bounce = loads().padSoundChoice(Kind::bounce, quieter(), false);
  ASSERT_TRUE(replacement && bounce);
  EXPECT_EQ(replacement->state, session->state());
  EXPECT_EQ(replacement->pad, 4);
  EXPECT_EQ(replacement->settings, quieter());
  EXPECT_EQ(loads().chooserStart(*replacement), kick);
  // The bounce suggests a new name beside the source. "kick edited.wav" was written above, so the
  // suggestion moves on to "kick edited2.wav".
  EXPECT_EQ(loads().chooserStart(*bounce), kick.getSiblingFile("kick edited2.wav"));

  const std::pair<Kind, juce::String> kinds[] = {
      {Kind::replacement, "The kit changed while choosing a sound. Please choose the replacement again."},
      {Kind::bounce, "The kit changed while choosing a bounce filename. Please choose again."},
  };
  // Neither change touches pad 4, the pad being chosen for: one adopts a kit with a sound on pad
  // 9, the other loads onto pad 20. The order matters, because the second leaves its load held for
  // the last check of the test.
  const std::pair<const char*, std::function<void()>> meanwhile[] = {
      {"another kit",
       [this] {
         adopt(stateWithSounds(*session->state(), {{9, {}}}));
       }},
      {"a load under way",
       [this] {
         holdPreparations = true;
         ASSERT_TRUE(
             loads().start(loads().capture(), soundFiles(1), loads().ontoPads(soundFiles(1), 20, false), false));
       }},
  };
  for (const auto& [name, change] : meanwhile) {
    // Both choices are opened afresh in each round and shown to apply before the change, so a
    // later refusal can only come from that change.
    std::vector<Loads::PadSoundChoice> choices;
    for (const auto& [kind, text] : kinds) {
      const auto choice = loads().padSoundChoice(kind, {}, false);
      ASSERT_TRUE(choice) << name;
      choices.push_back(*choice);
      EXPECT_TRUE(loads().stillApplies(choices.back())) << name;
      EXPECT_TRUE(loads().chosenFileRefusal(choices.back()).isEmpty()) << name;
    }
    change();
    for (std::size_t i = 0; i < choices.size(); ++i) {
      EXPECT_FALSE(loads().stillApplies(choices[i])) << name;
      // Choices were added in the order of the kinds, so the same index finds the matching text.
      EXPECT_EQ(loads().chosenFileRefusal(choices[i]), kinds[i].second) << name;
    }
  }
  EXPECT_FALSE(opens()) << "nor does another open while the load runs";
}

} // namespace
} // namespace sorvane::test
