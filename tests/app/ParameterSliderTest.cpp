#include "app/ui/ParameterSlider.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

// Each event gets its own time: the base slider drops a wheel event whose
// time equals the previous one's.
juce::Time nextEventTime() {
  static juce::int64 ms = juce::Time::currentTimeMillis();
  return juce::Time(++ms);
}

juce::MouseEvent eventAt(juce::Component& component, juce::Point<float> at, juce::ModifierKeys mods = {},
                         juce::Point<float> downAt = {20.0f, 20.0f}) {
  auto source = juce::Desktop::getInstance().getMainMouseSource();
  const auto time = nextEventTime();
  return juce::MouseEvent(source, at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, time, downAt, time, 1,
                          at != downAt);
}

juce::MouseWheelDetails notch(float deltaY, bool smooth = false) {
  juce::MouseWheelDetails wheel{};
  wheel.deltaY = deltaY;
  wheel.isSmooth = smooth;
  return wheel;
}

struct Knob : ui::ParameterSlider {
  int starts = 0, ends = 0;
  Knob(double minimum, double maximum, double interval, double detent) {
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    setRange(minimum, maximum, interval);
    setDoubleClickReturnValue(true, detent);
    setValue(detent, juce::dontSendNotification);
    setSize(40, 40);
    onGestureStart = [this] { ++starts; };
    onGestureEnd = [this] { ++ends; };
  }
};

class ParameterSliderTest : public GuiTest {};

TEST_F(ParameterSliderTest, ASteppedWheelMovesOneIntervalPerNotchAlsoAcrossTheDetent) {
  Knob pitch(-24.0, 24.0, 1.0, 0.0);
  pitch.wheelStepsByInterval = true;
  const auto wheelOn = [&](float deltaY) { pitch.mouseWheelMove(eventAt(pitch, {20, 20}), notch(deltaY)); };
  pitch.setValue(-2.0);
  for (double expected : {-1.0, 0.0, 1.0, 2.0}) {
    wheelOn(0.8f);
    EXPECT_EQ(pitch.getValue(), expected);
  }
  for (double expected : {1.0, 0.0, -1.0}) {
    wheelOn(-0.05f);
    EXPECT_EQ(pitch.getValue(), expected) << "a small notch still moves one interval";
  }
  pitch.setValue(24.0);
  wheelOn(1.0f);
  EXPECT_EQ(pitch.getValue(), 24.0);
}

TEST_F(ParameterSliderTest, TheDetentSitsInTheMiddleAndCatchesADragUnlessShiftIsHeld) {
  Knob stretch(50.0, 200.0, 0.0, 100.0);
  EXPECT_EQ(stretch.neutralDetent(), 100.0);
  EXPECT_DOUBLE_EQ(stretch.valueToProportionOfLength(100.0), 0.5);
  EXPECT_EQ(stretch.proportionOfLengthToValue(0.5), 100.0);
  EXPECT_DOUBLE_EQ(stretch.valueToProportionOfLength(75.0), 0.25);
  EXPECT_DOUBLE_EQ(stretch.valueToProportionOfLength(150.0), 0.75);
  EXPECT_NEAR(stretch.proportionOfLengthToValue(0.75), 150.0, 1e-9);

  // A drag upwards from the minimum that ends 0.5 % of the travel short of
  // the middle lands exactly on the detent.
  stretch.setMouseDragSensitivity(1000);
  stretch.setValue(50.0);
  const juce::Point<float> down(20.0f, 600.0f);
  stretch.mouseDown(eventAt(stretch, down, juce::ModifierKeys::leftButtonModifier, down));
  stretch.mouseDrag(eventAt(stretch, {20.0f, 105.0f}, juce::ModifierKeys::leftButtonModifier, down));
  EXPECT_EQ(stretch.getValue(), 100.0);
  stretch.mouseDrag(eventAt(stretch, {20.0f, 80.0f}, juce::ModifierKeys::leftButtonModifier, down));
  EXPECT_NEAR(stretch.getValue(), 100.0 + 0.02 * 2 * 100.0, 1e-6) << "outside the 1.5 % zone it moves on";
  stretch.mouseUp(eventAt(stretch, {20.0f, 80.0f}, {}, down));
  EXPECT_EQ(stretch.starts, 1);
  EXPECT_EQ(stretch.ends, 1);

  // Near the middle, a drag with Shift (fine control) keeps its own value.
  const auto shiftHeld = juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier;
  stretch.setValue(99.5);
  stretch.mouseDown(eventAt(stretch, down, shiftHeld, down));
  stretch.mouseDrag(eventAt(stretch, {20.0f, 598.0f}, shiftHeld, down));
  stretch.mouseDrag(eventAt(stretch, {20.0f, 597.0f}, shiftHeld, down));
  EXPECT_NE(stretch.getValue(), 100.0);
  stretch.mouseUp(eventAt(stretch, {20.0f, 597.0f}, {}, down));
  stretch.setValue(99.5);
  stretch.mouseDown(eventAt(stretch, down, juce::ModifierKeys::leftButtonModifier, down));
  stretch.mouseDrag(eventAt(stretch, {20.0f, 599.0f}, juce::ModifierKeys::leftButtonModifier, down));
  EXPECT_EQ(stretch.getValue(), 100.0) << "the same small move without Shift snaps";
  stretch.mouseUp(eventAt(stretch, {20.0f, 599.0f}, {}, down));
}

TEST_F(ParameterSliderTest, AWheelThroughTheDetentStopsOnItUntilEnoughTravelCollects) {
  Knob stretch(50.0, 200.0, 0.0, 100.0);
  stretch.setValue(95.0);
  // 0.02 wheel units are 0.3 % of the travel: the slow wheel crosses the
  // middle, stops there and leaves only after more than 1.5 % collected.
  const auto step = [&] { stretch.mouseWheelMove(eventAt(stretch, {20, 20}), notch(0.02f, true)); };
  int before = 0;
  while (stretch.getValue() < 100.0 && before < 40) {
    step();
    ++before;
  }
  EXPECT_EQ(stretch.getValue(), 100.0);
  EXPECT_LE(before, 12) << "caught 1.5 % before the middle, not only on reaching it";
  int stayed = 0;
  for (; stayed < 20; ++stayed) {
    step();
    if (stretch.getValue() != 100.0)
      break;
  }
  // From 1.5 % below to 1.5 % above the middle: about ten steps of 0.3 %.
  EXPECT_GE(stayed, 8);
  EXPECT_LE(stayed, 11);
  EXPECT_GT(stretch.getValue(), 100.0);

  // With Shift the wheel passes straight through.
  stretch.setValue(99.0);
  const auto shift = juce::ModifierKeys::shiftModifier;
  for (int i = 0; i < 10; ++i)
    stretch.mouseWheelMove(eventAt(stretch, {20, 20}, shift), notch(0.02f, true));
  EXPECT_GT(stretch.getValue(), 100.0);
}

TEST_F(ParameterSliderTest, AWheelBurstIsOneGestureAndAClickInsideItJoins) {
  // The timer's waits are read, and its expiry run, without waiting.
  Knob gain(-12.0, 12.0, 0.0, 0.0);
  gain.getProperties().set("neutralDetent", false);
  for (int i = 0; i < 5; ++i) {
    gain.mouseWheelMove(eventAt(gain, {20, 20}), notch(0.1f));
    EXPECT_EQ(gain.pendingGestureEndDelay(), 180) << "each notch restarts the 180 ms wait";
  }
  EXPECT_EQ(gain.starts, 1);
  EXPECT_EQ(gain.ends, 0) << "the end waits 180 ms after the last notch";
  gain.finishPendingGesture();
  EXPECT_EQ(gain.ends, 1);
  EXPECT_EQ(gain.pendingGestureEndDelay(), 0);

  // Moving out of the knob ends an open burst at once.
  gain.mouseWheelMove(eventAt(gain, {20, 20}), notch(0.1f));
  EXPECT_EQ(gain.starts, 2);
  gain.mouseExit(eventAt(gain, {50, 50}));
  EXPECT_EQ(gain.ends, 2);

  // A click that lands in the burst and changes nothing joins it and
  // defers the end by the double-click time.
  gain.mouseWheelMove(eventAt(gain, {20, 20}), notch(0.1f));
  EXPECT_EQ(gain.starts, 3);
  const juce::Point<float> at(20.0f, 20.0f);
  gain.mouseDown(eventAt(gain, at, juce::ModifierKeys::leftButtonModifier, at));
  EXPECT_EQ(gain.pendingGestureEndDelay(), 0) << "the press holds the gesture open";
  gain.mouseUp(eventAt(gain, at, {}, at));
  EXPECT_EQ(gain.starts, 3) << "no second start";
  EXPECT_EQ(gain.ends, 2);
  EXPECT_EQ(gain.pendingGestureEndDelay(), std::max(juce::MouseEvent::getDoubleClickTimeout(), 180));
  gain.finishPendingGesture();
  EXPECT_EQ(gain.ends, 3);

  // A joined click that changes the value ends the gesture with its release.
  gain.mouseWheelMove(eventAt(gain, {20, 20}), notch(0.1f));
  EXPECT_EQ(gain.starts, 4);
  gain.mouseDown(eventAt(gain, at, juce::ModifierKeys::leftButtonModifier, at));
  gain.setValue(gain.getValue() + 1.0, juce::sendNotificationSync);
  gain.mouseUp(eventAt(gain, at, {}, at));
  EXPECT_EQ(gain.ends, 4);
  EXPECT_EQ(gain.pendingGestureEndDelay(), 0);

  // Abandoning drops an open burst without an end.
  gain.mouseWheelMove(eventAt(gain, {20, 20}), notch(0.1f));
  gain.abandonPendingGesture();
  EXPECT_EQ(gain.pendingGestureEndDelay(), 0);
  EXPECT_EQ(gain.starts, 5);
  EXPECT_EQ(gain.ends, 4);

  // Arrow keys are a gesture too.
  EXPECT_TRUE(gain.keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
  EXPECT_EQ(gain.starts, 6);
  EXPECT_EQ(gain.ends, 5);
  EXPECT_FALSE(gain.keyPressed(juce::KeyPress(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0)));
}

TEST_F(ParameterSliderTest, ValueTextKnowsHertzMillisecondsAndDecibels) {
  ui::ParameterSlider knob;
  knob.setRange(0.0, 20000.0, 0.0);
  knob.setTextValueSuffix(" Hz");
  EXPECT_EQ(knob.getTextFromValue(1500.0), "1.5 kHz");
  EXPECT_EQ(knob.getTextFromValue(12345.678), "12.346 kHz");
  EXPECT_EQ(knob.getTextFromValue(440.4), "440 Hz");
  EXPECT_EQ(knob.getValueFromText("2.5 kHz"), 2500.0);
  EXPECT_EQ(knob.getValueFromText("2.5KHZ"), 2500.0);
  EXPECT_EQ(knob.getValueFromText("440 Hz"), 440.0);
  knob.setTextValueSuffix(" ms");
  EXPECT_EQ(knob.getTextFromValue(12.6), "13 ms");
  knob.setTextValueSuffix(" dB");
  EXPECT_EQ(knob.getTextFromValue(-3.0), "-3 dB");
  EXPECT_EQ(knob.getTextFromValue(-3.26), "-3.3 dB");
  knob.textFromValueFunction = [](double) { return juce::String("own"); };
  EXPECT_EQ(knob.getTextFromValue(1.0), "own dB") << "an owner's text function wins";

  const std::tuple<double, int, const char*> numbers[] = {{-0.0001, 2, "0"},  {2.5, 2, "2.5"},    {2.0, 3, "2"},
                                                          {-1.26, 1, "-1.3"}, {2.5, 0, "3"},      {-2.5, 0, "-3"},
                                                          {-0.4, 0, "0"},     {0.125, 3, "0.125"}};
  for (const auto& [value, decimals, expected] : numbers)
    EXPECT_EQ(ui::formatParameterNumber(value, decimals), expected) << value << " " << decimals;
}

TEST_F(ParameterSliderTest, ReturnOnAnUnchangedTypedValueClosesTheBoxWithoutAChange) {
  ui::ParameterSlider knob;
  knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
  knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
  knob.setRange(0.0, 10.0, 0.1);
  knob.setValue(4.0, juce::dontSendNotification);
  knob.setSize(60, 80);
  int unchanged = 0, changes = 0;
  knob.onUnchangedTextEntry = [&unchanged] { ++unchanged; };
  knob.onValueChange = [&changes] { ++changes; };
  juce::Label* box = nullptr;
  for (auto* child : knob.getChildren())
    if (auto* label = dynamic_cast<juce::Label*>(child))
      box = label;
  ASSERT_NE(box, nullptr);
  box->setEditable(true);
  box->showEditor();
  auto* editor = box->getCurrentTextEditor();
  ASSERT_NE(editor, nullptr);
  // The editor's key listeners see a key before the editor itself.
  juce::KeyListener& listener = knob;
  const juce::KeyPress returnKey(juce::KeyPress::returnKey);
  editor->setText("4", false);
  EXPECT_FALSE(
      listener.keyPressed(juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0), editor));
  EXPECT_TRUE(listener.keyPressed(returnKey, editor));
  EXPECT_EQ(unchanged, 1);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(box->getCurrentTextEditor(), nullptr) << "the box closed";

  box->showEditor();
  editor = box->getCurrentTextEditor();
  ASSERT_NE(editor, nullptr);
  editor->setText("5", false);
  EXPECT_FALSE(listener.keyPressed(returnKey, editor)) << "a new value goes on to the editor";
  editor->keyPressed(returnKey);
  pumpMessages(50);
  EXPECT_EQ(unchanged, 1);
  EXPECT_EQ(knob.getValue(), 5.0);
}

TEST_F(ParameterSliderTest, TheTooltipNamesShiftOnlyWithADetent) {
  Knob knob(-1.0, 1.0, 0.0, 0.0);
  knob.setTooltip("Balance");
  EXPECT_EQ(knob.getTooltip(), "Balance Hold Shift for fine control without the centre snap.");
  knob.setDoubleClickReturnValue(true, -1.0);
  EXPECT_FALSE(knob.neutralDetent()) << "a return value at the minimum is no detent";
  EXPECT_EQ(knob.getTooltip(), "Balance");
  EXPECT_DOUBLE_EQ(knob.valueToProportionOfLength(0.0), 0.5) << "the plain mapping";
}

} // namespace
} // namespace sorvane::test
