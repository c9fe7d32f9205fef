/*
 * Checks a drum pad button: which callbacks fire, and in what order, for clicks, holds, drags,
 * selection and keys, and then how the pad lays out, paints and repaints itself. The mouse tests
 * send events through a real window's peer and compare a log that the callbacks write. The
 * painting tests render the pad to an image or count its repaints. Pointer positions are in the
 * window's coordinates, not the pad's.
 */
#include "app/ui/PadButton.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

#include <algorithm>

#include <string>
#include <vector>

namespace sorvane::test {
namespace {

using Mods = juce::ModifierKeys;

// A pad on a window of its own; every callback writes what it saw into a log.
class PadButtonTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    window.setSize(300, 200);
    window.addAndMakeVisible(pad);
    pad.setBounds(20, 20, 140, 110);
    pad.padIndex = 4;
    pad.hasSound = true;
    pad.padName = "Kick";
    pad.onPress = [this] { log.push_back("press"); };
    pad.onRelease = [this] { log.push_back("release"); };
    pad.onContextMenu = [this] { log.push_back("menu"); };
    pad.onSelectClick = [this] { log.push_back("select"); };
    pad.onPlainPress = [this] { log.push_back("plain"); };
    // The returned true means the click was handled, and the pad then takes the keyboard focus. A
    // later test returns false to see the focus stay away.
    pad.onClickPad = [this](bool played) {
      log.push_back(played ? "click(played)" : "click");
      return true;
    };
    pad.onSelectionDrag = [this](juce::Point<int> at) { log.push_back("stroke " + at.toString().toStdString()); };
    // severalSelected is read when the pad asks, so a test can change it between gestures without
    // setting the callback again.
    pad.canDrag = [this] { return !severalSelected; };
    pad.onDragStart = [this] {
      log.push_back("drag");
      return true;
    };
    pad.onDragMove = [this](juce::Point<int>, bool copy) { log.push_back(copy ? "move(copy)" : "move"); };
    pad.onDrop = [this](juce::Point<int> at, bool) { log.push_back("drop " + at.toString().toStdString()); };
    pad.onClick = [this] { log.push_back("enter"); };
    // Being on the desktop gives the window a peer, without which send() has nowhere to deliver
    // events.
    window.addToDesktop(0);
    window.setVisible(true);
  }
  void TearDown() override {
    // The modifiers belong to the whole process, so a test that ends with a key or button down
    // would otherwise pass that state to the next one.
    juce::ModifierKeys::currentModifiers = {};
    window.removeFromDesktop();
    GuiTest::TearDown();
  }

  // Events through the window's peer, as the window system delivers them;
  // the keyboard modifiers are the process's, as the peer keeps them, and the
  // pointer really moves (buttons ask the X server where it is).
  void send(juce::Point<int> at, Mods mods) {
    juce::ModifierKeys::currentModifiers = mods;
    juce::Desktop::setMousePosition(window.localPointToGlobal(at));
    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    // The time stamp grows by one millisecond per event, so events keep their order however fast
    // the test runs.
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           ++eventTime);
  }
  // Press, drag and release send the same kind of event. JUCE tells them apart by the buttons:
  // newly down is a press, still down is a drag, none down is a release.
  void press(juce::Point<int> at, Mods mods = Mods(Mods::leftButtonModifier)) { send(at, mods); }
  void drag(juce::Point<int> at, Mods mods = Mods(Mods::leftButtonModifier)) { send(at, mods); }
  void release(juce::Point<int> at) { send(at, Mods()); }
  void clickAt(juce::Point<int> at, Mods mods = Mods(Mods::leftButtonModifier)) {
    press(at, mods);
    release(at);
  }

  juce::Component window;
  // Declared after the window, so it is destroyed first and leaves its parent while the parent
  // still exists.
  ui::PadButton pad;
  std::vector<std::string> log;
  bool severalSelected = false;
  juce::int64 eventTime = juce::Time::currentTimeMillis();
  // The middle of the pad in window coordinates: 20 + 140 / 2 = 90 and 20 + 110 / 2 = 75.
  const juce::Point<int> centre{90, 75};
};

TEST_F(PadButtonTest, AOneShotPadSoundsOnMouseUpInsideAndAHoldPadOnPress) {
  press(centre);
  EXPECT_THAT(log, testing::ElementsAre("plain")) << "a one-shot pad is silent until the mouse comes up";
  release(centre);
  EXPECT_THAT(log, testing::ElementsAre("plain", "click"));
  EXPECT_FALSE(pad.isHeld());

  log.clear();
  pad.holdMode = true;
  press(centre);
  EXPECT_THAT(log, testing::ElementsAre("plain", "press"));
  EXPECT_TRUE(pad.isHeld());
  release(centre);
  // The hold ends before the click is reported, and the click says that the pad has already
  // sounded, so that a handler need not play it again.
  EXPECT_THAT(log, testing::ElementsAre("plain", "press", "release", "click(played)"));
  EXPECT_FALSE(pad.isHeld());
}

TEST_F(PadButtonTest, AReleaseOutsideOrAfterTheBankChangedPlaysNothing) {
  struct Case {
    const char* what;
    bool hold;
    bool changeBank;
    juce::Point<int> releaseAt;
    std::vector<std::string> expected;
  };
  // Position (10, 150) is left of and below the pad, which spans x 20 to 160 and y 20 to 130. In
  // hold mode the release must still be reported in both situations, or the sound would hang, but
  // no click may follow.
  const std::vector<Case> cases = {
      {"outside, one-shot", false, false, {10, 150}, {"plain"}},
      {"outside, hold", true, false, {10, 150}, {"plain", "press", "release"}},
      {"bank changed, one-shot", false, true, {90, 75}, {"plain"}},
      {"bank changed, hold", true, true, {90, 75}, {"plain", "press", "release"}},
  };
  for (const auto& c : cases) {
    log.clear();
    // The index is put back for each case because the previous one may have changed it to 20 while
    // the button was down.
    pad.padIndex = 4;
    pad.holdMode = c.hold;
    press(centre);
    if (c.changeBank)
      pad.padIndex = 20;
    release(c.releaseAt);
    EXPECT_EQ(log, c.expected) << c.what;
  }
}

TEST_F(PadButtonTest, FourPixelsIsStillAClickAndFiveStartADragThatReleasesTheHold) {
  pad.holdMode = true;
  press(centre);
  drag(centre + juce::Point<int>(4, 0));
  // Distance counts from the press point, not from the last position: this move is about 5.7
  // pixels from the previous one but just 4 from the centre.
  drag(centre + juce::Point<int>(0, 4));
  EXPECT_THAT(log, testing::ElementsAre("plain", "press"));
  EXPECT_FALSE(pad.isDragging());
  release(centre + juce::Point<int>(0, 4));
  EXPECT_THAT(log, testing::ElementsAre("plain", "press", "release", "click(played)"));

  log.clear();
  press(centre);
  drag(centre + juce::Point<int>(5, 0));
  // The hold is released before the drag begins, and the event that crosses the threshold also
  // delivers the first move.
  EXPECT_THAT(log, testing::ElementsAre("plain", "press", "release", "drag", "move"));
  EXPECT_TRUE(pad.isDragging());
  EXPECT_FALSE(pad.isHeld());
  drag(centre + juce::Point<int>(40, 10), Mods(Mods::leftButtonModifier | Mods::altModifier));
  // The pointer ends at 90 + 40 = 130 and 75 + 10 = 85, the position expected in the drop below.
  release(centre + juce::Point<int>(40, 10));
  // The drop is in the parent's coordinates.
  EXPECT_THAT(log, testing::ElementsAre("plain", "press", "release", "drag", "move", "move(copy)", "drop 130, 85"));
}

TEST_F(PadButtonTest, NoPadDragStartsWhileSeveralPadsAreSelectedOrThePadIsEmpty) {
  for (bool several : {true, false}) {
    log.clear();
    severalSelected = several;
    // Tying both settings to one flag leaves a single reason to refuse in each pass: first several
    // pads are selected and this one has a sound, then the selection is single but the pad is
    // empty.
    pad.hasSound = several;
    press(centre);
    drag(centre + juce::Point<int>(30, 0));
    release(centre + juce::Point<int>(30, 0));
    // The release at (120, 75) is still inside the pad, yet no click follows: moving past the
    // threshold gives up the click even when no drag may start.
    EXPECT_THAT(log, testing::ElementsAre("plain")) << "several selected: " << several;
  }
}

TEST_F(PadButtonTest, ACtrlClickSelectsAndNeverPlaysOrOpensTheMenu) {
  pad.holdMode = true;
  const Mods ctrlLeft(Mods::leftButtonModifier | Mods::ctrlModifier);
  press(centre, ctrlLeft);
  drag(centre + juce::Point<int>(30, 0), ctrlLeft);
  release(centre + juce::Point<int>(30, 0));
  // A Ctrl press skips even the plain-press callback, and hold mode does not make it sound. Moving
  // on sends a selection stroke in the window's coordinates, 90 + 30 = 120.
  EXPECT_THAT(log, testing::ElementsAre("select", "stroke 120, 75"));
  EXPECT_FALSE(pad.isHeld());

  // Latched selection: every left press selects; right presses open the menu.
  log.clear();
  pad.selectionLatched = true;
  clickAt(centre);
  clickAt(centre, Mods(Mods::rightButtonModifier));
  EXPECT_THAT(log, testing::ElementsAre("plain", "select", "menu"));
}

TEST_F(PadButtonTest, EnterActivatesThePadAndAMouseClickDoesNot) {
  clickAt(centre);
  EXPECT_THAT(log, testing::Not(testing::Contains("enter")));
  EXPECT_TRUE(pad.hasKeyboardFocus(false)) << "the click took focus once it was handled";
  log.clear();
  // juce::Button makes keyPressed protected while juce::Component has it public, hence the cast.
  // The button answers Return with a posted click, so messages are pumped before the log is read.
  static_cast<juce::Component&>(pad).keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
  pumpMessages(20);
  EXPECT_THAT(log, testing::ElementsAre("enter"));
}

TEST_F(PadButtonTest, AnUnhandledClickLeavesTheFocusWhereItWas) {
  pad.onClickPad = [](bool) { return false; };
  clickAt(centre);
  EXPECT_FALSE(pad.hasKeyboardFocus(false));
}

TEST_F(PadButtonTest, TheMixButtonsSitInTheBottomRightCorner) {
  // The buttons are 20 pixels square with a 2-pixel gap, and the solo button ends 5 pixels from
  // the right and bottom edges: 140 - 5 = 135 and 110 - 5 = 105.
  EXPECT_EQ(pad.muteButton().getBounds(), juce::Rectangle<int>(93, 85, 20, 20));
  EXPECT_EQ(pad.soloButton().getBounds(), juce::Rectangle<int>(115, 85, 20, 20));
  pad.setSize(40, 20);
  // Inside the 5-pixel margins a 40 x 20 pad leaves 30 x 10. The mute button keeps its 20 pixels
  // of width and the solo button gets the remaining 10.
  EXPECT_EQ(pad.muteButton().getBounds(), juce::Rectangle<int>(5, 5, 20, 10));
  EXPECT_EQ(pad.soloButton().getBounds(), juce::Rectangle<int>(25, 5, 10, 10));
  EXPECT_FALSE(pad.muteButton().getMouseClickGrabsKeyboardFocus());
  pad.muteButton().triggerClick();
  pumpMessages(20);
  EXPECT_TRUE(pad.muteButton().getToggleState());
}

TEST_F(PadButtonTest, DetailsShowOnlyWhereTheyFitAndCarryTheTooltip) {
  pad.chokeText = "3";
  pad.voicesText = "1";
  pad.holdMode = true;
  pad.detailText = "Choke group 3 · 1 voice · Hold";
  auto image = paintComponent(pad);
  writeSnapshot("pad-button-details", image);
  const auto area = pad.tooltipArea();
  ASSERT_FALSE(area.isEmpty());
  EXPECT_LE(area.getRight(), pad.getWidth() - 42) << "details keep clear of the mix buttons";

  // Below 76 pixels high there is one name line and no details.
  pad.setSize(140, 75);
  // The width is still 140, so the height of 75, one below the limit, is what removes the details.
  paintComponent(pad);
  EXPECT_TRUE(pad.tooltipArea().isEmpty());

  // Too narrow for "Hold": it is left out, and so is its tooltip.
  pad.chokeText = {};
  pad.voicesText = {};
  pad.setSize(70, 96);
  paintComponent(pad);
  EXPECT_TRUE(pad.tooltipArea().isEmpty());
  // detailText is still set. The tooltip is empty because no detail is on show.
  EXPECT_TRUE(pad.getTooltip().isEmpty());
}

TEST_F(PadButtonTest, TheFacesOfAnEmptyALoadedAndADropTargetPadDiffer) {
  pad.setSize(116, 96);
  pad.hasSound = false;
  const auto empty = paintComponent(pad);
  pad.hasSound = true;
  pad.appearance = 0x0101; // Coral kick
  const auto loaded = paintComponent(pad);
  pad.setDropTarget(true);
  const auto target = paintComponent(pad);
  writeSnapshot("pad-button-empty", empty);
  writeSnapshot("pad-button-loaded", loaded);
  writeSnapshot("pad-button-drop-target", target);
  // The drop mark outlines the pad in amber.
  const auto edge = target.getPixelAt(1, 48);
  EXPECT_GT(edge.getRed(), 150);
  EXPECT_GT(edge.getRed(), edge.getBlue() + 60);
  EXPECT_NE(empty.getPixelAt(58, 48), loaded.getPixelAt(58, 48));
}

TEST_F(PadButtonTest, APadRepaintsOnlyWhenItsLightOrWhatItShowsChanges) {
  // One paint up front, so that the counts below start from a pad that has already been drawn.
  paintComponent(pad);
  const double now = 1000.0;
  const int start = pad.repaintCount();
  for (int tick = 0; tick < 30; ++tick)
    pad.showLight(now + tick * 33.0);
  pad.showChanges();
  EXPECT_EQ(pad.repaintCount(), start) << "nothing changed";

  // A hit lights it once; keeping it lit while it sounds repaints nothing;
  // it goes dark once, after the time has passed.
  pad.flashUntil = now + 110.0;
  pad.showLight(now);
  EXPECT_TRUE(pad.isLit());
  for (int tick = 1; tick < 10; ++tick) {
    // Keeps the end at least 40 ms ahead of the tick, as a sounding pad would. From the third tick
    // on this passes the first 110 ms: 3 * 33 + 40 = 139.
    pad.flashUntil = std::max(pad.flashUntil, now + tick * 33.0 + 40.0);
    pad.showLight(now + tick * 33.0);
  }
  EXPECT_EQ(pad.repaintCount(), start + 1);
  pad.showLight(now + 1000.0);
  EXPECT_FALSE(pad.isLit());
  // Going dark also clears the end time, so the next hit starts from zero.
  EXPECT_EQ(pad.flashUntil, 0.0);
  EXPECT_EQ(pad.repaintCount(), start + 2);

  // A new name repaints once, the same name again does not.
  pad.padName = "Snare";
  pad.showChanges();
  pad.showChanges();
  EXPECT_EQ(pad.repaintCount(), start + 3);

  // The spinner turns on every tick while the pad loads.
  pad.isLoading = true;
  pad.showLight(now + 2000.0);
  pad.showLight(now + 2033.0);
  // Two more than before, one for each tick. A loading pad is the case where unchanged content
  // still repaints.
  EXPECT_EQ(pad.repaintCount(), start + 5);
}

TEST_F(PadButtonTest, AFaceDrawnFromItsCacheMatchesOneDrawnAfresh) {
  pad.appearance = 0x0101;
  const auto dark = paintComponent(pad);
  // flash() takes a point in time on JUCE's millisecond clock, not a duration. A minute ahead
  // keeps the pad lit through the comparisons, and 0.0 below is long past, which makes it dark.
  pad.flash(juce::Time::getMillisecondCounterHiRes() + 60000.0);
  const auto lit = paintComponent(pad);
  EXPECT_NE(dark.getPixelAt(70, 55), lit.getPixelAt(70, 55)) << "the light shows";
  pad.flash(0.0);
  const auto darkAgain = paintComponent(pad);
  pad.flash(juce::Time::getMillisecondCounterHiRes() + 60000.0);
  const auto litAgain = paintComponent(pad);
  for (int y = 0; y < pad.getHeight(); y += 3)
    for (int x = 0; x < pad.getWidth(); x += 3) {
      ASSERT_EQ(dark.getPixelAt(x, y), darkAgain.getPixelAt(x, y)) << x << ", " << y;
      ASSERT_EQ(lit.getPixelAt(x, y), litAgain.getPixelAt(x, y)) << x << ", " << y;
    }

  // A changed name is drawn, not taken from the cache.
  pad.padName = "Other";
  // The pad is still lit here, so the lit image is the one to compare with; a difference from the
  // dark one would prove nothing about the name.
  const auto renamed = paintComponent(pad);
  bool differs = false;
  for (int y = 30; y < 80 && !differs; ++y)
    for (int x = 8; x < 100 && !differs; ++x)
      differs = renamed.getPixelAt(x, y) != litAgain.getPixelAt(x, y);
  EXPECT_TRUE(differs);
}

} // namespace
} // namespace sorvane::test
