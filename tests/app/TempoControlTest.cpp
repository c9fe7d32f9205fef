/*
 * Feeds the tempo control made-up key, text, mouse and wheel input and checks the value, the shown
 * text and the change count. The input routes lead to one value held between 20 and 300, so
 * several tests repeat the same limits and snapping by another route. Mouse events carry invented
 * times, which makes wheel pauses exact without waiting. The later tests cover the drawing helpers
 * around the control by painting into images and reading pixels, and they switch the shared
 * appearance before they draw or map a colour.
 */
#include "app/ui/TempoControl.h"
#include "app/ui/AdaptedColour.h"
#include "app/ui/AppearancePalette.h"
#include "app/ui/ControlGlyph.h"
#include "app/ui/PaintObservedLabel.h"
#include "app/ui/ReadoutPanel.h"
#include "tests/app/GuiFixture.h"

namespace sorvane::test {
namespace {

// Events carry their own times: the wheel's 250 ms pause is read from them.
juce::MouseEvent eventAt(juce::Component& component, juce::Point<float> at, juce::ModifierKeys mods,
                         juce::Point<float> downAt, juce::int64 timeMs) {
  const juce::Time time(timeMs);
  // The press point is passed apart from the current point, and the last argument marks the event
  // as dragged when the two differ. The same time serves for the event and the press.
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                          &component, &component, time, downAt, time, 1, at != downAt);
}

juce::MouseWheelDetails wheelOf(float deltaY, bool smooth) {
  // The braces zero the fields not set below, which would otherwise hold arbitrary values.
  juce::MouseWheelDetails wheel{};
  wheel.deltaY = deltaY;
  wheel.isSmooth = smooth;
  return wheel;
}

// Counts change notifications from construction on. At 160 x 36 the point (80, 18) used by the
// mouse tests is the control's centre.
struct Tempo : ui::TempoControl {
  int changes = 0;
  Tempo() {
    setSize(160, 36);
    onValueChange = [this] { ++changes; };
  }
  juce::String shown() { return numberLabel().getText(); }
};

class TempoControlTest : public GuiTest {};

// A step from a fractional tempo lands on the next whole number in that direction: 120.4 goes up
// to 121, not 121.4, and down to 120, not 119.4. At a limit the value stays put, as 20 does.
TEST_F(TempoControlTest, StepsSnapAFractionalTempoToTheNeighbouringWholeBpm) {
  const std::tuple<double, int, double> cases[] = {{120.4, 1, 121.0},  {120.4, -1, 120.0}, {120.0, 1, 121.0},
                                                   {120.0, -1, 119.0}, {299.5, 1, 300.0},  {20.0, -1, 20.0}};
  for (const auto& [start, count, expected] : cases) {
    Tempo tempo;
    tempo.setTempo(start, juce::dontSendNotification);
    tempo.step(count);
    EXPECT_DOUBLE_EQ(tempo.getValue(), expected) << start << " " << count;
  }
  Tempo tempo;
  tempo.setTempo(300.0, juce::dontSendNotification);
  EXPECT_FALSE(tempo.increase().isEnabled()) << "at 300 the plus button is off";
  EXPECT_TRUE(tempo.decrease().isEnabled());
  EXPECT_EQ(tempo.shown(), "300");
  tempo.setTempo(120.5, juce::dontSendNotification);
  EXPECT_EQ(tempo.shown(), "120.5");
  EXPECT_TRUE(tempo.keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
  EXPECT_DOUBLE_EQ(tempo.getValue(), 121.0);
  EXPECT_TRUE(tempo.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
  EXPECT_DOUBLE_EQ(tempo.getValue(), 120.0);
  // With Shift held the key is left unhandled and the value stays at 120, which the last check of
  // this test relies on.
  EXPECT_FALSE(tempo.keyPressed(juce::KeyPress(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0)));
  tempo.setEnabled(false);
  tempo.step(1);
  EXPECT_DOUBLE_EQ(tempo.getValue(), 120.0) << "a disabled control does not step";
}

// A comma counts as a decimal point and outer spaces are ignored. A readable number out of range
// is clamped, so 500 becomes 300 and 5 becomes 20. Text that is refused, including -90, leaves the
// starting 120 instead of being clamped to 20.
TEST_F(TempoControlTest, TypedTextIsTakenOnlyWhenItIsOneNumber) {
  const std::tuple<const char*, double> cases[] = {{"98,5", 98.5}, {" 140 ", 140.0}, {"500", 300.0},
                                                   {"5", 20.0},    {"1.2.3", 120.0}, {"abc", 120.0},
                                                   {"", 120.0},    {"-90", 120.0},   {".", 120.0}};
  for (const auto& [text, expected] : cases) {
    Tempo tempo;
    // The synchronous notification runs the label's listeners before the call returns, as a
    // finished edit would.
    tempo.numberLabel().setText(text, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ(tempo.getValue(), expected) << text;
    // Zeros go first, then the point: 140 becomes 140.000, then 140., then 140. The point stops
    // the first trim, so the 0 of 140 survives.
    EXPECT_EQ(tempo.shown(), juce::String(expected, 3).trimCharactersAtEnd("0").trimCharactersAtEnd("."))
        << "an invalid entry snaps back: " << text;
  }
}

TEST_F(TempoControlTest, ADragMovesOneBpmPerSixPixelsUpOrRight) {
  // Rightward and upward pixels add up, and whole sixes count: 11 px is 1 step, 12 px is 2, and 6
  // right with 6 up is also 2. 18 px down is 3 steps back, giving 117.
  const std::tuple<float, float, double> cases[] = {{0, -11, 121}, {0, -12, 122}, {12, 0, 122},
                                                    {6, -6, 122},  {-12, 0, 118}, {0, 18, 117}};
  const juce::Point<float> start(80.0f, 18.0f);
  for (const auto& [dx, dy, expected] : cases) {
    Tempo tempo;
    int interactions = 0;
    tempo.onInteractionStart = [&interactions] { ++interactions; };
    tempo.mouseDown(eventAt(tempo, start, juce::ModifierKeys::leftButtonModifier, start, 1000));
    tempo.mouseDrag(
        eventAt(tempo, start + juce::Point<float>(dx, dy), juce::ModifierKeys::leftButtonModifier, start, 1010));
    EXPECT_DOUBLE_EQ(tempo.getValue(), expected) << dx << " " << dy;
    // The press reports the interaction; the drag must not report it again.
    EXPECT_EQ(interactions, 1);
    // The value follows from the distance to the press point, not from adding up moves, so
    // returning there undoes the drag.
    tempo.mouseDrag(eventAt(tempo, start, juce::ModifierKeys::leftButtonModifier, start, 1020));
    EXPECT_DOUBLE_EQ(tempo.getValue(), 120.0) << "back at the start restores the value at the press";
    tempo.mouseUp(eventAt(tempo, start, {}, start, 1030));
  }
  Tempo fractional;
  fractional.setTempo(120.4, juce::dontSendNotification);
  fractional.mouseDown(eventAt(fractional, start, juce::ModifierKeys::leftButtonModifier, start, 1000));
  fractional.mouseDrag(
      eventAt(fractional, start + juce::Point<float>(0, -6), juce::ModifierKeys::leftButtonModifier, start, 1010));
  EXPECT_DOUBLE_EQ(fractional.getValue(), 121.0);
  // 2 px is less than one step, so the exact 120.4 comes back and not a rounded 120, even after
  // the drag had reached 121.
  fractional.mouseDrag(
      eventAt(fractional, start + juce::Point<float>(0, 2), juce::ModifierKeys::leftButtonModifier, start, 1020));
  EXPECT_DOUBLE_EQ(fractional.getValue(), 120.4);
}

// A smooth wheel counts ten steps per unit of delta, so 0.06 is 0.6 steps. Whole steps are applied
// and the rest is carried over to the next event.
TEST_F(TempoControlTest, ATrackpadWheelCollectsFractionsUntilAPause) {
  const juce::Point<float> at(80.0f, 18.0f);
  Tempo tempo;
  tempo.mouseWheelMove(eventAt(tempo, at, {}, at, 10000), wheelOf(0.06f, true));
  EXPECT_DOUBLE_EQ(tempo.getValue(), 120.0) << "0.6 steps: not yet";
  // Were this duplicate counted, the sum would reach 1.2 and the tempo would already be 121.
  tempo.mouseWheelMove(eventAt(tempo, at, {}, at, 10000), wheelOf(0.06f, true));
  EXPECT_DOUBLE_EQ(tempo.getValue(), 120.0) << "an event with the same time is dropped";
  tempo.mouseWheelMove(eventAt(tempo, at, {}, at, 10040), wheelOf(0.06f, true));
  EXPECT_DOUBLE_EQ(tempo.getValue(), 121.0) << "1.2 steps after the second";
  tempo.mouseWheelMove(eventAt(tempo, at, {}, at, 10080), wheelOf(0.06f, true));
  EXPECT_DOUBLE_EQ(tempo.getValue(), 121.0) << "0.2 + 0.6";
  // 320 ms after the last event the 0.8 is gone and only the new 0.6 counts. Kept, the sum of 1.4
  // would have moved the tempo to 122.
  tempo.mouseWheelMove(eventAt(tempo, at, {}, at, 10400), wheelOf(0.06f, true));
  EXPECT_DOUBLE_EQ(tempo.getValue(), 121.0) << "a pause over 250 ms drops the 0.8 remainder";
  tempo.mouseWheelMove(eventAt(tempo, at, {}, at, 10500), wheelOf(-0.06f, true));
  EXPECT_DOUBLE_EQ(tempo.getValue(), 121.0) << "turning back drops the remainder";
  // An event that is not smooth gives one step whatever its size; at the smooth rate, 0.2 would
  // have been two steps.
  tempo.mouseWheelMove(eventAt(tempo, at, {}, at, 10510), wheelOf(-0.2f, false));
  EXPECT_DOUBLE_EQ(tempo.getValue(), 120.0) << "a notch is one step";
  tempo.mouseWheelMove(eventAt(tempo, at, juce::ModifierKeys::leftButtonModifier, at, 10520), wheelOf(-0.2f, false));
  EXPECT_DOUBLE_EQ(tempo.getValue(), 120.0) << "not while a button is down";
}

TEST_F(TempoControlTest, TheDashClearsOnlyWithANotification) {
  Tempo tempo;
  // Setting the flag does not touch the label, so the display has to be refreshed by hand.
  tempo.showsUnknown = true;
  tempo.refreshDisplay();
  EXPECT_EQ(tempo.shown(), juce::String(juce::CharPointer_UTF8("\xe2\x80\x93")));
  tempo.setTempo(128.0, juce::dontSendNotification);
  EXPECT_TRUE(tempo.showsUnknown) << "without notification the dash stays";
  EXPECT_EQ(tempo.changes, 0);
  tempo.setTempo(128.0, juce::sendNotificationSync);
  EXPECT_FALSE(tempo.showsUnknown);
  EXPECT_EQ(tempo.changes, 1) << "an unchanged value still reports the dash going";
  EXPECT_EQ(tempo.shown(), "128");
  // NaN is not a tempo and compares false with both limits, so it has to be refused, leaving 128
  // in place.
  tempo.setTempo(std::nan(""), juce::sendNotificationSync);
  EXPECT_DOUBLE_EQ(tempo.getValue(), 128.0);

  // Created directly because getAccessibilityHandler returns null for a component that is not on a
  // window.
  auto handler = tempo.createAccessibilityHandler();
  ASSERT_NE(handler->getValueInterface(), nullptr);
  // Takes the same decimal comma as typing into the label does.
  handler->getValueInterface()->setValueAsString("99,5");
  EXPECT_DOUBLE_EQ(tempo.getValue(), 99.5) << "typed through accessibility";
  EXPECT_EQ(handler->getValueInterface()->getRange().getInterval(), 1.0);
}

TEST_F(TempoControlTest, APaintObserverRunsOnceWhenShown) {
  ui::PaintObservedLabel label;
  label.setSize(80, 20);
  int runs = 0;
  label.setPaintObserver([&runs] { ++runs; });
  // This paint must not use up the observer, which still has to run once the label is showing.
  paintComponent(label);
  EXPECT_EQ(runs, 0) << "not while off screen";
  label.addToDesktop(0);
  label.setVisible(true);
  // The first of these paints runs the observer and the second finds it spent, so the count ends
  // at 1.
  paintComponent(label);
  paintComponent(label);
  EXPECT_EQ(runs, 1);
  // Setting a new observer arms the label again. Its exception has to be caught inside the paint
  // call.
  label.setPaintObserver([] { throw std::runtime_error("observer failed"); });
  EXPECT_NO_THROW(paintComponent(label));
  label.removeFromDesktop();
}

TEST_F(TempoControlTest, AdaptedColoursFollowTheAppearanceAndKeepAlpha) {
  const juce::Colour grey = juce::Colour(0xffaeb4c0).withAlpha(0.5f);
  EXPECT_EQ(ui::adaptColourToTheme(grey), grey) << "Dark is unchanged";
  ui::setAppearance(ui::Appearance::Light);
  const auto& palette = ui::appearancePalette(ui::Appearance::Light);
  const auto light = ui::adaptColourToTheme(grey);
  // A grey becomes a blend between two palette colours, here 72% of the way to emphasis, and then
  // takes back its own alpha.
  EXPECT_EQ(light, palette[ui::PaletteRole::textOnAccent]
                       .interpolatedWith(palette[ui::PaletteRole::emphasis], 0.72f)
                       .withAlpha(grey.getAlpha()))
      << "the Light mapping at alpha 0.5";
  // A clearly coloured input takes the appearance's own colour mapping instead of the grey blend.
  EXPECT_EQ(ui::adaptColourToTheme(juce::Colour(0xff75c99a)),
            ui::appearanceColour(juce::Colour(0xff75c99a), ui::Appearance::Light));
  EXPECT_EQ(ui::adaptColourToTheme(juce::Colour(0xff111319)), palette[ui::PaletteRole::textOnAccent]);
  ui::setAppearance(ui::Appearance::Retro);
  const auto& retro = ui::appearancePalette(ui::Appearance::Retro);
  EXPECT_EQ(ui::adaptColourToTheme(juce::Colour(0xffec8585)), retro[ui::PaletteRole::emphasis]) << "bright: emphasis";
  // The cast picks the 0 to 255 overload of withAlpha; a plain int would be ambiguous with the
  // float one.
  EXPECT_EQ(ui::adaptColourToTheme(juce::Colour(0x80303744)),
            retro[ui::PaletteRole::textOnAccent]
                .interpolatedWith(retro[ui::PaletteRole::emphasis], 0.25f)
                .withAlpha(static_cast<juce::uint8>(0x80)));
  ui::setAppearance(ui::Appearance::Studio);
  EXPECT_EQ(ui::adaptColourToTheme(juce::Colour(0xfff0a83a)), juce::Colour(0xfff0bba0));
  EXPECT_EQ(ui::adaptColourToTheme(juce::Colour(0xffec8585)), juce::Colour(0xffec8585));
}

TEST_F(TempoControlTest, GlyphsStrokeTheirPathsInTheirBox) {
  // Runs one past each end of the valid types, 1 to 9, because 0 and 10 must draw nothing.
  for (int type = 0; type <= 10; ++type) {
    juce::Image image(juce::Image::ARGB, 30, 30, true);
    juce::Graphics g(image);
    g.setColour(juce::Colours::white);
    ui::drawControlGlyph(g, type, {0.0f, 0.0f, 30.0f, 30.0f});
    bool any = false;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 30; ++x)
        any = any || image.getPixelAt(x, y).getAlpha() > 0;
    EXPECT_EQ(any, type >= 1 && type <= 9) << type;
    // The box spans 8 to 22 in the 30 px image; the tested area is one pixel larger on each side
    // to allow for soft edges.
    EXPECT_TRUE(clearOutside(image, {7, 7, 16, 16})) << "inside the 14 x 14 box: " << type;
    if (type == 6) {
      EXPECT_GT(image.getPixelAt(8 + 9, 8 + 7).getAlpha(), 100) << "the right chevron's tip";
    }
  }
}

TEST_F(TempoControlTest, DisplayFramesDifferByAppearanceAndTheStripDims) {
  const std::tuple<ui::Appearance, bool> cases[] = {
      {ui::Appearance::Dark, false}, {ui::Appearance::Light, true}, {ui::Appearance::Retro, true}};
  for (const auto& [appearance, framed] : cases) {
    ui::setAppearance(appearance);
    juce::Image image(juce::Image::ARGB, 60, 40, true);
    juce::Graphics g(image);
    ui::drawDisplayFrame(g, {0.0f, 0.0f, 60.0f, 40.0f});
    // Looks at two rows, since the frame's top line may fall on either.
    const bool drawn = image.getPixelAt(30, 0).getAlpha() > 0 || image.getPixelAt(30, 1).getAlpha() > 0;
    EXPECT_EQ(drawn, framed) << test::appearanceName(appearance);
  }
  ui::setAppearance(ui::Appearance::Dark);
  juce::Image lit(juce::Image::ARGB, 60, 60, true), dim(juce::Image::ARGB, 60, 60, true);
  {
    // The scope ends both graphics contexts before their pixels are read.
    juce::Graphics g(lit);
    ui::drawDisplayStrip(g, {0.0f, 0.0f, 60.0f, 60.0f}, true);
    juce::Graphics h(dim);
    ui::drawDisplayStrip(h, {0.0f, 0.0f, 60.0f, 60.0f}, false);
  }
  // 32 px centred in 60 covers rows 14 to 46, so row 10 is above the strip and row 30 inside it.
  EXPECT_EQ(lit.getPixelAt(30, 10).getAlpha(), 0) << "the strip is 32 px, centred";
  EXPECT_EQ(lit.getPixelAt(30, 30).getAlpha(), 255);
  // Two opaque layers at 0.45 cover 1 - 0.55 x 0.55, about 0.70, or roughly 178 of 255, which is
  // below the limit of 200.
  EXPECT_LT(dim.getPixelAt(30, 30).getAlpha(), 200) << "two layers, each dimmed to 0.45";
}

} // namespace
} // namespace sorvane::test
