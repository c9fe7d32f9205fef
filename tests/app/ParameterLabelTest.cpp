/*
 * Drives a parameter label and a parameter knob by calling their key, mouse and accessibility
 * entry points directly, and paints them into images to check what they draw. The label tests
 * follow one click action through each way of triggering it, with a running count. The knob tests
 * watch the reset flag from inside the value callback, then read single pixels to see where the
 * pointer stands.
 */
#include "app/ui/ParameterLabel.h"
#include "app/ui/SampleParameterControl.h"
#include "tests/app/GuiFixture.h"

#include <vector>

namespace sorvane::test {
namespace {

// Builds an event whose press and current position are the same, so it never looks like a drag.
// The static clock moves on 1 ms per call, which gives successive events increasing times.
juce::MouseEvent pointerEvent(juce::Component& component, juce::Point<float> at, juce::ModifierKeys mods,
                              int clicks = 1) {
  static juce::int64 ms = juce::Time::currentTimeMillis();
  const juce::Time time(++ms);
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                          &component, &component, time, at, time, clicks, false);
}

class ParameterLabelTest : public GuiTest {};

TEST_F(ParameterLabelTest, AClickableLabelAnswersReturnSpaceAndDownButNotUp) {
  ui::ParameterLabel label;
  label.setText("Engine", juce::dontSendNotification);
  label.setSize(80, 20);
  EXPECT_FALSE(label.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey))) << "a plain label handles no key";
  EXPECT_FALSE(label.getWantsKeyboardFocus());

  int clicks = 0;
  label.setClickAction([&clicks] { ++clicks; });
  EXPECT_TRUE(label.getWantsKeyboardFocus());
  EXPECT_EQ(label.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
  // The flag is what keyPressed returns, that is, whether the label consumed the key. The three
  // consumed keys each run the action once, hence the count of 3 below.
  const std::pair<int, bool> keys[] = {{juce::KeyPress::returnKey, true},
                                       {juce::KeyPress::spaceKey, true},
                                       {juce::KeyPress::downKey, true},
                                       {juce::KeyPress::upKey, false},
                                       {'a', false}};
  for (const auto& [code, handled] : keys)
    EXPECT_EQ(label.keyPressed(juce::KeyPress(code)), handled) << code;
  EXPECT_EQ(clicks, 3);

  const juce::Point<float> inside(10.0f, 10.0f);
  label.mouseUp(pointerEvent(label, inside, juce::ModifierKeys::leftButtonModifier));
  EXPECT_EQ(clicks, 4);
  // The label is 80 wide, so x = 100 lies outside it although the height matches.
  label.mouseUp(pointerEvent(label, {100.0f, 10.0f}, juce::ModifierKeys::leftButtonModifier));
  label.mouseUp(pointerEvent(label, inside, juce::ModifierKeys::rightButtonModifier));
  EXPECT_EQ(clicks, 4) << "a release outside or of the right button is no click";

  label.setEnabled(false);
  // A disabled label still consumes the key, so the press does not travel on to a parent
  // component; only the action is held back.
  EXPECT_TRUE(label.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
  EXPECT_EQ(clicks, 4) << "a disabled label does not run its action";
  label.setEnabled(true);

  // The role is chosen when a handler is created, so the check after the action is cleared asks
  // for a new handler instead of reusing this one.
  auto handler = label.createAccessibilityHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::button);
  EXPECT_TRUE(handler->getActions().invoke(juce::AccessibilityActionType::press));
  EXPECT_EQ(clicks, 5);

  // An empty function turns the label back into a plain one that lets Return pass.
  label.setClickAction({});
  EXPECT_FALSE(label.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
  EXPECT_EQ(label.createAccessibilityHandler()->getRole(), juce::AccessibilityRole::label);
}

TEST_F(ParameterLabelTest, TheIconAndTextAreDrawnAsOneCentredGroup) {
  ui::ParameterLabel label;
  label.setText("Stretch", juce::dontSendNotification);
  label.setColour(juce::Label::textColourId, juce::Colours::white);
  label.setBorderSize({});
  label.setSize(120, 20);
  label.icon = ui::MenuIcon::stretch;
  label.showsIcon = true;
  const auto image = paintComponent(label);
  writeSnapshot("parameter-label-icon", image);
  // Finds the horizontal extent of everything drawn. The alpha threshold leaves out faint
  // antialiased edges that would widen it.
  int leftmost = image.getWidth(), rightmost = -1;
  for (int x = 0; x < image.getWidth(); ++x)
    for (int y = 0; y < image.getHeight(); ++y)
      if (image.getPixelAt(x, y).getAlpha() > 40) {
        leftmost = std::min(leftmost, x);
        rightmost = std::max(rightmost, x);
      }
  // Needed before the centre check: with nothing drawn the extent stays at 120 and -1, whose
  // midpoint of 59.5 would pass as centred.
  ASSERT_GE(rightmost, 0);
  EXPECT_NEAR((leftmost + rightmost) / 2.0, 60.0, 4.0) << "icon and text are centred together";
  EXPECT_LT(leftmost, 60 - 16) << "the icon sits left of the text";
}

TEST_F(ParameterLabelTest, AKnobTellsItsCallbacksWhenAChangeIsAReset) {
  ui::SampleParameterControl knob;
  knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
  knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
  knob.setRange(-24.0, 24.0, 1.0);
  knob.setDoubleClickReturnValue(true, 0.0);
  // Starts away from the return value, since a slider reports only actual changes, and without
  // notification, so that `seen` begins empty.
  knob.setValue(7.0, juce::dontSendNotification);
  knob.setSize(40, 40);
  std::vector<bool> seen;
  // The flag has to be sampled inside the callback, because it is back to false once the mouse
  // call returns.
  knob.onValueChange = [&] { seen.push_back(knob.resetInProgress); };
  const juce::Point<float> at(20.0f, 20.0f);
  knob.mouseDoubleClick(pointerEvent(knob, at, juce::ModifierKeys::leftButtonModifier, 2));
  EXPECT_EQ(knob.getValue(), 0.0);
  EXPECT_FALSE(knob.resetInProgress) << "restored after the call";

  // An ordinary change between the two resets. It calls back synchronously and adds the false in
  // the middle of true, false, true, and it moves the knob off zero so that the Alt-click has
  // something to reset.
  knob.setValue(5.0, juce::sendNotificationSync);
  knob.mouseDown(pointerEvent(
      knob, at, juce::ModifierKeys(juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier)));
  knob.mouseUp(pointerEvent(knob, at, juce::ModifierKeys::altModifier));
  EXPECT_EQ(knob.getValue(), 0.0) << "Alt-click resets";
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(knob.resetInProgress);
}

TEST_F(ParameterLabelTest, TheCompactKnobPointsAtItsValue) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    ui::SampleParameterControl knob;
    knob.compactKnob = true;
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    knob.setRange(0.0, 1.0, 0.0);
    knob.setSize(45, 45);
    // Half of the 0 to 1 range is the middle of the knob's travel, which puts the pointer at the
    // top.
    knob.setValue(0.5, juce::dontSendNotification);
    auto image = paintComponent(knob);
    writeSnapshot(std::string("compact-knob-") + appearanceName(appearance), image);
    // The pointer dot is straight up at 0.37 of the face from the centre.
    const auto pointer = image.getPixelAt(22, 22 - 12);
    EXPECT_GT(pointer.getRed(), pointer.getBlue() + 40) << "the red pointer dot";
    knob.setValue(0.0, juce::dontSendNotification);
    image = paintComponent(knob);
    // The same pixel is read again with the value at its minimum. Comparing red with blue, not
    // with an exact colour, lets one check serve both appearances.
    const auto moved = image.getPixelAt(22, 22 - 12);
    EXPECT_LT(moved.getRed(), moved.getBlue() + 40) << "the dot left the top";
    EXPECT_TRUE(clearOutside(image, {0, 0, 45, 45}));
    EXPECT_EQ(image.getPixelAt(1, 1).getAlpha(), 0) << "nothing in the corner";
  }
}

} // namespace
} // namespace sorvane::test
