/*
 * Exercises a number field that drives a partner knob, and the segment drawing of numbers, by
 * calling event handlers directly and reading back values, focus and pixels. Built mouse events go
 * to the field, and the effects are read from the knob, the gesture callbacks and the counters in
 * the shared panel. Only the text-entry test puts that panel on the desktop, because keyboard
 * focus needs a real window. The drawing test renders into transparent images, so a pixel's alpha
 * tells what was painted there.
 */
#include "app/ui/SampleParameterField.h"
#include "app/ui/SampleParameterControl.h"
#include "tests/app/GuiFixture.h"

namespace sorvane::test {
namespace {

// Positions are relative to `component`, which is both the event's target and its originator. The
// event counts as dragged exactly when `at` differs from `downAt`, so a press or plain click must
// pass the same point twice.
juce::MouseEvent eventAt(juce::Component& component, juce::Point<float> at, juce::ModifierKeys mods,
                         juce::Point<float> downAt, int clicks = 1) {
  // Set once and then advanced by 1 ms per event, so that events built in quick succession still
  // carry distinct, rising times.
  static juce::int64 ms = juce::Time::currentTimeMillis();
  const juce::Time time(++ms);
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                          &component, &component, time, downAt, time, clicks, at != downAt);
}

const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);

// Shared by the panel's knob and the free-standing one in the drag test: their values can be
// compared only while range, step and start value are the same.
void setUpKnob(ui::SampleParameterControl& knob) {
  knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
  knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
  knob.setRange(-24.0, 24.0, 1.0);
  knob.setDoubleClickReturnValue(true, 0.0);
  knob.setValue(3.0, juce::dontSendNotification);
}

// A semitone knob and its drag field in one window.
struct Panel : juce::Component {
  // The field keeps a pointer to the knob as its partner. Members are destroyed in reverse order,
  // so declaring the knob first lets it outlive the field.
  ui::SampleParameterControl knob;
  ui::SampleParameterField field;
  int applied = 0, cancelled = 0;
  Panel() {
    setUpKnob(knob);
    // `tabInto` starts from the knob, which therefore has to accept the focus.
    knob.setWantsKeyboardFocus(true);
    addAndMakeVisible(knob);
    addAndMakeVisible(field);
    knob.setBounds(10, 10, 40, 40);
    field.setBounds(60, 15, 60, 28);
    field.setPartner(&knob, 0);
    field.setText("3", false);
    field.onReturnKey = [this] { ++applied; };
    field.onEscapeKey = [this] { ++cancelled; };
    setSize(200, 80);
  }
};

// Tab from the knob to the field, its next sibling.
void tabInto(Panel& panel) {
  // Needs the panel showing on the desktop. The move to the sibling reports the Tab key as its
  // cause, which a plain grab on the field would not.
  panel.knob.grabKeyboardFocus();
  panel.knob.moveKeyboardFocusToSibling(true);
}

class SampleParameterFieldTest : public GuiTest {};

TEST_F(SampleParameterFieldTest, DraggingTheNumberMovesThePartnerExactlyAsTheKnob) {
  Panel panel;
  ui::SampleParameterControl direct;
  setUpKnob(direct);
  direct.setSize(40, 40);
  int starts = 0, ends = 0;
  panel.knob.onGestureStart = [&starts] { ++starts; };
  panel.knob.onGestureEnd = [&ends] { ++ends; };

  // The centres of the 60 x 28 field and of the 40 x 40 knob. The points differ, so only the
  // distance dragged can make the values agree.
  const juce::Point<float> press(30.0f, 14.0f), knobPress(20.0f, 20.0f);
  panel.field.mouseDown(eventAt(panel.field, press, left, press));
  direct.mouseDown(eventAt(direct, knobPress, left, knobPress));
  // Offsets from the press, not from the previous step: going from -40 to -25 moves back down by
  // 15 px, so a change of direction is compared too.
  for (const float dy : {-10.0f, -40.0f, -25.0f}) {
    panel.field.mouseDrag(eventAt(panel.field, press.translated(0, dy), left, press));
    direct.mouseDrag(eventAt(direct, knobPress.translated(0, dy), left, knobPress));
    EXPECT_EQ(panel.knob.getValue(), direct.getValue()) << dy;
  }
  // Two knobs that never moved would also be equal; this shows that the drag did something.
  EXPECT_GT(panel.knob.getValue(), 3.0);
  panel.field.mouseUp(eventAt(panel.field, press.translated(0, -25), {}, press));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);

  // A double-click after a drag of more than 3 px is no request to type.
  panel.field.mouseDoubleClick(eventAt(panel.field, press, left, press, 2));
  EXPECT_FALSE(panel.field.inTextEntry());
  EXPECT_FALSE(panel.field.hasKeyboardFocus(false));

  // The wheel over the number turns the partner.
  const double before = panel.knob.getValue();
  juce::MouseWheelDetails wheel{};
  wheel.deltaY = 0.5f;
  panel.field.mouseWheelMove(eventAt(panel.field, press, {}, press), wheel);
  EXPECT_GT(panel.knob.getValue(), before);
}

TEST_F(SampleParameterFieldTest, TextEntryOpensOnDoubleClickOrTabAndEndsByItsKeys) {
  Panel panel;
  panel.addToDesktop(0);
  panel.setVisible(true);
  if (!focusOn(panel, panel.knob)) {
    panel.removeFromDesktop();
    GTEST_SKIP() << "another process kept the keyboard focus";
  }
  const juce::Point<float> press(30.0f, 14.0f);
  panel.field.mouseDown(eventAt(panel.field, press, left, press));
  panel.field.mouseUp(eventAt(panel.field, press, {}, press));
  // Press, release and double-click share one point, unlike in the drag test, so the double-click
  // counts as a request to type.
  panel.field.mouseDoubleClick(eventAt(panel.field, press, left, press, 2));
  ASSERT_TRUE(panel.field.inTextEntry());
  EXPECT_TRUE(panel.field.hasKeyboardFocus(false));
  // The panel starts the field with "3", one character, hence the range 0 to 1; "-7" below gives 0
  // to 2.
  EXPECT_EQ(panel.field.getHighlightedRegion(), juce::Range<int>(0, 1)) << "all text selected";

  // Return applies once and gives the focus away.
  EXPECT_TRUE(panel.field.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
  EXPECT_EQ(panel.applied, 1);
  EXPECT_FALSE(panel.field.inTextEntry());
  EXPECT_FALSE(panel.field.hasKeyboardFocus(false));

  // Tab focus opens text entry with everything selected.
  panel.field.setText("-7", false);
  tabInto(panel);
  ASSERT_TRUE(panel.field.hasKeyboardFocus(false));
  EXPECT_TRUE(panel.field.inTextEntry());
  EXPECT_EQ(panel.field.getHighlightedRegion(), juce::Range<int>(0, 2));

  // A click on another control while typing applies the text.
  panel.field.inputAttemptWhenModal();
  // One from Return and one from this click: giving the focus away after Return did not apply the
  // text again.
  EXPECT_EQ(panel.applied, 2);
  EXPECT_FALSE(panel.field.inTextEntry());

  // An Alt-press inside cancels, then reaches the knob as its reset.
  tabInto(panel);
  ASSERT_TRUE(panel.field.inTextEntry());
  // Any value but the reset value 0 will do, so that the reset below is visible.
  panel.knob.setValue(9.0, juce::dontSendNotification);
  const juce::ModifierKeys altLeft(juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
  panel.field.mouseDown(eventAt(panel.field, press, altLeft, press));
  panel.field.mouseUp(eventAt(panel.field, press, juce::ModifierKeys::altModifier, press));
  EXPECT_EQ(panel.cancelled, 1);
  EXPECT_EQ(panel.applied, 2);
  EXPECT_FALSE(panel.field.inTextEntry());
  EXPECT_EQ(panel.knob.getValue(), 0.0) << "the partner went back to its double-click value";

  // Disabling leaves text entry without a callback.
  tabInto(panel);
  ASSERT_TRUE(panel.field.inTextEntry());
  panel.field.setEnabled(false);
  EXPECT_FALSE(panel.field.inTextEntry());
  EXPECT_FALSE(panel.field.isCurrentlyModal(false));
  // Two applied and one cancelled from the steps before; a callback on disabling would make it 4.
  EXPECT_EQ(panel.applied + panel.cancelled, 3);
  panel.removeFromDesktop();
}

TEST_F(SampleParameterFieldTest, TheDisplayTextStandsInForTheEditTextWhileUnfocused) {
  ui::SampleParameterField field;
  field.setSize(60, 24);
  field.editText = "12.3456";
  field.displayText = "12.35";
  field.hasDisplayText = true;
  // The text equals `editText`, so losing the focus swaps in "12.35". The later "14" differs from
  // it and stays.
  field.setText("12.3456", false);
  field.focusLost(juce::Component::focusChangedByMouseClick);
  EXPECT_TRUE(field.showingDisplayText);
  EXPECT_EQ(field.getText(), "12.35");
  field.focusGained(juce::Component::focusChangedByTabKey);
  EXPECT_FALSE(field.showingDisplayText);
  EXPECT_EQ(field.getText(), "12.3456");
  field.setText("14", false);
  field.focusLost(juce::Component::focusChangedByMouseClick);
  EXPECT_FALSE(field.showingDisplayText) << "a typed change prevents the swap";
  EXPECT_EQ(field.getText(), "14");

  int lost = 0;
  field.onFocusLostWithCause = [&lost](juce::Component::FocusChangeType cause) {
    // Counts only the Tab cause, so the test also fails if the callback runs with another cause.
    lost += cause == juce::Component::focusChangedByTabKey ? 1 : 0;
  };
  field.focusLost(juce::Component::focusChangedByTabKey);
  EXPECT_EQ(lost, 1);

  auto handler = field.createAccessibilityHandler();
  ASSERT_NE(handler->getTextInterface(), nullptr);
  EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::editableText);
  // Set again so that the accessibility call below has a display pair to drop.
  field.hasDisplayText = true;
  handler->getTextInterface()->setText("5");
  EXPECT_EQ(field.getText(), "5");
  EXPECT_FALSE(field.hasDisplayText) << "text set through accessibility drops the display pair";
  EXPECT_EQ(handler->getTextInterface()->getTotalNumCharacters(), 1);
}

juce::Image segments(const juce::String& text, bool enabled = true) {
  juce::Image image(juce::Image::ARGB, 60, 30, true);
  juce::Graphics g(image);
  ui::drawSegmentNumber(g, {0.0f, 0.0f, 60.0f, 30.0f}, text, enabled, true);
  return image;
}

// Cell i of n centred in the 60 x 30 area: the left edge and the top.
juce::Point<int> cellPoint(int i, int n, float x, float y) {
  // Cells are 9 wide with gaps of 3, so n cells span 12n - 3. For n = 3 that is 33, and the left
  // edges are 13.5, 25.5 and 37.5; a single cell starts at 25.5. The top is 6.5 for a height of
  // 17. The sum is truncated to a pixel: cell 0 of 3 at (4.5, 0) gives (18, 6).
  const float left = 30.0f - (12.0f * n - 3.0f) / 2.0f + 12.0f * i;
  return {static_cast<int>(left + x), static_cast<int>(15.0f - 8.5f + y)};
}

TEST_F(SampleParameterFieldTest, SegmentDigitsLightTheirSegmentsAndFallBackToText) {
  // Alpha stands for brightness here: lit segments are above 150, unlit ones below 60, and
  // untouched pixels are 0.
  const auto bright = [](const juce::Image& image, juce::Point<int> p) {
    return image.getPixelAt(p.x, p.y).getAlpha();
  };
  const auto mixed = segments("Mixed");
  writeSnapshot("segment-mixed", mixed);
  // "Mixed" is checked as three cells, not five letters: each has its top and bottom bars lit and
  // its middle bar dark.
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(bright(mixed, cellPoint(i, 3, 4.5f, 0.0f)), 150) << "a lit: " << i;
    EXPECT_GT(bright(mixed, cellPoint(i, 3, 4.5f, 17.0f)), 150) << "d lit: " << i;
    EXPECT_LT(bright(mixed, cellPoint(i, 3, 4.5f, 8.5f)), 60) << "g dark: " << i;
  }
  const auto dash = segments("-");
  EXPECT_GT(bright(dash, cellPoint(0, 1, 4.5f, 8.5f)), 150);
  EXPECT_EQ(bright(dash, cellPoint(0, 1, 4.5f, 0.0f)), 0) << "no unlit segments for the dash";
  const auto seven = segments("7");
  EXPECT_GT(bright(seven, cellPoint(0, 1, 9.0f, 4.0f)), 150) << "b lit";
  EXPECT_GT(bright(seven, cellPoint(0, 1, 0.0f, 12.0f)), 10) << "e unlit but faintly drawn";
  EXPECT_LT(bright(seven, cellPoint(0, 1, 0.0f, 12.0f)), 60);
  // The same point of the same digit as in the "b lit" check, where the enabled digit exceeds 150.
  EXPECT_LT(bright(segments("7", false), cellPoint(0, 1, 9.0f, 4.0f)), 120) << "disabled digits dim";

  // Four characters are no segment number: the text is drawn as fitted text.
  const auto text = segments("1200");
  juce::Image expected(juce::Image::ARGB, 60, 30, true);
  {
    juce::Graphics g(expected);
    // Colour, font, size and minimum scale must match the fallback in `drawSegmentNumber`, since
    // the images are compared pixel by pixel; a change there needs the same change here.
    g.setColour(juce::Colour(0xffff7565));
    g.setFont(juce::Font(juce::Font::getDefaultMonospacedFontName(), 19.0f, juce::Font::plain));
    g.drawFittedText("1200", {0, 0, 60, 30}, juce::Justification::centred, 1, 0.6f);
  }
  int differing = 0, inked = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x) {
      differing += text.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
      inked += text.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    }
  // Two blank images would match as well, so the text must have left some ink before the
  // comparison means anything.
  EXPECT_GT(inked, 40);
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(segments("").getPixelAt(30, 15).getAlpha(), 0);
}

} // namespace
} // namespace sorvane::test
