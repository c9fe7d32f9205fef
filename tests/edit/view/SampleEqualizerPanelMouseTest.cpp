/*
 * Drives the equalizer panel with synthetic mouse events and checks how its working settings,
 * selection, focus and undo depth respond. The tests call the panel's mouse handlers directly, and
 * the panel goes onto the desktop just for the test that needs its timer. A gesture is a press,
 * then drags, then a release, and the later events carry the press point with them. Points come
 * from the panel's own plot mapping, so a frequency and a gain in a test become the pixels the
 * panel uses for them.
 */
#include "tests/edit/view/EqualizerPanelFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sorvane::test {
namespace {

using Settings = domain::SampleEqualizerSettings;
using Panel = prototype::SampleEqualizerPanel;
using Mods = juce::ModifierKeys;

// Plain ints, so that a table row can hold a combination such as left | alt and event() can pass
// it on as raw flags. JUCE's command modifier is Ctrl on Windows and Linux and Cmd on macOS.
const int left = Mods::leftButtonModifier;
const int right = Mods::rightButtonModifier;
const int shift = Mods::shiftModifier;
const int ctrl = Mods::commandModifier;
const int alt = Mods::altModifier;

// A synthetic event as the panel receives it from the toolkit.
juce::MouseEvent event(juce::Component& component, juce::Point<float> at, int mods, juce::Point<float> down,
                       int clicks = 1) {
  // The same time is used for the event and for its press. The dragged flag at the end is true
  // just when the two points differ, so a drag event back on its press point counts as not
  // dragged.
  const auto now = juce::Time::getCurrentTime();
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, Mods(mods),
                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now,
                          down, now, clicks, at != down);
}

// Distance in semitones to the nearest equal-tempered note with A at 440 Hz, from 0 to 0.5. For
// 1010 Hz, n is about 14.385, so the error is about 0.385.
double semitoneError(double frequency) {
  const double n = 12.0 * std::log2(frequency / 440.0);
  return std::abs(n - std::round(n));
}

class SampleEqualizerPanelMouse : public GuiTest {
protected:
  Panel& panel() { return under.panel; }
  // Reads the working settings, so a band can be checked in the middle of a gesture, before
  // anything is committed to the undo history.
  const domain::SampleEqualizerBand& band(int slot) {
    return panel().workingSettings().bands[static_cast<std::size_t>(slot)];
  }
  // Fills the slots from 0 in list order, so the first frequency is band 0, and leaves the others
  // at their defaults. The list must not be longer than Settings::bandCount.
  void loadBands(std::initializer_list<std::uint32_t> frequencies) {
    Settings settings;
    std::size_t slot = 0;
    for (const auto f : frequencies)
      settings.bands[slot++] = eqBand(0, f);
    under.load(settings);
  }
  // Computed from the band's present values, so the result moves with the band. Tests that drag a
  // band keep its first position in a variable and use it as the press point of the whole gesture.
  juce::Point<float> handle(int slot) { return prototype::bandHandlePosition(panel().plot(), band(slot)); }
  juce::Point<float> at(double frequency, double gainDb) {
    return {prototype::xForFrequency(panel().plot(), frequency), prototype::yForGain(panel().plot(), gainDb)};
  }
  void press(juce::Point<float> point, int mods) { panel().mouseDown(event(panel(), point, mods, point)); }
  // Needs a press at the same starting point before it. Several drags may follow one press, each
  // giving the pointer's position measured from that press and not from the previous drag.
  void drag(juce::Point<float> from, juce::Point<float> to, int mods) {
    panel().mouseDrag(event(panel(), to, mods, from));
  }
  void release(juce::Point<float> from, juce::Point<float> to, int mods) {
    panel().mouseUp(event(panel(), to, mods, from));
  }
  // Press, move and release with the same modifiers.
  void gesture(juce::Point<float> from, juce::Point<float> to, int mods) {
    press(from, mods);
    drag(from, to, mods);
    release(from, to, mods);
  }
  // GoogleTest builds a new fixture for each test, so no selection, undo history or enabled state
  // carries over from one test to the next.
  PanelUnderTest under{1000, 430};
};

TEST_F(SampleEqualizerPanelMouse, AClickOnEmptySpaceAddsTheShapeOfItsPlaceAndStartsADrag) {
  struct Case {
    double frequency;
    int mods;
    std::uint8_t shape;
  };
  for (const auto& c : {Case{25, left, 3}, Case{18000, left, 4}, Case{1000, left, 0}, Case{1000, left | alt, 5},
                        Case{25, left | alt, 5}}) {
    // Loading also starts the undo history afresh: each round ends at depth 1, and the next one
    // expects 0 after its press.
    under.load({});
    const auto point = at(c.frequency, 6.0);
    press(point, c.mods);
    ASSERT_EQ(panel().focused(), 0) << c.frequency;
    EXPECT_EQ(band(0).shape, c.shape) << c.frequency;
    // The frequency has been through pixels and back, hence a tolerance of one percent: 10 Hz at
    // 1000 Hz, but just 0.25 Hz at 25 Hz.
    EXPECT_NEAR(band(0).frequency, c.frequency, c.frequency * 0.01) << c.frequency;
    EXPECT_TRUE(panel().gestureRunning()) << "the new band is dragged at once";
    EXPECT_EQ(panel().undoDepth(), 0u) << "committed only when the drag ends";
    // The pointer never moved, yet the release records a step, because adding the band is itself
    // an edit.
    release(point, point, c.mods);
    EXPECT_EQ(panel().undoDepth(), 1u);
  }
  // With every slot in use a click adds nothing and starts nothing.
  Settings full;
  // The bands stand at 40, 50, 60 Hz and so on, while the click goes to 12000 Hz and -9 dB, so the
  // press meets empty space and not a handle.
  for (std::size_t slot = 0; slot < Settings::bandCount; ++slot)
    full.bands[slot] = eqBand(0, static_cast<std::uint32_t>(40 + 10 * slot), 0);
  under.load(full);
  const auto point = at(12000, -9.0);
  press(point, left);
  EXPECT_EQ(panel().workingSettings(), full);
  EXPECT_FALSE(panel().gestureRunning());
}

TEST_F(SampleEqualizerPanelMouse, ShiftDragsFinelyAndWithoutTheSnapToZero) {
  // The plot spans this range both above and below 0 dB, so its whole height stands for twice the
  // value. Range and height are read once and must stay the same through the loads below.
  const double range = panel().displayRangeDb();
  const float height = [&] {
    under.load({});
    return panel().plotBounds().getHeight();
  }();
  struct Case {
    double offsetDb; // the pointer's movement in dB at full speed
    int mods;
    std::int32_t gain;
  };
  // 0.17 dB snaps to 0; 1 dB with Shift moves 0.15 dB and stays there.
  for (const auto& c : {Case{0.17, left, 0}, Case{-0.17, left, 0}, Case{1.0, left | shift, 150},
                        Case{-1.0, left | shift, -150}, Case{0.5, left, 500}}) {
    loadBands({1000});
    const auto from = handle(0);
    // Negated because y grows downward. With a range of 12 dB and a height of 240 pixels, 1 dB
    // would be 240 / 24 = 10 pixels, and raising the gain by it gives dy = -10.
    const float dy = static_cast<float>(-c.offsetDb / (range * 2.0) * height);
    gesture(from, from.translated(0.0f, dy), c.mods);
    // Gains are in thousandths of a dB. The 150 reached with Shift is nearer to zero than the 0.17
    // dB that snaps without it, so it shows that the snap is off; 0.5 dB lies outside the snap.
    EXPECT_EQ(band(0).gain, c.gain) << c.offsetDb;
    EXPECT_EQ(band(0).frequency, 1000u);
  }
}

TEST_F(SampleEqualizerPanelMouse, CtrlKeepsOneAxisAndTiesKeepTheFrequency) {
  struct Case {
    float dx, dy;
    bool frequencyMoves, gainMoves;
  };
  // The longer movement picks the axis: 60 across and 20 up moves the frequency, 20 across and 60
  // up the gain. The equal pair is the tie, which goes to the gain.
  for (const auto& c : {Case{40, -40, false, true}, Case{60, -20, true, false}, Case{20, -60, false, true}}) {
    loadBands({1000});
    // Whole pixels, so that equal movements are exactly equal.
    const auto from = handle(0).roundToInt().toFloat();
    press(from, left | ctrl);
    drag(from, from.translated(c.dx, c.dy), left | ctrl);
    EXPECT_EQ(band(0).frequency != 1000u, c.frequencyMoves) << c.dx << " " << c.dy;
    EXPECT_EQ(band(0).gain != 0, c.gainMoves) << c.dx << " " << c.dy;
    release(from, from.translated(c.dx, c.dy), left | ctrl);
    // Without movement the same press and release would deselect the band, as the test of
    // Ctrl-clicks below shows, so the panel has to tell the two apart by the time of the release.
    EXPECT_NE(panel().selectedBands() & 1u, 0u) << "a Ctrl-drag on a selected band keeps it selected";
  }
}

TEST_F(SampleEqualizerPanelMouse, AltSnapsEachBandToItsOwnSemitone) {
  loadBands({1010, 2020});
  // Bit n of the mask stands for slot n, so 3 selects slots 0 and 1. The second argument is the
  // focused slot, with -1 for none.
  panel().selectBands(3u, 0);
  const auto from = handle(0);
  gesture(from, from.translated(7.0f, 0.0f), left | alt);
  // Both bands start about 0.385 semitone off a note. Near 1000 Hz half a hertz is about 0.009
  // semitone, so the limit leaves room for rounding to whole hertz and little more.
  EXPECT_LT(semitoneError(band(0).frequency), 0.01) << band(0).frequency;
  EXPECT_LT(semitoneError(band(1).frequency), 0.01) << band(1).frequency;
}

TEST_F(SampleEqualizerPanelMouse, DraggingPastTheTopAndBackRestoresTheSpacing) {
  loadBands({1000, 2000, 5000});
  panel().selectBands(7u, 0);
  const auto from = handle(0);
  const float width = panel().plotBounds().getWidth();
  press(from, left);
  // Twice the plot's width is enough to push all three bands to the upper limit. Once they are
  // equal their working values hold no spacing, so what comes back later must derive from the
  // values at the press.
  drag(from, from.translated(width * 2.0f, 0.0f), left);
  for (int slot = 0; slot < 3; ++slot)
    EXPECT_EQ(band(slot).frequency, 30000u) << slot;
  drag(from, from.translated(-width * 0.3f, 0.0f), left);
  // Back on the press point the event is no longer flagged as dragged, but the bands still have to
  // return to exactly their first frequencies.
  drag(from, from, left);
  release(from, from, left);
  EXPECT_EQ(band(0).frequency, 1000u);
  EXPECT_EQ(band(1).frequency, 2000u);
  EXPECT_EQ(band(2).frequency, 5000u);
  EXPECT_EQ(panel().undoDepth(), 0u) << "a drag that ends where it began records nothing";
}

TEST_F(SampleEqualizerPanelMouse, CtrlSelectsAreasAndTogglesBands) {
  loadBands({100, 200, 400, 8000});
  panel().selectBands(1u << 3, 3);
  // A rectangle around the 200 and 400 Hz handles replaces the selection.
  const auto a = handle(1), b = handle(2);
  // The margin of 20 pixels has to clear the handle of slot 1, or the press would take hold of
  // that band, and must not reach the handle at 100 Hz.
  const juce::Point<float> start(a.x - 20.0f, a.y - 20.0f), end(b.x + 20.0f, b.y + 20.0f);
  press(start, left | ctrl);
  drag(start, end, left | ctrl);
  EXPECT_TRUE(panel().isAreaSelecting());
  release(start, end, left | ctrl);
  // Bits 1 and 2, so 2 + 4 = 6; slot 3, selected before, is gone.
  EXPECT_EQ(panel().selectedBands(), 6u);
  EXPECT_EQ(panel().focused(), 2) << "the last band found";
  EXPECT_EQ(panel().undoDepth(), 0u) << "selection is never an edit";

  // A Ctrl-click on a selected band without moving deselects it.
  press(handle(1), left | ctrl);
  release(handle(1), handle(1), left | ctrl);
  EXPECT_EQ(panel().selectedBands(), 4u);
  // A Ctrl-click on empty space clears the selection.
  const auto empty = at(3000, -10.0);
  press(empty, left | ctrl);
  release(empty, empty, left | ctrl);
  EXPECT_EQ(panel().selectedBands(), 0u);
  EXPECT_EQ(panel().focused(), -1);
}

TEST_F(SampleEqualizerPanelMouse, RightClickSelectsTheBandAloneBeforeItsMenu) {
  loadBands({100, 200, 400});
  panel().selectBands(3u, 0);
  // No release follows: the selection has to be right as soon as the button goes down, since the
  // menu acts on it.
  press(handle(2), right);
  EXPECT_EQ(panel().selectedBands(), 4u);
  EXPECT_EQ(panel().focused(), 2);
  juce::PopupMenu::dismissAllActiveMenus();
  // On a band of the selection the selection stays.
  panel().selectBands(3u, 0);
  press(handle(1), right);
  EXPECT_EQ(panel().selectedBands(), 3u);
  juce::PopupMenu::dismissAllActiveMenus();
  // Lets the message loop deal with what the dismissed menus left behind while the panel still
  // exists.
  pumpMessages(20);
}

TEST_F(SampleEqualizerPanelMouse, RangeArrowsAndQHandlesDragAndResetTheSelection) {
  Settings settings;
  settings.bands[0] = dynamicBand(300, 0, -6000);
  settings.bands[1] = dynamicBand(3000, 0, -3000);
  settings.bands[2] = eqBand(4, 10000); // a cut at 24 dB/oct has a Q
  settings.bands[2].slope = 6;          // but not at 6 dB/oct
  under.load(settings);
  panel().selectBands(7u, 0);
  const auto p = panel().plot();
  const auto tip = prototype::dynamicHandlePosition(p, band(0));
  // Checked first, because a press that missed the arrow would start some other gesture and the
  // range checks would fail for an unclear reason.
  ASSERT_TRUE(panel().rangeArrowHit(tip));
  const float height = panel().plotBounds().getHeight();
  const float dy = static_cast<float>(-2.0 / (panel().displayRangeDb() * 2.0) * height); // +2 dB
  gesture(tip, tip.translated(0.0f, dy), left);
  // Both ranges move by the same 2 dB: -6000 + 2000 = -4000 and -3000 + 2000 = -1000.
  EXPECT_EQ(band(0).range, -4000);
  EXPECT_EQ(band(1).range, -1000);
  EXPECT_EQ(panel().undoDepth(), 1u);
  const auto moved = prototype::dynamicHandlePosition(p, band(0));
  panel().mouseDoubleClick(event(panel(), moved, left, moved, 2));
  // The reset goes to a fixed value and not to the loaded one, since the second band began at
  // -3000.
  EXPECT_EQ(band(0).range, -6000);
  EXPECT_EQ(band(1).range, -6000);

  // The right side handle widens or narrows every band but the first-order cut.
  const auto bar = prototype::qBarGeometry(p, &band(0), panel().soundSampleRate());
  ASSERT_EQ(panel().qSideHit(bar.getEnd()), 1);
  EXPECT_EQ(panel().qSideHit(bar.getStart()), -1);
  gesture(bar.getEnd(), bar.getEnd().translated(30.0f, 0.0f), left);
  EXPECT_LT(band(0).q, 1000);
  EXPECT_EQ(band(1).q, band(0).q) << "the same ratio";
  EXPECT_EQ(band(2).q, 1000);
  // The bar's ends moved with the Q, so the geometry is worked out again before the double click.
  const auto bar2 = prototype::qBarGeometry(p, &band(0), panel().soundSampleRate());
  panel().mouseDoubleClick(event(panel(), bar2.getEnd(), left, bar2.getEnd(), 2));
  EXPECT_EQ(band(0).q, 1000);
  EXPECT_EQ(band(1).q, 1000);
}

TEST_F(SampleEqualizerPanelMouse, DoubleClicksAddOrOpenTheFrequencyEntry) {
  loadBands({1000});
  panel().selectBands(0u, -1);
  const auto empty = at(5000, 3.0);
  panel().mouseDoubleClick(event(panel(), empty, left, empty, 2));
  // Slot 0 is in use, so the new band takes slot 1, the first free one.
  EXPECT_TRUE(band(1).enabled);
  EXPECT_EQ(band(1).gain, 3000);
  EXPECT_EQ(panel().undoDepth(), 1u) << "committed at once";
  panel().mouseDoubleClick(event(panel(), handle(0), left, handle(0), 2));
  EXPECT_EQ(panel().selectedBands(), 1u);
  EXPECT_EQ(panel().focused(), 0);
}

TEST_F(SampleEqualizerPanelMouse, WheelStepsQAndSlopesWithinTheirLimits) {
  Settings settings;
  settings.bands[0] = eqBand(0, 1000);
  settings.bands[1] = eqBand(4, 8000);
  settings.bands[1].slope = 96;
  settings.bands[2] = eqBand(3, 50);
  settings.bands[2].slope = 6;
  under.load(settings);
  // Without a modifier the wheel changes Q; with Alt it steps the slope. The point is looked up at
  // each call, so the wheel always turns over the band's present handle.
  const auto wheel = [&](int slot, float delta, int mods) {
    juce::MouseWheelDetails details{};
    details.deltaY = delta;
    const auto point = handle(slot);
    panel().mouseWheelMove(event(panel(), point, mods, point), details);
  };
  wheel(0, 0.5f, 0);
  EXPECT_EQ(band(0).q, 2000) << "2^(0.5 x 2)";
  wheel(1, 0.5f, alt);
  EXPECT_EQ(band(1).slope, 96) << "the steepest stays";
  wheel(2, -0.5f, alt);
  EXPECT_EQ(band(2).slope, 6) << "the gentlest stays";
  // Has to come before the last step, which raises the slope from 6 to 12 and so ends the
  // first-order case.
  wheel(2, 0.5f, 0);
  EXPECT_EQ(band(2).q, 1000) << "a first-order cut has no Q";
  wheel(2, 0.5f, alt);
  EXPECT_EQ(band(2).slope, 12);
}

// The timer commits a wheel burst once it has been quiet for 250 ms.
TEST_F(SampleEqualizerPanelMouse, WheelNotchesCloseTogetherMakeOneUndoStep) {
  loadBands({1000});
  panel().setVisible(true);
  // The panel's timer runs just while the panel is showing, and without it no burst would ever be
  // committed.
  panel().addToDesktop(0);
  const auto point = handle(0);
  juce::MouseWheelDetails details{};
  details.deltaY = 0.1f;
  const auto notch = [&] { panel().mouseWheelMove(event(panel(), point, 0, point), details); };
  notch();
  pumpMessages(100);
  notch();
  pumpMessages(450);
  // The notches are 100 ms apart, less than the quiet time, so they share a step. The next two are
  // 350 ms apart and make one each, which gives 3 in the end.
  EXPECT_EQ(panel().undoDepth(), 1u);
  notch();
  pumpMessages(350);
  notch();
  pumpMessages(450);
  EXPECT_EQ(panel().undoDepth(), 3u);
  panel().removeFromDesktop();
}

TEST_F(SampleEqualizerPanelMouse, HoverFindsBandsTheMeterAndTheReadouts) {
  loadBands({1000, 1020});
  // Ties and near handles keep the nearer, then the lower slot.
  EXPECT_EQ(panel().bandAtPoint(handle(0)), 0);
  EXPECT_EQ(panel().bandAtPoint(handle(0).translated(0.0f, 40.0f)), -1);
  const auto meter = panel().meterBounds().getCentre();
  panel().mouseMove(event(panel(), meter, 0, meter));
  EXPECT_TRUE(panel().isMeterHovered());
  panel().mouseMove(event(panel(), handle(1), 0, handle(1)));
  EXPECT_FALSE(panel().isMeterHovered());
  panel().mouseExit(event(panel(), handle(1), 0, handle(1)));
  EXPECT_FALSE(panel().isMeterHovered());
  // A disabled panel ignores presses.
  panel().setEnabled(false);
  const auto empty = at(3000, 0.0);
  press(empty, left);
  // Slots 0 and 1 are loaded, so slot 2 is where a new band would have appeared.
  EXPECT_FALSE(band(2).enabled);
}

} // namespace
} // namespace sorvane::test
