/*
 * Drives the pad selection through scripted clicks, drags and key steps on a small made-up grid,
 * and compares the mode, the picks and the refresh answers with a table. A stroke begins on a pad,
 * then follows pointer positions that slotAt() turns into slots until it is ended. Further tests
 * check that the session's edits use the picks in the mode and the current pad outside it, and
 * that the control texts and enabled states follow from the selection.
 */
#include "tests/workspace/session/SessionFixture.h"

#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

namespace sorvane::test {
namespace {

using Selection = prototype::workspace::PadSelectionPart;
using Pads = Selection::Pads;

// A 4 x 4 grid of 50-pixel pads, 60 pixels apart, slot 0 at the top left;
// slot 5 is hidden.
constexpr int pitch = 60;
// With a pitch of 60 this leaves a 10-pixel gap after each pad, so a point at x = 55 lies between
// columns 0 and 1.
constexpr int side = 50;
int slotAt(Selection::Point at) {
  // The sign check cannot be dropped. In C++ -10 % 60 is -10, which is less than side, and -10 /
  // 60 is 0, so a point left of the grid would otherwise count as column 0.
  if (at.x < 0 || at.y < 0 || at.x % pitch >= side || at.y % pitch >= side)
    return -1;
  const int column = at.x / pitch;
  const int row = at.y / pitch;
  const int slot = row * 4 + column;
  // The column is tested by itself because the slot number alone can look valid: x = 265 with y =
  // 25 gives column 4 and slot 4, which is really the first pad of the next row.
  return column < 4 && row < 4 && slot != 5 ? slot : -1;
}
// The product is taken before the offset is added: slot 6 is column 2, row 1, so its centre is (2
// * 60 + 25, 1 * 60 + 25) = (145, 85).
Selection::Point centreOf(int slot) {
  return {slot % 4 * pitch + side / 2, slot / 4 * pitch + side / 2};
}

// Turning the mode on explicitly also latches it. A later request that is not explicit leaves the
// latch in place, and turning the mode off forgets the picks.
struct Mode {
  bool on;
  bool explicitly;
};
// Picks the 16 pads of a bank and latches the mode; when the mode is already on, however it was
// started, it ends it instead.
struct All {
  int bank;
};
// A selection click on `slot` of `bank`; `toggle` is the Ctrl-click.
struct Press {
  // Bank and slot combine as bank * 16 + slot, so slot 0 of bank 2 is pad 32.
  int bank;
  int slot;
  bool toggle;
};
// Carries only the end point of a pointer move. The pads between the last point and this one have
// to be found by the selection itself, through slotAt().
struct DragTo {
  Selection::Point point;
  int bank = 0;
};
// Ends the stroke but not the mode: the picks stay, and a following drag is refused.
struct Lift {};
// Sets one pick to a given value and does not toggle it. It is refused outside the mode and for
// pads such as -1 and 128.
struct Enter {
  int pad;
  bool selected;
};
// Picks the run between the current pad and this one and adds it to the existing picks. With pad
// 20 current, 17 and then 22 leave 17 to 22 picked.
struct Shift {
  int pad;
};
// Swaps the whole set and does not add to it, and only in the mode: pad 0, picked on entering, is
// gone after {41, 42} is painted.
struct Replace {
  Pads pads;
};
using Step = std::variant<Mode, All, Press, DragTo, Lift, Enter, Shift, Replace>;

Pads padsOf(std::initializer_list<int> pads) {
  Pads set;
  for (const int pad : pads)
    set.set(static_cast<std::size_t>(pad));
  return set;
}

class PadSelectionTest : public SessionTest {
protected:
  // Runs the steps with pad `current` current; returns whether each step
  // asked for a refresh, as "1" or "0".
  std::string run(int current, const std::vector<Step>& steps) {
    // The picks are not cleared here, so successive calls in one test build on each other.
    session->setCurrentPad(current);
    auto& selection = session->padSelection();
    std::string refreshed;
    for (const auto& step : steps) {
      // Steps whose answer is not read keep this value, so All, Press and Lift always write a 1.
      // Only the digits of the other steps say something about the selection.
      bool changed = true;
      if (const auto* mode = std::get_if<Mode>(&step))
        changed = selection.setMode(mode->on, mode->explicitly, session->selectedPad());
      else if (const auto* all = std::get_if<All>(&step))
        selection.toggleAll(all->bank);
      else if (const auto* press = std::get_if<Press>(&step))
        selection.beginStroke(press->bank * 16 + press->slot, press->toggle, session->selectedPad(),
                              centreOf(press->slot));
      else if (const auto* drag = std::get_if<DragTo>(&step))
        changed = selection.strokeTo(drag->point, drag->bank, slotAt);
      else if (std::holds_alternative<Lift>(step))
        selection.endStroke();
      else if (const auto* enter = std::get_if<Enter>(&step))
        changed = selection.set(enter->pad, enter->selected);
      else if (const auto* shift = std::get_if<Shift>(&step))
        changed = selection.pickRange(session->selectedPad(), shift->pad);
      else if (const auto* replace = std::get_if<Replace>(&step))
        changed = selection.replace(replace->pads);
      refreshed += changed ? '1' : '0';
    }
    return refreshed;
  }
};

TEST_F(PadSelectionTest, ClicksShiftsAndDragsPickTheExpectedPads) {
  struct Case {
    const char* name;
    int current;
    std::vector<Step> steps;
    bool active;
    bool latched;
    Pads picked;
    std::string refreshed;
  };
  // In the row drag the pointer jumps from (25, 25) to (205, 25), so pads 1 and 2 are picked only
  // if the path between is sampled. The first pad decides what a stroke does: after All{0}, a
  // Ctrl-click on pad 0 deselects it, and the drag down to slot 12 deselects 4, 8 and 12 as well.
  // For Select All in bank 3, shifting 128 set bits right by 112 leaves 16, and shifting those
  // left by 48 gives pads 48 to 63.
  const Case cases[] = {
      {"a Ctrl-click outside the mode keeps the current pad", 2, {Press{0, 7, true}}, true, false, padsOf({2, 7}), "1"},
      {"a plain selection click picks the clicked pad alone", 2, {Press{0, 7, false}}, true, false, padsOf({7}), "1"},
      {"a Ctrl-click on the current pad deselects it", 2, {Press{0, 2, true}}, true, false, {}, "1"},
      {"a Ctrl-click on a picked pad deselects it",
       0,
       {Press{0, 4, true}, Lift{}, Press{0, 4, true}},
       true,
       false,
       padsOf({0}),
       "111"},
      {"one fast drag across a row skips no pad",
       9,
       {Press{0, 0, false}, DragTo{centreOf(3)}},
       true,
       false,
       padsOf({0, 1, 2, 3}),
       "11"},
      {"a drag through the gaps picks nothing more",
       9,
       {Press{0, 0, false}, DragTo{{55, 25}}, DragTo{{55, 175}}},
       true,
       false,
       padsOf({0}),
       "111"},
      {"a stroke from a picked pad deselects what it crosses",
       0,
       {All{0}, Press{0, 0, true}, DragTo{centreOf(12)}},
       true,
       true,
       padsOf({1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15}),
       "111"},
      {"a pad changes once per stroke, however often it is crossed",
       0,
       {All{0}, Press{0, 0, true}, DragTo{centreOf(1)}, DragTo{centreOf(0)}, DragTo{centreOf(1)}},
       true,
       true,
       padsOf({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
       "11111"},
      {"a hidden pad is not picked by a drag",
       0,
       {Press{0, 4, false}, DragTo{centreOf(6)}},
       true,
       false,
       padsOf({4, 6}),
       "11"},
      {"a drag in another bank picks that bank's pads",
       0,
       {Press{2, 0, false}, DragTo{centreOf(1), 2}},
       true,
       false,
       padsOf({32, 33}),
       "11"},
      {"a drag after the stroke ended changes nothing",
       0,
       {Press{0, 0, false}, Lift{}, DragTo{centreOf(3)}},
       true,
       false,
       padsOf({0}),
       "110"},
      {"a drag outside the mode changes nothing", 0, {DragTo{centreOf(3)}}, false, false, {}, "0"},
      {"Select All latches the bank's 16 pads", 3, {All{3}}, true, true, Pads().set() >> 112 << 48, "1"},
      {"Select All again ends the mode", 3, {All{3}, All{3}}, false, false, {}, "11"},
      {"Select All over a click-started mode ends it", 3, {Press{0, 1, true}, All{0}}, false, false, {}, "11"},
      {"asking for the mode again only latches it",
       1,
       {Press{0, 2, true}, Mode{true, true}, Mode{true, true}, Mode{true, false}},
       true,
       true,
       padsOf({1, 2}),
       "1100"},
      {"turning the mode on picks the current pad", 6, {Mode{true, false}}, true, false, padsOf({6}), "1"},
      {"turning the mode off forgets the picks", 6, {All{0}, Mode{false, false}}, false, false, {}, "11"},
      {"Enter on a pad sets its pick in the mode",
       0,
       {Mode{true, false}, Enter{9, true}, Enter{0, false}, Enter{128, true}, Enter{-1, true}},
       true,
       false,
       padsOf({9}),
       "11100"},
      {"Enter outside the mode changes nothing", 0, {Enter{9, true}}, false, false, {}, "0"},
      {"a shift-click picks the run from the current pad, either way",
       20,
       {Mode{true, false}, Shift{17}, Shift{22}},
       true,
       false,
       padsOf({17, 18, 19, 20, 21, 22}),
       "111"},
      {"a shift-click outside the mode changes nothing", 20, {Shift{17}}, false, false, {}, "0"},
      {"a painted selection replaces the picks in the mode only",
       0,
       {Replace{padsOf({40})}, Mode{true, false}, Replace{padsOf({41, 42})}},
       true,
       false,
       padsOf({41, 42}),
       "011"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one session. Clearing the picks is not enough, since some cases finish in
    // the middle of a drag, so the stroke is ended as well.
    session->padSelection().clear();
    session->padSelection().endStroke();
    const auto refreshed = run(c.current, c.steps);
    EXPECT_EQ(session->padSelection().active(), c.active);
    EXPECT_EQ(session->padSelection().latched(), c.latched);
    EXPECT_EQ(session->padSelection().pads(), c.picked);
    EXPECT_EQ(refreshed, c.refreshed);
  }
}

TEST_F(PadSelectionTest, AClickOutsideThePadsChangesNothing) {
  session->setCurrentPad(4);
  // Pads run from 0 to 127, so 128 and -1 are the nearest values outside on either side. Neither
  // may start the mode, even though pad 4 is current and could be picked.
  EXPECT_FALSE(session->padSelection().beginStroke(128, true, 4, {}));
  EXPECT_FALSE(session->padSelection().beginStroke(-1, true, 4, {}));
  EXPECT_FALSE(session->padSelection().active());
  EXPECT_TRUE(session->padSelection().pads().none());
  // The return value tells whether the click started the mode, not whether it was accepted: pad 2
  // below is just as valid, yet gives false because the mode is already on.
  EXPECT_TRUE(session->padSelection().beginStroke(3, true, 4, centreOf(3)));
  EXPECT_FALSE(session->padSelection().beginStroke(2, true, 4, centreOf(2))) << "already in the mode";
}

TEST_F(PadSelectionTest, TheSessionsEditsTargetTheSelectionInTheModeOnly) {
  startOutput();
  adopt(stateWithSounds(*session->state(), {{3, {}}, {4, {}}, {5, {}}}));
  session->setCurrentPad(3);
  // Outside the mode the target is the current pad alone.
  EXPECT_EQ(session->sampleEdits().targetPads(), padsOf({3}));
  run(3, {Press{0, 5, true}});
  EXPECT_EQ(session->sampleEdits().targetPads(), padsOf({3, 5}));
  EXPECT_EQ(session->selectedPadEdits().playbackTargets(), padsOf({3, 5}));
  // Pad 3 is taken out of the picks but stays the current pad. In the mode the picks alone count,
  // so the edits now go to pad 5 only.
  run(3, {Press{0, 3, true}});
  EXPECT_EQ(session->selectedPadEdits().playbackTargets(), padsOf({5}));
  run(3, {Mode{false, false}});
  EXPECT_EQ(session->selectedPadEdits().playbackTargets(), padsOf({3}));

  // A new kit leaves the mode, latched or not.
  run(3, {All{0}});
  ASSERT_TRUE(session->padSelection().latched());
  // Select All has just latched the mode, the stronger of its two forms, so this shows that even a
  // latched selection does not survive a new kit.
  ASSERT_TRUE(session->kitReplacement().installFactoryKit(5));
  EXPECT_FALSE(session->padSelection().active());
  EXPECT_FALSE(session->padSelection().latched());
  EXPECT_TRUE(session->padSelection().pads().none());
}

TEST_F(PadSelectionTest, TheControlsNameTheSelection) {
  struct Case {
    const char* name;
    // The picks and the mode are set separately, because an empty selection reads differently in
    // each: outside the mode the button says "Clear pad", inside it "Clear 0 pads".
    Pads picked;
    bool mode;
    // Being blocked turns off all four controls, while an open menu turns off loading alone.
    bool blocked;
    bool menuOpen;
    // A missing output disables clearing but still leaves loading and Select All available.
    bool outputReady;
    const char* selectAllText;
    const char* selectAllTip;
    bool selectAllEnabled;
    bool loadOn;
    // True from two picked pads on; with one pad or none the tip speaks of a single pad.
    bool manyLoadTip;
    const char* clearText;
    bool clearOn;
    bool actionsOn;
    const char* actionsTitle;
  };
  const char* playTip = "Select all 16 pads in the current bank. Command/Ctrl-click or drag selects pads; "
                        "Alt/Option-drag copies a pad.";
  // The rows differ from one another in few inputs, so a failing row points at its cause. The row
  // with the mode on and nothing picked shows that load and clear need a picked pad there, while
  // the actions button stays on.
  const Case cases[] = {
      {"playing",
       {},
       false,
       false,
       false,
       true,
       "Select All",
       playTip,
       true,
       true,
       false,
       "Clear pad",
       true,
       false,
       "Actions for 0 selected pads"},
      {"playing without the output",
       {},
       false,
       false,
       false,
       false,
       "Select All",
       playTip,
       true,
       true,
       false,
       "Clear pad",
       false,
       false,
       "Actions for 0 selected pads"},
      {"one pad picked", padsOf({4}), true, false, false, true, "Unselect",
       "1 pad selected. Clear the selection and return to playing.", true, true, false, "Clear pad", true, true,
       "Actions for 1 selected pads"},
      {"three pads picked", padsOf({4, 5, 9}), true, false, false, true, "Unselect",
       "3 pads selected. Clear the selection and return to playing.", true, true, true, "Clear 3 pads", true, true,
       "Actions for 3 selected pads"},
      {"the mode with nothing picked",
       {},
       true,
       false,
       false,
       true,
       "Unselect",
       "0 pads selected. Clear the selection and return to playing.",
       true,
       false,
       false,
       "Clear 0 pads",
       false,
       true,
       "Actions for 0 selected pads"},
      {"the selected-pads menu open", padsOf({4, 5}), true, false, true, true, "Unselect",
       "2 pads selected. Clear the selection and return to playing.", true, false, true, "Clear 2 pads", true, true,
       "Actions for 2 selected pads"},
      {"busy", padsOf({4, 5}), true, true, false, true, "Unselect",
       "2 pads selected. Clear the selection and return to playing.", false, false, true, "Clear 2 pads", false, false,
       "Actions for 2 selected pads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // assign() replaces both the picks and the mode, so no case depends on the one before it.
    session->padSelection().assign(c.picked, c.mode);
    const auto shown = session->padSelection().controls(c.blocked, c.menuOpen, c.outputReady);
    // The button's lit state follows the mode, not the number of picks, and so stays on with
    // nothing picked.
    EXPECT_EQ(shown.selectAllOn, c.mode);
    EXPECT_EQ(shown.selectAllText, c.selectAllText);
    EXPECT_EQ(shown.selectAllTip, c.selectAllTip);
    EXPECT_EQ(shown.selectionControlsOn, c.selectAllEnabled);
    EXPECT_EQ(shown.loadOn, c.loadOn);
    EXPECT_EQ(shown.loadTip, c.manyLoadTip
                                 ? "Load one sample onto every selected pad, or choose one file per pad in pad order."
                                 : "Load a sample onto the selected pad.");
    EXPECT_EQ(shown.clearText, c.clearText);
    EXPECT_EQ(shown.clearOn, c.clearOn);
    EXPECT_EQ(shown.actionsOn, c.actionsOn);
    EXPECT_EQ(shown.actionsTitle, c.actionsTitle);
  }
}

} // namespace
} // namespace sorvane::test
