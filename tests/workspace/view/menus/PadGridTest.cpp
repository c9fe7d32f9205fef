/*
 * Drives a PadGrid on a real session, with a host that logs what the grid asks for as text. The
 * session is changed first and the grid then refreshed, after which the tests read the buttons;
 * gestures are made by calling the buttons' callbacks directly. Pads are counted three ways: slots
 * 0 to 15 on screen, indexes 0 to 127 in the session, and numbers from 1 in the texts. Slot 3 of
 * the second bank is index 16 + 3 = 19 and reads as pad 20.
 */
#include "tests/workspace/session/SessionFixture.h"

#include "kit/PadColours.h"
#include "kit/PadPlaybackSettingsFactory.h"
#include "workspace/view/PadGrid.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <bitset>
#include <memory>

namespace sorvane::test {
namespace {

using prototype::PadGrid;
using Pads = std::bitset<128>;

// What the grid asked of the window, a line a gesture.
struct GridLog : PadGrid::Host {
  void playPad(int pad) override { add("play", pad); }
  // Hold and release are logged by slot, while the other pad calls carry the index across the
  // banks; the log's words keep the two apart.
  void holdPad(int slot) override { add("hold slot", slot); }
  void releasePad(int slot) override { add("release slot", slot); }
  bool clickPad(int pad, bool alreadyPlayed) override {
    add(alreadyPlayed ? "click played" : "click", pad);
    return true;
  }
  void startSelectionStroke(int pad) override { add("stroke", pad); }
  void continueSelectionStroke(juce::Point<int> point) override { lines.add("stroke to " + point.toString()); }
  void setPadPicked(int pad, bool picked) override { add(picked ? "pick" : "unpick", pad); }
  void setSelectionMode(bool on, bool explicitly) override {
    lines.add(juce::String("mode ") + (on ? "on" : "off") + (explicitly ? " explicitly" : ""));
  }
  void openPadMenu(int pad) override { add("menu", pad); }
  bool startPadDrag(int pad) override {
    add("drag", pad);
    return true;
  }
  int movePadDrag(juce::Point<int> point, bool copy) override {
    lines.add((copy ? "copy to " : "move to ") + point.toString());
    // The test decides which pad lies under the pointer; -1 stands for none.
    return destination;
  }
  void dropPad(int pad, bool copy) override { add(copy ? "drop copy on" : "drop on", pad); }
  void chooseBank(int bank) override { add("bank", bank); }

  void add(const char* what, int n) { lines.add(juce::String(what) + " " + juce::String(n)); }
  // Empties the log as it reads it, so an expectation covers just the calls made since the
  // previous one. A point is written as "130, 40", so a comma in the result does not always part
  // two calls.
  juce::String taken() {
    const auto all = lines.joinIntoString(", ");
    lines.clear();
    return all;
  }
  juce::StringArray lines;
  int destination = -1;
};

// The grid has to be given a key listener; this one declines every key.
struct NoKeys : juce::KeyListener {
  bool keyPressed(const juce::KeyPress&, juce::Component*) override { return false; }
};

Pads padsOf(std::initializer_list<int> pads) {
  Pads set;
  for (const int pad : pads)
    set.set(static_cast<std::size_t>(pad));
  return set;
}

// The grid on a real session, without a display: 430 x 330, so its pads
// are 100 x 75, 10 pixels apart.
class PadGridTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    grid = std::make_unique<PadGrid>(*session, log, keys);
    grid->setBounds(0, 0, 430, 330);
    grid->setVisible(true);
  }
  void TearDown() override {
    // The grid was built on the session, so it has to go before the base fixture tears that down.
    grid.reset();
    SessionTest::TearDown();
  }
  // Bank 2 (pads 17 to 32): a named pad, a choked pad of 4 voices, a Hold
  // pad and a Mono pad; pad 21 is empty, pad 20 current.
  void loadSecondBank() {
    startOutput();
    auto state = stateWithSounds(*session->state(), {{16, {.padName = "Kick"}},
                                                     {17, {.padName = "Snare"}},
                                                     {18, {.padName = "Pad"}},
                                                     {19, {.padName = "Bass"}},
                                                     {40, {}}});
    // The first three values are voices, choke group and play mode, where 1 is Hold and 2 is Mono.
    // Pads 18 and 19 are given 16 voices but show as 1, since those two modes play a single voice.
    state->kit.setPadPlayback(17, domain::makePadPlaybackSettings(4, 3, 0, 5, 0, 0, 0, 100));
    state->kit.setPadPlayback(18, domain::makePadPlaybackSettings(16, 0, 1, 5, 0, 0, 0, 100));
    state->kit.setPadPlayback(19, domain::makePadPlaybackSettings(16, 0, 2, 5, 0, 0, 0, 100));
    state->kit.setPadAppearance(16, {5, 2});
    adopt(state);
    // Index 19 lies in the second bank, as 19 / 16 is 1, so this also decides which bank the
    // refresh below shows.
    session->setCurrentPad(19);
    grid->refresh();
    grid->refreshSelection();
  }

  GridLog log;
  NoKeys keys;
  std::unique_ptr<PadGrid> grid;
};

TEST_F(PadGridTest, ThePadsShowTheShownBankAsTheSessionHoldsIt) {
  loadSecondBank();
  struct Case {
    int slot;
    const char* title;
    const char* details;
    const char* choke;
    const char* voices;
    bool current;
    bool hold;
    bool mono;
  };
  // A plain pad has no details at all, and a choke group, a voice count or Hold adds its own part.
  // The bytes c2 b7 are the middle dot in UTF-8, which is why the text is read with fromUTF8
  // below.
  const Case cases[] = {
      {0, "Pad 17: Kick", "", "", "", false, false, false},
      {1, "Pad 18: Snare", "Choke group 3 \xc2\xb7 4 voices", "3", "4", false, false, false},
      {2, "Pad 19: Pad", "1 voice \xc2\xb7 Hold", "", "1", false, true, false},
      {3, "Pad 20: Bass", "1 voice", "", "1", true, false, true},
      {4, "Pad 21: empty", "", "", "", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto& pad = grid->button(c.slot);
    EXPECT_EQ(pad.padIndex, 16 + c.slot);
    EXPECT_EQ(pad.getTitle(), c.title);
    EXPECT_EQ(pad.detailText, juce::String::fromUTF8(c.details));
    EXPECT_EQ(pad.chokeText, c.choke);
    EXPECT_EQ(pad.voicesText, c.voices);
    EXPECT_EQ(pad.isCurrentPad, c.current);
    EXPECT_EQ(pad.holdMode, c.hold);
    EXPECT_EQ(pad.monoMode, c.mono);
    EXPECT_EQ(pad.hasSound, c.slot < 4);
    EXPECT_EQ(pad.muteButton().getTitle(), "Mute pad " + juce::String(17 + c.slot));
    EXPECT_EQ(pad.soloButton().getTooltip(), "Solo pad " + juce::String(17 + c.slot));
  }
  EXPECT_EQ(grid->button(0).appearance, domain::packPadAppearance(5, 2));
  EXPECT_TRUE(grid->button(0).getDescription().startsWith("Color: "));
  EXPECT_TRUE(grid->button(0).getDescription().contains(". Kick."));
  // The batch edit hint belongs to the selection mode, which is off here.
  EXPECT_FALSE(grid->button(4).getDescription().contains("batch edit"));

  // The bank buttons: the shown bank chosen, each counting its loaded pads.
  EXPECT_EQ(grid->banks().selected(), 1);
  // One bit for each slot: the sounds in slots 0 to 3 give binary 1111, or 0x000f. The sound at
  // index 40 counts for the third bank instead.
  EXPECT_EQ(grid->banks().button(1).loadedPads, 0x000f);
  EXPECT_EQ(grid->banks().button(1).getTitle(), "Bank 2, pads 17 to 32");
  EXPECT_EQ(grid->banks().button(1).getTooltip(), "Bank 2: pads 17 to 32. 4 of 16 pads loaded.");
  EXPECT_EQ(grid->banks().button(2).getTooltip(), "Bank 3: pads 33 to 48. 1 of 16 pads loaded.");
  EXPECT_EQ(grid->banks().button(0).getTooltip(), "Bank 1: pads 1 to 16. 0 of 16 pads loaded.");
  grid->banks().setControllerMode(true);
  grid->banks().button(0).setTitle({});
  grid->refresh();
  EXPECT_EQ(grid->banks().button(0).getTooltip(),
            "Bank 1: pads 1 to 16. 0 of 16 pads loaded. Read only in Controller view.");

  // Another bank: the same buttons show its pads.
  session->setCurrentPad(40);
  grid->refresh();
  EXPECT_EQ(grid->banks().selected(), 2);
  EXPECT_EQ(grid->button(8).padIndex, 40);
  EXPECT_TRUE(grid->button(8).isCurrentPad);
  // This sound was loaded without a pad name, so the title falls back to the sample's display
  // name.
  EXPECT_EQ(grid->button(8).getTitle(), "Pad 41: " + session->state()->samples[40]->displayName);
  EXPECT_EQ(grid->button(0).getTitle(), "Pad 33: empty");
}

TEST_F(PadGridTest, TheSelectionMarksItsPadsAndTheirMixClicksChangeItWhole) {
  loadSecondBank();
  session->padSelection().setMode(true, true, session->selectedPad());
  // Index 60 is in a bank that is not shown. It is there to prove that a mix click reaches
  // selected pads that have no button on screen.
  session->padSelection().replace(padsOf({17, 18, 60}));
  grid->refreshSelection();
  for (int slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_TRUE(grid->button(slot).selectionMode);
    EXPECT_TRUE(grid->button(slot).selectionLatched);
    EXPECT_TRUE(grid->button(slot).getClickingTogglesState());
    // Indexes 17 and 18 are slots 1 and 2 of the shown bank.
    EXPECT_EQ(grid->button(slot).getToggleState(), slot == 1 || slot == 2);
    EXPECT_TRUE(grid->button(slot).getDescription().endsWith("Select this pad for a batch edit without playing it."));
  }

  struct Case {
    const char* name;
    int slot;
    bool solo;
    Pads changed;
  };
  // The first two click a pad inside the selection and change all three pads, the hidden one
  // included. Slot 5 is index 21, outside the selection and without a sound, yet its solo still
  // works.
  const Case cases[] = {
      {"a mute on a picked pad mutes the selection", 1, false, padsOf({17, 18, 60})},
      {"a solo on a picked pad solos the selection", 2, true, padsOf({17, 18, 60})},
      {"a mute on a pad outside it mutes that pad", 0, false, padsOf({16})},
      {"a solo on a pad outside it solos that pad", 5, true, padsOf({21})},
  };
  auto& engine = session->engineAudio();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grid->mixTargets(16 + c.slot), c.changed);
    auto& mix = c.solo ? grid->button(c.slot).soloButton() : grid->button(c.slot).muteButton();
    // A real click flips the switch before its callback runs, and the callback acts on the new
    // state. Setting it without a notification and then calling onClick repeats that order.
    mix.setToggleState(true, juce::dontSendNotification);
    mix.onClick();
    // Goes through all 128 pads, so a change to a pad outside the expected set is caught as well.
    for (std::size_t pad = 0; pad < 128; ++pad)
      ASSERT_EQ(c.solo ? engine.isPadSoloed(pad) : engine.isPadMuted(pad), c.changed.test(pad)) << pad;
    // Every shown pad's switch follows the engine.
    for (int slot = 0; slot < 16; ++slot) {
      const auto& shown = c.solo ? grid->button(slot).soloButton() : grid->button(slot).muteButton();
      EXPECT_EQ(shown.getToggleState(), c.changed.test(static_cast<std::size_t>(16 + slot))) << slot;
    }
    // Switching off again clears the engine for the next case, whose check would otherwise find
    // leftover mutes or solos.
    mix.setToggleState(false, juce::dontSendNotification);
    mix.onClick();
    EXPECT_FALSE(c.solo ? engine.isPadSoloed(static_cast<std::size_t>(16 + c.slot))
                        : engine.isPadMuted(static_cast<std::size_t>(16 + c.slot)));
  }

  // Outside the mode a mix click changes its own pad only.
  session->padSelection().setMode(false, false, session->selectedPad());
  grid->refreshSelection();
  EXPECT_FALSE(grid->button(1).getToggleState());
  EXPECT_FALSE(grid->button(1).getClickingTogglesState());
  EXPECT_EQ(grid->mixTargets(17), padsOf({17}));
  // Index 128 is one past the last pad, and gives an empty set instead of a pad.
  EXPECT_TRUE(grid->mixTargets(128).none());
}

TEST_F(PadGridTest, TheGesturesReachTheHostWithThePadsOfTheShownBank) {
  loadSecondBank();
  // Slot 3 holds index 19, so a callback that mixed up slot and index would show in the log.
  auto& pad = grid->button(3);
  pad.onClick();
  pad.onPress();
  pad.onRelease();
  pad.onClickPad(true);
  pad.onContextMenu();
  EXPECT_EQ(log.taken(), "play 19, hold slot 3, release slot 3, click played 19, menu 19");

  EXPECT_TRUE(pad.canDrag());
  EXPECT_TRUE(pad.onDragStart());
  // The drop first moves the drag once more, to its own point and with its own copy flag, and then
  // drops on the pad that move returned. That is why "copy to 150, 45" comes before "drop copy on
  // 22".
  log.destination = 22;
  pad.onDragMove({130, 40}, false);
  pad.onDrop({150, 45}, true);
  EXPECT_EQ(log.taken(), "drag 19, move to 130, 40, copy to 150, 45, drop copy on 22");

  // A plain press ends a mode a selection click started, not a latched one.
  pad.onSelectClick();
  pad.onPlainPress();
  EXPECT_EQ(log.taken(), "stroke 19") << "outside the mode";
  // A stroke switches the mode on without latching it, so a plain press asks the host to end it.
  // After setMode with the latch, the same press logs nothing and just the drag is seen.
  session->padSelection().beginStroke(19, true, session->selectedPad(), {});
  pad.onPlainPress();
  EXPECT_EQ(log.taken(), "mode off explicitly");
  session->padSelection().setMode(true, true, session->selectedPad());
  pad.onPlainPress();
  pad.onSelectionDrag({5, 6});
  EXPECT_EQ(log.taken(), "stroke to 5, 6");

  // In the mode a keyboard click sets the pad's pick from its toggle.
  pad.setToggleState(true, juce::dontSendNotification);
  pad.onClick();
  pad.setToggleState(false, juce::dontSendNotification);
  pad.onClick();
  EXPECT_EQ(log.taken(), "pick 19, unpick 19");
  session->padSelection().replace(padsOf({19, 20}));
  EXPECT_FALSE(pad.canDrag()) << "several pads selected";

  grid->banks().onBankSelected(4);
  EXPECT_EQ(log.taken(), "bank 4");
}

TEST_F(PadGridTest, PointsFindThePadUnderThemAndTheRowGapMovesTheRows) {
  // 35 / 16 is 2, so the shown bank starts at index 32 and padAt() should return 32 plus the slot.
  session->setCurrentPad(35);
  grid->refresh();
  struct Case {
    juce::Point<int> point;
    int slot;
  };
  // A pad covers its left and top edges but not its right and bottom ones. Slot 0 ends at 99, 74;
  // x 100 to 109 is gap and slot 1 starts at 110; the second row starts at 75 + 10 = 85. The last
  // point inside the grid is 429, 329.
  const Case cases[] = {
      {{0, 0}, 0},   {{99, 74}, 0},    {{100, 10}, -1}, {{110, 10}, 1}, {{50, 80}, -1},
      {{50, 85}, 4}, {{429, 329}, 15}, {{430, 10}, -1}, {{-1, 10}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point.toString());
    EXPECT_EQ(grid->slotAt(c.point), c.slot);
    EXPECT_EQ(grid->padAt(c.point), c.slot < 0 ? -1 : 32 + c.slot);
  }
  // Slot 15 is column 3, row 3: 3 x 110 = 330 across and 3 x 85 = 255 down.
  EXPECT_EQ(grid->button(15).getBounds(), juce::Rectangle<int>(330, 255, 100, 75));

  // Three gaps of 6 leave 330 - 18 = 312 for four rows of 78, so the second row starts at 84. The
  // columns keep their gap of 10.
  grid->setRowGap(6);
  EXPECT_EQ(grid->button(5).getBounds(), juce::Rectangle<int>(110, 84, 100, 78));
  EXPECT_EQ(grid->slotAt({50, 80}), -1);
  EXPECT_EQ(grid->slotAt({50, 84}), 4);

  grid->markDropTarget(6);
  EXPECT_EQ(grid->dropTarget(), 6);
  EXPECT_TRUE(grid->button(6).isDropTarget);
  grid->markDropTarget(-1);
  EXPECT_EQ(grid->dropTarget(), -1);

  // A hidden grid hides its pads and has none under any point.
  grid->setVisible(false);
  EXPECT_FALSE(grid->button(0).isVisible());
  // The point lies within slot 0, so the -1 comes from the grid being hidden.
  EXPECT_EQ(grid->slotAt({50, 40}), -1);
  grid->setVisible(true);
  EXPECT_TRUE(grid->button(0).isVisible());
}

TEST_F(PadGridTest, HitsLightTheShownPadsAndTheBankButtonsShowRecentHitsOnly) {
  session->setCurrentPad(0);
  grid->refresh();
  // The time is passed in rather than read from a clock, so the light's end can be checked
  // exactly.
  const double now = 1000.0;
  // Pad 2 was just hit and lights for 110; pad 3 is only sounding and lights for 40. The third set
  // feeds the bank buttons: index 2 gives bit 2, or 0x0004, and indexes 20 and 21 are slots 4 and
  // 5 of the next bank, or 0x0030. Pad 3 is missing from it, so its bank button does not show it.
  grid->showActivity(padsOf({2, 20}), padsOf({2, 3, 20}), padsOf({2, 20, 21}), now, 110.0, 40.0);
  EXPECT_EQ(grid->button(2).flashUntil, now + 110.0);
  EXPECT_EQ(grid->button(3).flashUntil, now + 40.0) << "still sounding";
  EXPECT_EQ(grid->button(4).flashUntil, 0.0);
  EXPECT_EQ(grid->banks().button(0).litPads, 0x0004);
  EXPECT_EQ(grid->banks().button(1).litPads, 0x0030);
  EXPECT_EQ(grid->banks().button(2).litPads, 0);

  // At 50 past the hit, pad 2 has 60 left while pad 3 ran out 10 ago.
  grid->showLights(now + 50.0);
  EXPECT_TRUE(grid->button(2).isLit());
  EXPECT_FALSE(grid->button(3).isLit());
  // Forgetting ends pad 2's light early: the same moment that showed it lit now shows it dark.
  grid->forgetLights();
  grid->showLights(now + 50.0);
  EXPECT_FALSE(grid->button(2).isLit());
}

// The grid drawn: a pad with a sound stands out from an empty one, and a
// drop target carries its outline.
TEST_F(PadGridTest, TheDrawnGridShowsSoundsAndTheDropTarget) {
  loadSecondBank();
  grid->markDropTarget(5);
  const auto image = grid->createComponentSnapshot(grid->getLocalBounds());
  const juce::File folder(SORVANE_SNAPSHOT_DIR);
  folder.createDirectory();
  const auto file = folder.getChildFile("workspace-pad-grid.png");
  // JUCE's FileOutputStream adds to the end of an existing file, so the old picture must go first.
  // The scope below closes the stream once the new one is written.
  file.deleteFile();
  {
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    juce::PNGImageFormat().writeImageToStream(image, out);
  }

  // Averages the brightness over a pad's inside, 76 x 51 pixels after 12 are taken off each side,
  // so that borders and outlines do not count.
  const auto meanBrightness = [&](int slot) {
    const auto area = grid->button(slot).getBounds().reduced(12);
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
      for (int x = area.getX(); x < area.getRight(); ++x)
        sum += image.getPixelAt(x, y).getPerceivedBrightness();
    return sum / area.getWidth() / area.getHeight();
  };
  EXPECT_GT(meanBrightness(0), meanBrightness(4) + 0.02) << "a pad with a sound against an empty one";

  const auto target = grid->button(5).getBounds();
  // One pixel in from the left edge at mid-height, where the outline runs. The tolerance of 24 a
  // channel leaves room for blending with what lies beneath.
  const auto edge = image.getPixelAt(target.getX() + 1, target.getCentreY());
  const juce::Colour mark(0xfff0a83a);
  EXPECT_NEAR(edge.getRed(), mark.getRed(), 24);
  EXPECT_NEAR(edge.getGreen(), mark.getGreen(), 24);
  EXPECT_NEAR(edge.getBlue(), mark.getBlue(), 24);
  // The same spot on an unmarked pad has to differ clearly from the outline's colour, by more than
  // 60 summed over the channels; otherwise the check above could pass without any outline.
  const auto plain = image.getPixelAt(grid->button(4).getX() + 1, grid->button(4).getBounds().getCentreY());
  EXPECT_GT(std::abs(plain.getRed() - mark.getRed()) + std::abs(plain.getGreen() - mark.getGreen()) +
                std::abs(plain.getBlue() - mark.getBlue()),
            60);
}

} // namespace
} // namespace sorvane::test
