/*
 * Pins the rules of the controller profile model: name and schema version, the notes of 128 pads,
 * the optional shared bank, and the signals bound to actions. Setters that refuse a value must
 * leave the earlier one in place, so several tests read the state back after a throw. Where a call
 * breaks two rules, the expected message fixes which is checked first. The steps within a test
 * build on one profile, so their order matters.
 */
#include "kit/ControllerProfile.h"

#include "tests/support/ExpectThrow.h"

#include <gtest/gtest.h>

namespace sorvane::domain {
namespace {

using test::throwsExactly;

// The first member is the signal kind: 0 for a note, 1 for a CC. The last marks the binding as
// present.
ControllerActionBinding note(std::uint8_t channel, std::uint8_t number) {
  return {0, channel, number, true};
}
ControllerActionBinding cc(std::uint8_t channel, std::uint8_t number) {
  return {1, channel, number, true};
}

TEST(ControllerProfile, ConstructionAndRename) {
  // The schema version 0 is invalid too, so this also shows that the name is checked first.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([] { ControllerProfile("", 0); },
                                                   "Controller profile name must not be empty"));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([] { ControllerProfile("Pads", 0); },
                                                   "Controller profile schema version must be positive"));
  // Version 1 is raised to the current 2, while a later version such as 7 is kept as given.
  EXPECT_EQ(ControllerProfile("Pads", 1).schemaVersion(), 2u);
  EXPECT_EQ(ControllerProfile("Pads", 2).schemaVersion(), 2u);
  EXPECT_EQ(ControllerProfile("Pads", 7).schemaVersion(), 7u);

  ControllerProfile profile("Pads", 2);
  EXPECT_FALSE(profile.hasPadNotes());
  EXPECT_FALSE(profile.hasActionBindings());
  EXPECT_FALSE(profile.sharedBank());
  EXPECT_TRUE(
      throwsExactly<std::invalid_argument>([&] { profile.rename(""); }, "Controller profile name must not be empty"));
  // The refused rename must not have emptied the name.
  EXPECT_EQ(profile.name(), "Pads");
  profile.rename("Keys");
  EXPECT_EQ(profile.name(), "Keys");
}

TEST(ControllerProfile, PadNotesAreSortedUniqueAndChecked) {
  ControllerProfile profile("Pads", 2);
  // The notes are sorted and the repeated 64 is stored once.
  profile.setPadNotes(5, {64, 60, 64, 62});
  EXPECT_EQ(profile.padNotes(5), (std::vector<std::uint8_t>{60, 62, 64}));
  EXPECT_TRUE(profile.hasPadNotes());
  EXPECT_TRUE(throwsExactly<std::out_of_range>(
      [&] {
        // Note 1 is valid, but one bad note refuses the whole list, and the pad keeps its three
        // earlier notes.
        profile.setPadNotes(5, {1, 128});
      },
      "MIDI note must be in [0, 127]"));
  EXPECT_EQ(profile.padNotes(5), (std::vector<std::uint8_t>{60, 62, 64}));

  const char* padIndex = "Controller profile pad index must be in [0, 127]";
  // Note 200 is out of range as well; the pad index is checked before the notes. The removal of
  // note 300 from pad 128 below shows the same order.
  EXPECT_TRUE(throwsExactly<std::out_of_range>([&] { profile.setPadNotes(128, {200}); }, padIndex));
  EXPECT_TRUE(throwsExactly<std::out_of_range>([&] { profile.padNotes(128); }, padIndex));
  EXPECT_TRUE(throwsExactly<std::out_of_range>([&] { profile.clearPadNotes(128); }, padIndex));
  EXPECT_TRUE(throwsExactly<std::out_of_range>([&] { profile.removePadNote(128, 300); }, padIndex));
  // The first index is valid, so this fails on the second one.
  EXPECT_TRUE(throwsExactly<std::out_of_range>([&] { profile.swapPadNotes(0, 128); }, padIndex));
  EXPECT_TRUE(
      throwsExactly<std::out_of_range>([&] { profile.removePadNote(5, 128); }, "MIDI note must be in [0, 127]"));
  EXPECT_TRUE(throwsExactly<std::out_of_range>([&] { profile.padsForNote(128); }, "MIDI note must be in [0, 127]"));

  profile.setPadNotes(127, {62});
  // Both pads hold 62, since a note may belong to several pads. They are listed in ascending index
  // order.
  EXPECT_EQ(profile.padsForNote(62), (std::vector<std::size_t>{5, 127}));
  EXPECT_TRUE(profile.removePadNote(5, 62));
  // The note has just been removed, so the result reports that nothing changed.
  EXPECT_FALSE(profile.removePadNote(5, 62));
  // Pad 0 is empty, so the swap moves 60 and 64 there and leaves pad 5 empty.
  profile.swapPadNotes(5, 0);
  EXPECT_TRUE(profile.padNotes(5).empty());
  EXPECT_EQ(profile.padNotes(0), (std::vector<std::uint8_t>{60, 64}));
  profile.clearPadNotes(0);
  profile.clearPadNotes(127);
  EXPECT_FALSE(profile.hasPadNotes());
}

TEST(ControllerProfile, SharedBank) {
  ControllerProfile profile("Pads", 2);
  profile.setSharedBank(7u);
  EXPECT_EQ(profile.sharedBank(), 7);
  EXPECT_TRUE(
      throwsExactly<std::out_of_range>([&] { profile.setSharedBank(8u); }, "Shared controller bank must be in [0, 7]"));
  // The refused bank 8 leaves bank 7 in place. Clearing takes nullopt, because 0 is a real bank.
  EXPECT_EQ(profile.sharedBank(), 7);
  profile.setSharedBank(std::nullopt);
  EXPECT_FALSE(profile.sharedBank());
}

TEST(ControllerProfile, BindingRules) {
  ControllerProfile profile("Pads", 2);
  const char* signal = "Action requires a note or CC 0-119 on MIDI channel 1-16";
  const char* move = "Move Start and Move End require a MIDI CC knob or slider";
  const char* taken = "This MIDI signal is already assigned to another action";

  // This binding occupies note 60 on channel 1 for the steps below. A signal is the combination of
  // kind, channel and number, and two actions can't share one.
  profile.bindAction(ControllerAction::stopAllSounds, note(1, 60));
  EXPECT_TRUE(profile.hasActionBindings());
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { profile.bindAction(ControllerAction::showPlay, note(1, 60)); },
                                                   taken));
  EXPECT_NO_THROW(profile.bindAction(ControllerAction::stopAllSounds, note(1, 60))); // again, same action
  EXPECT_NO_THROW(profile.bindAction(ControllerAction::showPlay, cc(1, 60)));        // another kind
  // An empty binding unassigns the action and frees its signal, which is why showEdit can take
  // note 60 next.
  profile.bindAction(ControllerAction::stopAllSounds, {});
  EXPECT_NO_THROW(profile.bindAction(ControllerAction::showEdit, note(1, 60)));

  struct Case {
    ControllerAction action;
    ControllerActionBinding binding;
    const char* message;
  };
  // The move actions check the kind first: kind 2 with channel 0 breaks several rules but gets the
  // move message, while CC 120 passes the kind check and fails on its number. Channels 0 and 17
  // lie just outside 1 to 16. Notes go up to 127 but CCs stop at 119.
  const Case cases[] = {
      {ControllerAction::moveStart, note(1, 1), move},       {ControllerAction::moveEndFast, {2, 0, 0, true}, move},
      {ControllerAction::moveStart, cc(16, 120), signal},    {ControllerAction::moveEnd, cc(0, 1), signal},
      {ControllerAction::nextBank, {2, 1, 1, true}, signal}, {ControllerAction::nextBank, note(17, 1), signal},
      {ControllerAction::nextBank, note(1, 128), signal},    {ControllerAction::bank8, cc(1, 120), signal},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { profile.bindAction(c.action, c.binding); }, c.message))
        << int(c.action);
  // The highest accepted values: channel 16 with CC 119, and channel 16 with note 127.
  EXPECT_NO_THROW(profile.bindAction(ControllerAction::moveStart, cc(16, 119)));
  EXPECT_NO_THROW(profile.bindAction(ControllerAction::bank1, note(16, 127)));
  EXPECT_EQ(profile.actionBinding(ControllerAction::moveStart), cc(16, 119));
  // An absent binding is stored as given, without checks.
  profile.bindAction(ControllerAction::moveStart, {9, 99, 200, false});
  EXPECT_FALSE(profile.actionBinding(ControllerAction::moveStart).present);

  // Actions are numbered 0 to 17, so 18 is the first value past the end. The binding itself is
  // valid, which leaves the action as the cause.
  EXPECT_TRUE(throwsExactly<std::out_of_range>(
      [&] { profile.bindAction(static_cast<ControllerAction>(18), note(1, 1)); }, "Invalid controller action"));
  EXPECT_THROW(profile.actionBinding(static_cast<ControllerAction>(18)), std::out_of_range);
}

TEST(ControllerProfile, LabelsAndNoteNames) {
  EXPECT_EQ(controllerActionLabel(0), "Previous bank");
  EXPECT_EQ(controllerActionLabel(2), "Bank 1");
  EXPECT_EQ(controllerActionLabel(9), "Bank 8");
  EXPECT_EQ(controllerActionLabel(10), "Stop all sounds");
  EXPECT_EQ(controllerActionLabel(13), "Show Browse");
  EXPECT_EQ(controllerActionLabel(16), "Move Start (fast)");
  EXPECT_EQ(controllerActionLabel(17), "Move End (fast)");
  // An index past the last action gives an empty label instead of an exception.
  EXPECT_EQ(controllerActionLabel(18), "");

  EXPECT_EQ(midiNoteName(0), "C-1");
  EXPECT_EQ(midiNoteName(11), "B-1");
  // The octave is 60 / 12 - 1 = 4 and the remainder 0 is C. For 127 this gives 10 - 1 = 9 with
  // remainder 7, hence G9.
  EXPECT_EQ(midiNoteName(60), "C4");
  EXPECT_EQ(midiNoteName(61), "C#4");
  EXPECT_EQ(midiNoteName(127), "G9");
  // Out-of-range notes yield an empty optional here, whereas the profile's own methods throw.
  EXPECT_FALSE(midiNoteName(128));
  EXPECT_EQ(midiNoteFromIndex(127), 127);
  EXPECT_FALSE(midiNoteFromIndex(128));
}

} // namespace
} // namespace sorvane::domain
