/*
 * Adapts a JUCE slider to sound parameters: it warps the travel so that the neutral value lies at
 * the middle, catches drags and wheel moves there, and groups input into gestures. Mouse and wheel
 * handlers set short-lived flags around the base call; snapValue() and the drag callbacks, which
 * run inside that call, read them. A wheel burst stays open on a timer until it expires, the
 * pointer leaves or a press takes it over. Safe pointers cover the case that a callback deletes
 * the slider.
 */
#include "app/ui/ParameterSlider.h"

#include "app/ui/SorvaneLookAndFeel.h"
#include "platform/Rounding.h"

#include <algorithm>
#include <cmath>

namespace sorvane::ui {
namespace {

// In units of travel, on each side of the middle: 0.485 to 0.515.
constexpr double snapZone = 0.015;

} // namespace

juce::String formatParameterNumber(double value, int decimals) {
  if (decimals <= 0) {
    // Negated so that NaN also takes this branch; larger values might not fit an int64.
    if (!(std::abs(value) < 9.0e18))
      return juce::String(value, 0);
    const double rounded = platform::roundHalfAwayFromZeroToDouble(value);
    return juce::String(static_cast<juce::int64>(rounded == 0.0 ? 0.0 : rounded));
  }
  auto text = juce::String(value, decimals);
  if (text.containsChar('.')) {
    while (text.endsWithChar('0'))
      text = text.dropLastCharacters(1);
    if (text.endsWithChar('.'))
      text = text.dropLastCharacters(1);
  }
  if (text == "-0")
    return "0";
  return text;
}

ParameterSlider::ParameterSlider() {
  // Shift switches to velocity dragging; the drag and wheel handlers also read it to bypass the
  // detent.
  setVelocityModeParameters(0.5, 1, 0.0, true, juce::ModifierKeys::shiftModifier);
  onDragStart = [this] { gestureBegan(); };
  onDragEnd = [this] { gestureEnded(); };
}

ParameterSlider::~ParameterSlider() {
  stopTimer();
  // The text box is a child owned by the base slider, so the listeners come off here, before the
  // base destructor runs.
  if (auto* editor = textBoxEditor.getComponent())
    editor->removeKeyListener(this);
  if (auto* label = textBox.getComponent())
    label->removeListener(this);
  onDragStart = nullptr;
  onDragEnd = nullptr;
}

std::optional<double> ParameterSlider::neutralDetent() const {
  return ui::neutralDetent(*this);
}

void ParameterSlider::abandonPendingGesture() {
  stopTimer();
  gestureOpen = false;
  pressJoinedGesture = false;
  detentAccumulator = 0.0;
}

void ParameterSlider::finishPendingGesture() {
  timerCallback();
}

int ParameterSlider::pendingGestureEndDelay() const {
  return isTimerRunning() ? getTimerInterval() : 0;
}

void ParameterSlider::timerCallback() {
  stopTimer();
  detentAccumulator = 0.0;
  if (gestureOpen) {
    // Cleared before the callback, so a nested call cannot report the end twice.
    // finishPendingGesture() and mouseExit() also come through here.
    gestureOpen = false;
    if (onGestureEnd)
      onGestureEnd();
  }
}

void ParameterSlider::gestureBegan() {
  wheelGesture = insideWheel;
  if (gestureOpen) {
    if (insideWheel)
      return;
    // A press landing in a wheel burst joins it.
    stopTimer();
    gestureOpen = false;
    detentAccumulator = 0.0;
    pressJoinedGesture = true;
    valueAtPress = getValue();
    return;
  }
  // The first notch opens a burst and reports its start; later notches return above. Three quick
  // notches give one start, and one end 180 ms after the last.
  gestureOpen = insideWheel;
  if (onGestureStart)
    onGestureStart();
}

void ParameterSlider::gestureEnded() {
  wheelGesture = false;
  if (insideWheel)
    return;
  if (pressJoinedGesture) {
    pressJoinedGesture = false;
    if (getValue() == valueAtPress) {
      // A click that changed nothing may be the first of a double-click.
      gestureOpen = true;
      startTimer(std::max(juce::MouseEvent::getDoubleClickTimeout(), wheelGestureEndMs));
      return;
    }
  }
  if (onGestureEnd)
    onGestureEnd();
}

void ParameterSlider::mouseExit(const juce::MouseEvent& event) {
  juce::Component::SafePointer<ParameterSlider> self(this);
  timerCallback();
  if (self != nullptr)
    juce::Slider::mouseExit(event);
}

void ParameterSlider::mouseDown(const juce::MouseEvent& event) {
  lastPointerPosition = event.position;
  movedSincePress = false;
  juce::Slider::mouseDown(event);
}

void ParameterSlider::mouseDrag(const juce::MouseEvent& event) {
  // A drag event can arrive without movement; leaving dragMoved false then keeps a still press
  // from snapping.
  if (event.position != lastPointerPosition) {
    movedSincePress = true;
    lastPointerPosition = event.position;
  }
  const bool oldMoved = dragMoved;
  const bool oldBypass = bypassDetent;
  dragMoved = movedSincePress;
  bypassDetent = event.mods.isShiftDown();
  juce::Component::SafePointer<ParameterSlider> self(this);
  juce::Slider::mouseDrag(event);
  if (self == nullptr)
    return;
  dragMoved = oldMoved;
  bypassDetent = oldBypass;
}

void ParameterSlider::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) {
  if (wheel.deltaX == 0.0f && wheel.deltaY == 0.0f)
    return;
  auto details = wheel;
  const bool oldBypass = bypassDetent;
  if (wheelStepsByInterval && !wheel.isSmooth && getInterval() > 0.0) {
    const bool vertical = std::abs(wheel.deltaX) <= std::abs(wheel.deltaY);
    const float delta = vertical ? wheel.deltaY : -wheel.deltaX;
    double step = delta < 0.0f ? -getInterval() : getInterval();
    if (wheel.isReversed)
      step = -step;
    const double value = getValue();
    // At either end of the range target equals value, so synthetic is 0 and the base does not
    // move.
    const double target = std::clamp(value + step, getMinimum(), getMaximum());
    // Half the travel of one interval: the base wheel rounds any change up
    // to one interval, so this moves exactly one.
    const auto synthetic =
        static_cast<float>(std::abs(valueToProportionOfLength(target) - valueToProportionOfLength(value)) / 0.3);
    // The incoming delta's sign on its own axis: the base wheel then moves
    // the same way as the step.
    details.deltaX = vertical ? 0.0f : std::copysign(synthetic, wheel.deltaX);
    details.deltaY = vertical ? std::copysign(synthetic, wheel.deltaY) : 0.0f;
    // A step must land one interval on, even next to the detent.
    bypassDetent = true;
  } else {
    details.deltaX *= wheelScale;
    details.deltaY *= wheelScale;
    bypassDetent = event.mods.isShiftDown();
  }
  const bool oldInside = insideWheel;
  insideWheel = true;
  juce::Component::SafePointer<ParameterSlider> self(this);
  juce::Slider::mouseWheelMove(event, details);
  if (self == nullptr)
    return;
  insideWheel = oldInside;
  bypassDetent = oldBypass;
  if (gestureOpen)
    startTimer(wheelGestureEndMs);
}

void ParameterSlider::childrenChanged() {
  juce::Slider::childrenChanged();
  for (auto* child : getChildren())
    if (auto* label = dynamic_cast<juce::Label*>(child)) {
      label->addListener(this);
      textBox = label;
    }
}

void ParameterSlider::editorShown(juce::Label*, juce::TextEditor& editor) {
  editor.addKeyListener(this);
  textBoxEditor = &editor;
}

void ParameterSlider::editorHidden(juce::Label*, juce::TextEditor& editor) {
  editor.removeKeyListener(this);
  if (textBoxEditor.getComponent() == &editor)
    textBoxEditor = nullptr;
}

bool ParameterSlider::keyPressed(const juce::KeyPress& key, juce::Component* origin) {
  if (key != juce::KeyPress(juce::KeyPress::returnKey) || !isEnabled() || !onUnchangedTextEntry)
    return false;
  auto* editor = dynamic_cast<juce::TextEditor*>(origin);
  // A changed value returns false, leaving Return to the editor's normal commit. An unchanged one
  // would raise no value change, hence the separate callback.
  if (editor == nullptr || getValueFromText(editor->getText()) != getValue())
    return false;
  if (auto* label = textBox.getComponent())
    label->hideEditor(true);
  onUnchangedTextEntry();
  return true;
}

bool ParameterSlider::keyPressed(const juce::KeyPress& key) {
  const auto mods = key.getModifiers();
  if (!isEnabled() || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
    return false;
  const int code = key.getKeyCode();
  if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey ||
      code == juce::KeyPress::downKey) {
    // The base slider changes the value without telling its drag listeners.
    juce::Slider::ScopedDragNotification drag(*this);
    // The scope reports start and end through onDragStart and onDragEnd, so an arrow key makes a
    // gesture of its own unless a wheel burst is open.
    return juce::Slider::keyPressed(key);
  }
  return juce::Slider::keyPressed(key);
}

juce::String ParameterSlider::getTextFromValue(double value) {
  if (textFromValueFunction)
    return juce::Slider::getTextFromValue(value);
  const auto suffix = getTextValueSuffix();
  const auto trimmed = suffix.trim();
  if (trimmed == "Hz") {
    // 1500 gives "1.5 kHz", 440.4 gives "440 Hz". The unit is chosen before rounding, so 999.6
    // gives "1000 Hz".
    if (value >= 1000.0)
      return formatParameterNumber(value / 1000.0, 3) + " kHz";
    return formatParameterNumber(value, 0) + " Hz";
  }
  const int decimals = trimmed == "ms" ? 0 : trimmed == "dB" ? 1 : getNumDecimalPlacesToDisplay();
  return formatParameterNumber(value, decimals) + suffix;
}

double ParameterSlider::getValueFromText(const juce::String& text) {
  if (valueFromTextFunction)
    return juce::Slider::getValueFromText(text);
  const auto trimmed = text.trim();
  // Dropping three characters leaves the number, so "1.5 kHz" becomes 1500.
  if (getTextValueSuffix().trim() == "Hz" && trimmed.endsWithIgnoreCase("kHz"))
    return juce::Slider::getValueFromText(trimmed.dropLastCharacters(3)) * 1000.0;
  return juce::Slider::getValueFromText(text);
}

double ParameterSlider::valueToProportionOfLength(double value) {
  const double r = juce::Slider::valueToProportionOfLength(value);
  const auto detent = neutralDetent();
  if (!detent)
    return r;
  // Each side of the detent gets half the travel. On a linear 0 to 10 range with detent 2, a is
  // 0.2: value 1 maps to 0.25 and value 6 to 0.75. A detent strictly inside the range keeps both
  // divisors above 0.
  const double a = juce::Slider::valueToProportionOfLength(*detent);
  if (r <= a)
    return r * 0.5 / a;
  return (r - a) * 0.5 / (1.0 - a) + 0.5;
}

double ParameterSlider::proportionOfLengthToValue(double proportion) {
  const auto detent = neutralDetent();
  if (!detent)
    return juce::Slider::proportionOfLengthToValue(proportion);
  // Returned directly so the middle gives the exact detent, free of rounding. The rest inverts
  // valueToProportionOfLength(): with the same 0 to 10 range, 0.75 gives 0.6 and so 6.
  if (proportion == 0.5)
    return *detent;
  const double a = juce::Slider::valueToProportionOfLength(*detent);
  if (proportion <= 0.5)
    return juce::Slider::proportionOfLengthToValue(2.0 * proportion * a);
  return juce::Slider::proportionOfLengthToValue((proportion - 0.5) * 2.0 * (1.0 - a) + a);
}

double ParameterSlider::snapValue(double attemptedValue, DragMode) {
  const auto detent = neutralDetent();
  if (!(dragMoved || wheelGesture) || bypassDetent || !detent) {
    detentAccumulator = 0.0;
    return attemptedValue;
  }
  const double d = *detent;
  const double q = valueToProportionOfLength(std::clamp(attemptedValue, getMinimum(), getMaximum()));
  // For a drag, closeness to the middle is enough: with range 0 to 10 and detent 2, values from
  // about 1.94 to 2.24 become 2.
  if (!wheelGesture)
    return std::abs(q - 0.5) <= snapZone ? d : attemptedValue;

  const double current = getValue();
  // Saved travel counts just while the value still rests on the detent that caught it.
  if (!(current == d && detentHoldValue == d))
    detentAccumulator = 0.0;
  const double q2 = std::clamp(q + detentAccumulator, 0.0, 1.0);
  const double c = valueToProportionOfLength(current);
  // A notch that would jump across stops at the detent first; a c of exactly 0.5 passes, so the
  // next one can leave.
  if ((c < 0.5 && q2 > 0.5) || (c > 0.5 && q2 < 0.5)) {
    detentHoldValue = d;
    detentAccumulator = 0.0;
    return d;
  }
  if (std::abs(q2 - 0.5) <= snapZone) {
    // Small notches add up while held: from the detent, a first of 0.01 is kept, and a second
    // makes q2 0.52, past 0.515, which releases the value.
    detentAccumulator = q2 - 0.5;
    detentHoldValue = d;
    return d;
  }
  detentAccumulator = 0.0;
  return proportionOfLengthToValue(q2);
}

juce::String ParameterSlider::getTooltip() {
  const auto own = juce::Slider::getTooltip();
  if (!neutralDetent())
    return own;
  const juce::String hint = "Hold Shift for fine control without the centre snap.";
  return own.isEmpty() ? hint : own + " " + hint;
}

} // namespace sorvane::ui
