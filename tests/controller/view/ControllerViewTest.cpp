/*
 * Drives the controller page by handing it MIDI messages from a second thread and calling its
 * timer callback by hand. The tests follow notes into pads and controller signals into actions,
 * then check the status text, the visible controls, the saved profile file and the painted
 * picture. Pages come from the fixture, which points them at a file in a temporary folder, so a
 * second page made in the same test can read what the first one saved. The hosted variant takes
 * its MIDI from the DAW and leaves saving to the project.
 */
#include "controller/view/ControllerView.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ErrorPopup.h"
#include "controller/ControllerProfileFile.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace sorvane::prototype {
namespace {

using domain::ControllerAction;

// GoogleTest builds a new fixture for each test, so each starts with its own folder and no saved
// profile.
class ControllerViewTest : public test::GuiTest {
protected:
  // Gives tests the same path the page uses, so they can damage, delete or read the file without
  // going through the page.
  juce::File file() const { return juce::File((folder / "controller-profiles-v1.json").string()); }

  // The page is sized here because it is not inside a parent that would lay it out, and tests read
  // bounds and paint it.
  std::unique_ptr<ControllerView> makeView(bool hosted = false) {
    auto view = std::make_unique<ControllerView>(
        file(), [] {}, nullptr, [] {}, nullptr, hosted);
    view->setSize(1060, 800);
    return view;
  }

  // A message from a thread standing in for the MIDI thread, then one tick.
  static void send(ControllerView& view, const juce::MidiMessage& message) {
    // Joining before the tick guarantees that the message has been handed over when the timer
    // callback looks for it, so tests need no waiting.
    std::thread midi([&] { view.handleIncomingMidiMessage(nullptr, message); });
    midi.join();
    view.timerCallback();
  }
  // The velocity must not be zero, since a MIDI note-on with velocity 0 counts as a note-off.
  static void note(ControllerView& view, int number, int channel = 1) {
    send(view, juce::MidiMessage::noteOn(channel, number, static_cast<juce::uint8>(100)));
  }
  static void controller(ControllerView& view, int number, int channel = 1) {
    send(view, juce::MidiMessage::controllerEvent(channel, number, 127));
  }
  // Widens the stored notes to unsigned, so tests can compare them with plain number lists.
  static std::vector<unsigned> notesOf(const ControllerView& view, std::size_t pad) {
    const auto& notes = view.activeProfile().padNotes(pad);
    return {notes.begin(), notes.end()};
  }

  // A test's local pages are destroyed before the fixture's members, so the folder outlasts them.
  test::TempFolder folder;
};

TEST_F(ControllerViewTest, LearnPadCommitsTheFirstNoteAndSaves) {
  auto view = makeView();
  // Bank 1, slot 4 is pad index 1 * 16 + 4 = 20. The page shows it as pad 21 because it counts
  // from 1.
  view->setMappedBank(1);
  view->selectSlot(4);
  // True learns just the selected pad, while false starts an Assign All run over as many pads as
  // the count box says.
  view->startPadLearning(true);
  EXPECT_EQ(view->statusText(), "Play a MIDI note for highlighted pad 21. The assignment saves automatically.");
  // The mapping is not live while a run is active and comes back once the note is committed.
  EXPECT_FALSE(view->isMappingLive());
  note(*view, 40);
  EXPECT_FALSE(view->isLearning());
  EXPECT_TRUE(view->isMappingLive());
  EXPECT_EQ(notesOf(*view, 20), std::vector<unsigned>{40});
  EXPECT_EQ(view->statusText(), "1 assignments committed in 0 s. Profile saved.");
  // Reading the file rather than the page proves that the commit was saved without a further step.
  // The file holds all three starting profiles, not only the edited one.
  const auto read = readControllerProfileFile(file());
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value().profiles.size(), 3u);
  EXPECT_EQ(read.value().profiles[0].padNotes(20), std::vector<std::uint8_t>{40});
}

TEST_F(ControllerViewTest, AssignAllRunsCommitAutomaticallyOrEarlyWithDone) {
  struct Case {
    int notesPlayed;
    bool pressDone;
    std::size_t learned;
  };
  // Four notes fill a run of four, which then commits by itself. Two notes leave it open, so the
  // second case needs Done.
  for (const auto& c : {Case{4, false, 4}, Case{2, true, 2}}) {
    // Without this the second page would load the first case's notes, and pad index 2 would hold
    // 62 where the test expects it to be empty.
    file().deleteFile();
    auto view = makeView();
    view->countBox.setSelectedId(4, juce::sendNotificationSync);
    EXPECT_EQ(view->assignAll.getButtonText(), "Assign All 4");
    view->startPadLearning(false);
    EXPECT_TRUE(view->done.isVisible());
    for (int i = 0; i < c.notesPlayed; ++i)
      note(*view, 60 + i);
    if (c.pressDone) {
      EXPECT_TRUE(view->isLearning());
      // The click is delivered through the message queue, so nothing happens until the messages
      // are pumped.
      view->done.triggerClick();
      test::pumpMessages(50);
    }
    EXPECT_FALSE(view->isLearning()) << c.notesPlayed;
    for (std::size_t pad = 0; pad < c.learned; ++pad)
      EXPECT_EQ(notesOf(*view, pad), std::vector<unsigned>{static_cast<unsigned>(60 + pad)});
    EXPECT_TRUE(notesOf(*view, c.learned).empty());
    // Searching backwards from position 0 can match only at the start of the text, which leaves
    // the number of seconds open.
    EXPECT_EQ(view->statusText().rfind(std::to_string(c.learned) + " assignments committed in ", 0), 0u);
  }
}

TEST_F(ControllerViewTest, ConflictsAreResolvedByKeysAndBlockEnter) {
  auto view = makeView();
  view->selectSlot(2);
  view->startPadLearning(true);
  note(*view, 50); // pad 3 holds 50
  view->selectSlot(3);
  view->startPadLearning(true);
  note(*view, 51); // pad 4 holds 51
  // The run of two starts at the bank's first pad, so pads 1 and 2 ask for the notes that pads 3
  // and 4 hold.
  view->countBox.setSelectedId(2, juce::sendNotificationSync);
  view->startPadLearning(false);
  note(*view, 50);
  EXPECT_EQ(view->statusText(), describeMidiNote(50) + " is already on pad 3. Choose R, S, A, or K.");
  // This button follows the rule for Swap: it is enabled because one pad holds the note, and two
  // owners would disable it.
  EXPECT_TRUE(view->conflictButtons[1].isEnabled());
  // Return is not handled while a conflict is open, so it cannot commit a run with an unanswered
  // question.
  EXPECT_FALSE(view->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
  EXPECT_TRUE(view->isLearning());
  EXPECT_TRUE(view->keyPressed(juce::KeyPress('s', 0, 's')));
  note(*view, 51);
  // Pad 2 takes 51 from pad 4 by swapping too.
  EXPECT_TRUE(view->keyPressed(juce::KeyPress('s', 0, 's')));
  // Resolving the second conflict fills the last pad of the run, so it commits without Done.
  EXPECT_FALSE(view->isLearning());
  EXPECT_EQ(notesOf(*view, 0), std::vector<unsigned>{50});
  EXPECT_EQ(notesOf(*view, 1), std::vector<unsigned>{51});
  // Pads 1 and 2 were empty before the swaps, so the former owners receive empty lists.
  EXPECT_TRUE(notesOf(*view, 2).empty());
  EXPECT_TRUE(notesOf(*view, 3).empty());
}

TEST_F(ControllerViewTest, SwapNeedsOneOwnerAndEscapeCancels) {
  auto view = makeView();
  // Leaves note 70 on both slot 5 and slot 6, which is the only way the later conflict can have
  // two owners.
  for (int slot : {5, 6}) {
    view->selectSlot(slot);
    view->startPadLearning(true);
    note(*view, 70);
    // Slot 5 commits at once because the note is free. Slot 6 meets a conflict, so learning is
    // still on and waits for a choice.
    if (view->isLearning())
      view->keyPressed(juce::KeyPress('a', 0, 'a')); // the second pad keeps an alias
  }
  ASSERT_EQ(notesOf(*view, 5), std::vector<unsigned>{70});
  ASSERT_EQ(notesOf(*view, 6), std::vector<unsigned>{70});
  view->selectSlot(0);
  view->startPadLearning(true);
  note(*view, 70);
  EXPECT_FALSE(view->conflictButtons[1].isEnabled());
  // The key counts as handled even though the swap is refused. The conflict stays open and the
  // status text says which choices remain.
  EXPECT_TRUE(view->keyPressed(juce::KeyPress('s', 0, 's')));
  EXPECT_EQ(view->statusText(), "Swap needs one existing owner. Choose Replace, Allow alias, or Skip.");
  EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
  EXPECT_FALSE(view->isLearning());
  EXPECT_EQ(view->statusText(), "Cancelled. The saved controller profile was not changed.");
  EXPECT_TRUE(notesOf(*view, 0).empty());
}

TEST_F(ControllerViewTest, ActionLearningRefusesNotesForMarkersAndSignalsBoundElsewhere) {
  auto view = makeView();
  view->showAssignMode(true);
  view->selectAction(ControllerAction::moveStart);
  view->learnSelectedAction();
  // Move Start needs a control with a range, so a note is turned down and learning goes on until a
  // controller message arrives.
  note(*view, 30);
  EXPECT_EQ(view->statusText(), "Turn a MIDI CC knob or move a slider for Move Start.");
  EXPECT_TRUE(view->isActionLearning());
  controller(*view, 20);
  EXPECT_FALSE(view->isActionLearning());
  EXPECT_EQ(view->activeProfile().actionBinding(ControllerAction::moveStart),
            (domain::ControllerActionBinding{1, 1, 20, true}));
  EXPECT_EQ(view->statusText(), "Feature assignment saved.");

  view->selectAction(ControllerAction::previousBank);
  view->learnSelectedAction();
  controller(*view, 64);
  view->selectAction(ControllerAction::nextBank);
  view->learnSelectedAction();
  // Controller 64 already belongs to Previous bank. The signal is refused rather than moved, and
  // learning stays on so that another can be sent.
  controller(*view, 64);
  EXPECT_EQ(view->statusText(),
            "Already assigned to Previous bank. Clear that assignment first, or send another signal.");
  EXPECT_EQ(view->midiAssignment.getText(), "Already assigned");
  EXPECT_TRUE(view->isActionLearning());
  EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
  EXPECT_EQ(view->statusText(), "Cancelled. Feature assignments were not changed.");
}

TEST_F(ControllerViewTest, StaleNotesAndHidingThePageNeverLearn) {
  auto view = makeView();
  // This note is handed over before learning starts and no tick follows, so it is still waiting
  // when the run begins. It must not be taken as the answer to the prompt.
  std::thread midi([&] {
    view->handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 45, static_cast<juce::uint8>(100)));
  });
  midi.join();
  view->startPadLearning(true);
  view->timerCallback();
  EXPECT_TRUE(view->isLearning());
  EXPECT_TRUE(notesOf(*view, 0).empty());
  // Pads learn notes only, so a controller message neither assigns anything nor ends the run.
  controller(*view, 7);
  EXPECT_TRUE(view->isLearning());
  // A JUCE component starts out invisible, so the page has to be shown first for hiding it to be a
  // change it can react to.
  view->setVisible(true);
  view->setVisible(false);
  EXPECT_FALSE(view->isLearning());
  EXPECT_EQ(view->statusText(), "Cancelled. The saved controller profile was not changed.");
}

TEST_F(ControllerViewTest, HiddenWithoutAnInputThePageDoesNotTick) {
  auto devices = makeView();
  // The checks inside hold only when the page has no open input, which depends on the machine
  // running the test.
  if (!devices->hasOpenInput()) {
    EXPECT_FALSE(devices->isTimerRunning());
    devices->setVisible(true);
    EXPECT_TRUE(devices->isTimerRunning());
    devices->setVisible(false);
    EXPECT_FALSE(devices->isTimerRunning());
  }
  // The host's MIDI reaches the page only through its timer.
  auto hosted = makeView(true);
  // A hosted page ticks before it is ever shown and goes on after it is hidden.
  EXPECT_TRUE(hosted->isTimerRunning());
  hosted->setVisible(true);
  hosted->setVisible(false);
  EXPECT_TRUE(hosted->isTimerRunning());
}

TEST_F(ControllerViewTest, ProfilesStartWithThreeButtonsAndRenameShowsTheName) {
  auto view = makeView();
  EXPECT_EQ(view->statusText(), "No saved profile yet.");
  // Opening the page writes nothing; the file first appears when a profile is selected.
  EXPECT_FALSE(file().existsAsFile());
  EXPECT_EQ(view->profileButtons[0].getButtonText(), "1");
  EXPECT_EQ(view->profileButtons[2].getButtonText(), "3");
  // There are more buttons than starting profiles, and the spare ones stay hidden.
  EXPECT_FALSE(view->profileButtons[3].isVisible());
  // This argument counts from 1, so 2 selects the second profile, whose button has index 1.
  view->selectProfile(2);
  EXPECT_TRUE(file().existsAsFile());
  struct Case {
    const char* typed;
    const char* stored;
    const char* button;
  };
  // Spaces around a name are trimmed, and an empty name falls back to the numbered default. A
  // button adds the name after its number only when it differs from that default, so "Controller
  // 2" shows as "2".
  for (const auto& c : {Case{"Drums", "Drums", "2 | Drums"}, Case{"  Keys  ", "Keys", "2 | Keys"},
                        Case{"", "Controller 2", "2"}, Case{"Controller 2", "Controller 2", "2"}}) {
    // The text is set without a notification, so the explicit commit on the next line is what
    // stores the name.
    view->profileName.setText(c.typed, juce::dontSendNotification);
    view->commitProfileName();
    EXPECT_EQ(view->activeProfile().name(), c.stored) << c.typed;
    EXPECT_EQ(view->profileButtons[1].getButtonText(), juce::String(c.button)) << c.typed;
  }
  view->profileName.setText("Drums", juce::dontSendNotification);
  view->commitProfileName();
  // A new page over the same file shows that both the name and the selected profile were saved.
  auto reopened = makeView();
  EXPECT_EQ(reopened->statusText(), "Saved controller profiles loaded.");
  EXPECT_EQ(reopened->activeProfile().name(), "Drums");
  EXPECT_TRUE(reopened->profileButtons[1].getToggleState());
}

TEST_F(ControllerViewTest, AnUnreadableFileIsNeverOverwritten) {
  file().replaceWithText("{ not json");
  auto view = makeView();
  EXPECT_NE(view->statusText().find("Saved profiles could not be read; changes stay in memory."), std::string::npos);
  // Creating a profile normally saves at once. After a failed read the new profile exists in
  // memory only, and the damaged file keeps its text.
  view->createProfile();
  EXPECT_NE(view->statusText().find("New profile created, but it could not be saved."), std::string::npos);
  EXPECT_EQ(file().loadFileAsString(), "{ not json");
  // The profile label names the file the blocked store keeps.
  const auto details = view->profileLabel.getTooltip();
  EXPECT_TRUE(details.contains("\n" + file().getFullPathName() + "\n")) << details;
  EXPECT_TRUE(details.endsWith(juce::String(view->statusText()))) << details;
}

// The error card over the page's window: once for a blocked store, again for
// every message that asks for attention, never for the others.
TEST_F(ControllerViewTest, ABlockedStoreAndEveryAttentionMessageOpenTheErrorCard) {
  file().replaceWithText("{ not json");
  auto view = makeView();
  // JUCE counts a component as showing only when it is visible and belongs to a window, so the
  // page gets both before the card is awaited.
  view->addToDesktop(0);
  view->setVisible(true);
  // Searches the page's children on each call, because a card may have been opened or dismissed
  // since the last one. Null means that no card is visible.
  const auto card = [&view]() -> ui::ErrorPopup* {
    for (auto* child : view->getChildren())
      if (auto* popup = dynamic_cast<ui::ErrorPopup*>(child); popup != nullptr && popup->isVisible())
        return popup;
    return nullptr;
  };
  // The first card appears through the message loop, so the test pumps until it is both visible
  // and modal.
  ASSERT_TRUE(test::pumpMessagesUntil([&] { return card() != nullptr && card()->isCurrentlyModal(false); }));
  EXPECT_EQ(card()->titleText().getText(), "Controller needs your attention");
  const auto details = card()->shownDetails();
  EXPECT_TRUE(details.contains("\n" + file().getFullPathName() + "\n")) << details;
  EXPECT_TRUE(details.endsWith("Saved profiles could not be read; changes stay in memory.")) << details;
  card()->dismiss(false);

  // A learning prompt and a cancellation change the status text but must not bring the card back.
  view->startPadLearning(true);
  EXPECT_NE(view->statusText().find("Play a MIDI note for highlighted pad 1."), std::string::npos);
  EXPECT_EQ(card(), nullptr);
  view->cancelLearning();
  EXPECT_EQ(card(), nullptr);

  // This failure opens the card during the call, so nothing is pumped before looking for it.
  view->createProfile();
  ASSERT_NE(card(), nullptr);
  EXPECT_TRUE(card()->shownDetails().endsWith("New profile created, but it could not be saved."));
  card()->dismiss(false);
  view->removeFromDesktop();
}

TEST_F(ControllerViewTest, TheSixtyFifthProfileIsRefusedAndResetRestoresThree) {
  auto view = makeView();
  // The page starts with three profiles, so 61 new ones bring it to the limit of 64.
  while (view->savedProfiles().size() < 64)
    view->createProfile();
  EXPECT_EQ(view->statusText(), "New empty profile created and saved.");
  EXPECT_EQ(view->profileLabel.getTooltip(), "");
  EXPECT_EQ(view->activeProfile().name(), "Controller 64");
  view->createProfile();
  EXPECT_EQ(view->statusText(), "The profile collection is full (64 profiles).");
  // A message that needs attention is also kept in the label's tooltip, which is empty while all
  // is well.
  EXPECT_EQ(view->profileLabel.getTooltip(), "The profile collection is full (64 profiles).");
  EXPECT_EQ(view->savedProfiles().size(), 64u);
  juce::PopupMenu menu;
  view->buildProfileMenu(menu);
  int items = 0;
  // Item ids from 1 to 999 are profile numbers. The menu lists only profiles without a button, so
  // with n buttons shown its rows run from n + 1 to 64.
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    if (it.getItem().itemID > 0 && it.getItem().itemID < 1000) {
      EXPECT_GT(it.getItem().itemID, view->profileButtonsShown());
      ++items;
    }
  EXPECT_EQ(items, 64 - view->profileButtonsShown());
  view->resetProfileMappings();
  EXPECT_EQ(view->statusText(), "Three empty controller presets restored and saved.");
  EXPECT_EQ(view->profileLabel.getTooltip(), "");
  ASSERT_EQ(view->savedProfiles().size(), 3u);
  EXPECT_EQ(view->savedProfiles()[2].name(), "Controller 3");
  // Resetting also moves the selection from the last profile back to the first, since the old one
  // no longer exists.
  EXPECT_EQ(view->selectedProfile(), 0u);

  // A hosted reset clears the pads of the project's own mapping, and the message leaves saving to
  // the project.
  auto host = makeView(true);
  host->selectSlot(1);
  host->startPadLearning(true);
  note(*host, 38);
  ASSERT_TRUE(host->activeProfile().hasPadNotes());
  host->resetProfileMappings();
  EXPECT_EQ(host->statusText(), "All controller assignments reset. Save the project to keep it.");
  EXPECT_FALSE(host->activeProfile().hasPadNotes());
  EXPECT_EQ(host->activeProfile().name(), "Controller 1");
}

TEST_F(ControllerViewTest, UseForAllBanksAndProjectRecallDuringLearning) {
  auto view = makeView();
  view->setMappedBank(2);
  view->startPadLearning(true);
  view->useForAllBanks.setToggleState(true, juce::dontSendNotification);
  // Changing the bank mapping is refused during a run, and the toggle is put back to match the
  // profile.
  view->applyUseForAllBanks();
  EXPECT_FALSE(view->useForAllBanks.getToggleState());
  EXPECT_FALSE(view->activeProfile().sharedBank());

  domain::ControllerProfile project("Stage", 2);
  project.setPadNotes(0, {36});
  // Recalling a project ends the active run, because the profile it was editing is replaced.
  view->recallProjectProfile(project);
  EXPECT_FALSE(view->isLearning());
  EXPECT_EQ(view->statusText(), "Project controller mapping recalled. Changes are saved with the project.");
  EXPECT_EQ(view->profileLabel.getText(), "Project profile");
  EXPECT_EQ(view->activeProfile().name(), "Stage");
  view->useForAllBanks.setToggleState(true, juce::dontSendNotification);
  // The same toggle takes effect now that no run is active.
  view->applyUseForAllBanks();
  EXPECT_EQ(view->activeProfile().sharedBank(), std::optional<std::uint8_t>(2));
  EXPECT_EQ(view->statusText(), "Bank mapping updated. Save the project to keep it.");
}

TEST_F(ControllerViewTest, ControlsFollowTheLearningState) {
  auto view = makeView(true); // host input is always a source
  // Each row brings a page into one state and lists which controls must then be visible. The state
  // text only labels failures.
  struct Row {
    const char* state;
    std::function<void(ControllerView&)> enter;
    bool learnPad, done, cancel, conflict, learnMidi, cards;
  };
  const Row rows[] = {
      {"idle pads", [](ControllerView&) {}, true, false, false, false, false, false},
      {"single pad", [](ControllerView& v) { v.startPadLearning(true); }, false, false, true, false, false, false},
      {"assign all", [](ControllerView& v) { v.startPadLearning(false); }, false, true, true, false, false, false},
      {"conflict",
       [](ControllerView& v) {
         // Slot 1 learns note 36 first. The Assign All run then starts at the bank's first pad, so
         // the same note meets an owner there.
         v.selectSlot(1);
         v.startPadLearning(true);
         note(v, 36);
         v.startPadLearning(false);
         note(v, 36);
       },
       false, true, true, true, false, false},
      {"actions idle", [](ControllerView& v) { v.showAssignMode(true); }, false, false, false, false, true, true},
      {"action learning",
       [](ControllerView& v) {
         v.showAssignMode(true);
         v.learnSelectedAction();
       },
       false, false, true, false, false, true},
  };
  for (const auto& row : rows) {
    // Every row gets a new page, so a run or mode left by the row before cannot affect it.
    view = makeView(true);
    row.enter(*view);
    EXPECT_EQ(view->learnPad.isVisible(), row.learnPad) << row.state;
    EXPECT_EQ(view->done.isVisible(), row.done) << row.state;
    EXPECT_EQ(view->cancel.isVisible(), row.cancel) << row.state;
    EXPECT_EQ(view->conflictButtons[0].isVisible(), row.conflict) << row.state;
    EXPECT_EQ(view->learnMidi.isVisible(), row.learnMidi) << row.state;
    EXPECT_EQ(view->actionViewport.isVisible(), row.cards) << row.state;
    EXPECT_FALSE(view->actionSelector.isVisible()) << row.state;
    // Done stays visible during a conflict but is disabled until a choice is made.
    if (row.conflict) {
      EXPECT_FALSE(view->done.isEnabled()) << row.state;
    }
  }
}

TEST_F(ControllerViewTest, WithoutInputTheGuidanceAsksForAController) {
  auto view = makeView();
  // The buttons need an input, but starting a run by a direct call does not, which is how the
  // tests can learn notes without a device.
  EXPECT_FALSE(view->learnPad.isEnabled());
  EXPECT_FALSE(view->assignAll.isEnabled());
  view->selectProfile(1);
  view->startPadLearning(true);
  note(*view, 36);
  view->setMappedBank(1);
  EXPECT_EQ(view->guidanceTitle.getText(), "Connect your controller");
  // A bank covers 16 notes and wraps at the top of the MIDI range: 12 notes from 116 to 127, then
  // 4 from 0 to 3. Bank index 5 is shown as Bank 6.
  EXPECT_EQ(defaultNoteRangeText(5), "116–127 and 0–3");
  auto fresh = makeView(true);
  fresh->setMappedBank(5);
  EXPECT_TRUE(fresh->guidanceBody.getText().contains(juce::String::fromUTF8("MIDI 116–127 and 0–3 plays Bank 6.")));
  // A pad without a learned note shows the default one and marks it as such.
  EXPECT_TRUE(fresh->pads[0].getButtonText().endsWith("(default)"));
}

// In a host the page names the DAW as its one input and offers no device.
TEST_F(ControllerViewTest, TheInputRowNamesTheDawInAHostAndTheDevicesOtherwise) {
  const struct {
    bool hosted;
    const char *label, *firstItem, *subtitle;
    bool refresh;
  } rows[] = {
      {true, "MIDI from DAW", "Route your controller to this instrument track",
       "Map the MIDI notes your DAW sends to Sorvane. Your DAW project saves the mapping.", false},
      {false, "MIDI input", "No MIDI input", "Map your pads and controls. Keep them together in a profile.", true},
  };
  for (const auto& row : rows) {
    auto view = makeView(row.hosted);
    EXPECT_EQ(view->inputLabel.getText(), row.label);
    EXPECT_EQ(view->inputBox.getItemText(0), row.firstItem);
    EXPECT_EQ(view->subtitle.getText(), row.subtitle);
    EXPECT_EQ(view->refreshButton.isVisible(), row.refresh);
    if (row.hosted) {
      // The single host entry is already selected, so there is nothing for the user to choose.
      EXPECT_EQ(view->inputBox.getNumItems(), 1);
      EXPECT_EQ(view->inputBox.getSelectedId(), 1);
      EXPECT_EQ(view->inputBox.getText(), row.firstItem);
    }
  }
}

TEST_F(ControllerViewTest, CommitTextCountsSecondsAndAssignments) {
  auto view = makeView();
  view->countBox.setSelectedId(12, juce::sendNotificationSync);
  view->startPadLearning(false);
  for (int i = 0; i < 12; ++i) {
    // Checked with three of twelve notes in. The pattern fixes the total and the layout but leaves
    // the learned count and the seconds open.
    if (i == 3) {
      const auto progress = view->progress.getText().toStdString();
      EXPECT_TRUE(std::regex_match(progress, std::regex(R"(\d+ / 12  \|  \d+ s)"))) << progress;
    }
    note(*view, 80 + i);
  }
  // The twelfth note ends the run by itself. The text expects 0 s, so all the notes have to go
  // through almost at once.
  EXPECT_EQ(view->statusText(), "12 assignments committed in 0 s. Profile saved.");
}

// Paints the page in its main states; a few pixels say the state is drawn.
TEST_F(ControllerViewTest, Snapshots) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light, ui::Appearance::Retro}) {
    // The appearance is shared by the whole interface, so it is set before the page is built and
    // painted.
    ui::setAppearance(appearance);
    const std::string suffix = test::appearanceName(appearance);
    auto view = makeView(true);
    view->selectSlot(5);
    auto image = test::paintComponent(*view);
    test::writeSnapshot(std::string("controller-pads-") + suffix, image);
    const auto selected = view->pads[5].getBounds().getCentre();
    const auto other = view->pads[9].getBounds().getCentre();
    // Samples one pixel just inside the top edge of each pad, where the selected pad must differ
    // from an unselected one.
    EXPECT_NE(image.getPixelAt(selected.x, view->pads[5].getY() + 1),
              image.getPixelAt(other.x, view->pads[9].getY() + 1));
    // Retro gets only the pad picture; the conflict, action and menu checks run for Dark and
    // Light.
    if (appearance == ui::Appearance::Retro)
      continue;

    view->startPadLearning(true);
    note(*view, 40);
    view->selectSlot(6);
    // Slot 5 already holds note 40, so playing it again for the first pad of the run raises a
    // conflict. The page is painted before any choice is made.
    view->startPadLearning(false);
    note(*view, 40);
    image = test::paintComponent(*view);
    test::writeSnapshot(std::string("controller-conflict-") + suffix, image);
    EXPECT_TRUE(view->conflictButtons[0].isVisible());
    // The pad in conflict (the run's first) gets the red-brown face.
    const auto conflictPad = view->pads[0].getBounds();
    const auto face = image.getPixelAt(conflictPad.getX() + 12, conflictPad.getCentreY());
    EXPECT_GT(face.getRed(), face.getBlue());
    // The run is ended first, so that the next picture shows the actions at rest.
    view->cancelLearning();

    view->showAssignMode(true);
    image = test::paintComponent(*view);
    test::writeSnapshot(std::string("controller-actions-") + suffix, image);
    const auto card = view->actionCards[1].getScreenBounds().getCentre() - view->getScreenPosition();
    juce::ignoreUnused(card);
    EXPECT_TRUE(view->actionViewport.isVisible());
    EXPECT_TRUE(view->midiAssignment.isVisible());

    juce::PopupMenu menu;
    view->buildProfileMenu(menu);
    int items = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
      items += it.getItem().itemID == 1000 ? 1 : 0;
    // Id 1000 lies outside the range used for profiles and has to appear exactly once.
    EXPECT_EQ(items, 1);
  }
}

// The "More" menu's rows as the menu draws them, and the reset question.
TEST_F(ControllerViewTest, SnapshotsOfTheProfileMenuAndTheResetDialog) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    const std::string suffix = test::appearanceName(appearance);
    // The previous pass saved ten profiles to this file. Deleting it makes each pass start from
    // three, so seven more give ten again.
    file().deleteFile();
    auto view = makeView();
    for (int i = 0; i < 7; ++i)
      view->createProfile();
    ASSERT_EQ(view->savedProfiles().size(), 10u);
    // Lays the buttons out again for ten profiles, before the test asks how many of them fit.
    view->resized();
    ASSERT_LT(view->profileButtonsShown(), 10);
    EXPECT_TRUE(view->moreButton.getToggleState()) << "the selected tenth profile has no button";
    EXPECT_EQ(view->moreButton.getTooltip(), "10 | Controller 10");

    juce::PopupMenu menu;
    view->buildProfileMenu(menu);
    // The menu owns these components, so the pointers are good only while it exists.
    std::vector<juce::PopupMenu::CustomComponent*> rows;
    // Items without a component of their own are skipped, which leaves one row for each profile
    // that has no button.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
      if (auto* row = it.getItem().customComponent.get())
        rows.push_back(row);
    ASSERT_EQ(static_cast<int>(rows.size()), 10 - view->profileButtonsShown());
    int width = 0, height = 0;
    // The picture is as wide as the widest row and as high as all of them together; with three
    // rows of 26 it is 78 pixels high.
    for (auto* row : rows) {
      int w = 0, h = 0;
      row->getIdealSize(w, h);
      EXPECT_EQ(h, 26);
      EXPECT_GE(w, 240);
      width = std::max(width, w);
      height += h;
    }
    juce::Image image(juce::Image::ARGB, width, height, true);
    {
      juce::Graphics g(image);
      g.fillAll(ui::currentAppearanceColour(juce::Colour(0xff1d212a)));
      int y = 0;
      for (auto* row : rows) {
        row->setBounds(0, 0, width, 26);
        // Moving the origin adds to the current offset. Restoring the state after each row keeps
        // the offsets from piling up, so y can count from the top of the picture.
        juce::Graphics::ScopedSaveState state(g);
        g.setOrigin(0, y);
        row->paintEntireComponent(g, true);
        y += 26;
      }
    }
    test::writeSnapshot("controller-profile-menu-" + suffix, image);
    // The last row is the selected profile: its accent bar at the left.
    EXPECT_TRUE(
        test::near(image.getPixelAt(2, height - 13), ui::currentAppearanceColour(juce::Colour(0xfff0a83a)), 12));
    // Height 13 is the middle of the first row, which is not selected. The menu needs at least two
    // rows here, or both checks would read the same pixel.
    EXPECT_FALSE(test::near(image.getPixelAt(2, 13), ui::currentAppearanceColour(juce::Colour(0xfff0a83a)), 12));

    view->confirmResetProfileMappings();
    // The page does not hand out its dialog, so the test takes whichever component is modal now.
    auto* dialog = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE(dialog, nullptr);
    image = test::paintComponent(*dialog);
    test::writeSnapshot("controller-reset-dialog-" + suffix, image);
    EXPECT_GT(image.getWidth(), 200);
    // Result 0 stands for Cancel. The answer comes back through the message loop, so the test
    // pumps before it counts the profiles.
    dialog->exitModalState(0);
    test::pumpMessages(50);
    EXPECT_EQ(view->savedProfiles().size(), 10u) << "Cancel keeps every profile";
  }
}

} // namespace
} // namespace sorvane::prototype
