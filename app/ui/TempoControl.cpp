/*
 * Runs a tempo field from 20 to 300 BPM: a slider without its own text box, an editable label in
 * the middle and a step button at each end. Buttons, arrow keys, wheel, drags, typed text and
 * accessibility requests end in setTempo, which stores the value, notifies and redraws the text.
 * Text still being edited is committed before a step or drag reads the value, because redrawing
 * the label would discard it. Change callbacks may delete the control, so code that touches it
 * afterwards holds a SafePointer first.
 */
#include "app/ui/TempoControl.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>
#include <cmath>

namespace sorvane::ui {
namespace {

constexpr int pixelsPerStep = 6;
constexpr juce::int64 wheelPauseMs = 250;

juce::Colour design(juce::uint32 argb) {
  return currentAppearanceColour(juce::Colour(argb));
}

// Three decimals without trailing zeros or point: 120, 120.5.
juce::String tempoText(double value) {
  // The point ends the stripping, so 100.000 becomes 100 and keeps its own zeros.
  auto text = juce::String(value, 3);
  while (text.endsWithChar('0'))
    text = text.dropLastCharacters(1);
  if (text.endsWithChar('.'))
    text = text.dropLastCharacters(1);
  return text;
}

// A fractional start first snaps to the whole BPM in the direction of travel.
double steppedFrom(double start, int steps) {
  // From 120.5, one step up gives 121 and one down gives 120; from 120 they give 121 and 119.
  return steps < 1 ? std::ceil(start) + steps : std::floor(start) + steps;
}

} // namespace

class TempoControl::Accessibility : public juce::AccessibilityHandler {
public:
  Accessibility(TempoControl& control, std::unique_ptr<juce::AccessibilityValueInterface> value)
      : juce::AccessibilityHandler(control, juce::AccessibilityRole::slider, {},
                                   juce::AccessibilityHandler::Interfaces{std::move(value)}),
        control_(control) {}

  juce::String getDescription() const override { return control_.getTooltip(); }

private:
  TempoControl& control_;
};

class TempoControl::AccessibleValue : public juce::AccessibilityValueInterface {
public:
  explicit AccessibleValue(TempoControl& control) : control_(control) {}

  bool isReadOnly() const override { return !control_.isEnabled(); }
  double getCurrentValue() const override { return control_.getValue(); }
  void setValue(double value) override {
    if (!control_.isEnabled())
      return;
    // Closing the editor commits its text, and that can run a change callback that deletes the
    // control.
    juce::Component::SafePointer<TempoControl> self(&control_);
    control_.closeEditor();
    if (self != nullptr)
      control_.setTempo(value, juce::sendNotificationSync);
  }
  // Reads the label, so an unknown tempo is reported as the dash and not as the number behind it.
  juce::String getCurrentValueAsString() const override { return control_.number.getText(); }
  void setValueAsString(const juce::String& text) override {
    // The synchronous notification runs textTyped, so this text is parsed and refused like typed
    // text.
    if (control_.isEnabled())
      control_.number.setText(text, juce::sendNotificationSync);
  }
  // The interval is one BPM, the size of a button or key step, although the slider itself resolves
  // 0.1.
  AccessibleValueRange getRange() const override { return {{control_.getMinimum(), control_.getMaximum()}, 1.0}; }

private:
  TempoControl& control_;
};

TempoControl::StepButton::StepButton(bool increases)
    : juce::Button(increases ? "Increase tempo by 1 BPM" : "Decrease tempo by 1 BPM"), increases_(increases) {
  setTooltip(getButtonText());
  // Holding the button repeats after 400 ms, then every 90 ms, speeding up to 60 ms at most.
  setRepeatSpeed(400, 90, 60);
  setMouseClickGrabsKeyboardFocus(false);
}

void TempoControl::StepButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const auto ink = design(0xfff3f1ea);
  if (isEnabled() && (highlighted || down)) {
    g.setColour(ink.withMultipliedAlpha(down ? 0.12f : 0.06f));
    g.fillRoundedRectangle(getLocalBounds().toFloat().reduced(3.0f), 4.0f);
  }
  g.setColour(ink.withMultipliedAlpha(isEnabled() ? 0.88f : 0.3f));
  const auto centre = getLocalBounds().toFloat().getCentre();
  g.fillRect(juce::Rectangle<float>(9.0f, 1.5f).withCentre(centre));
  if (increases_)
    g.fillRect(juce::Rectangle<float>(1.5f, 9.0f).withCentre(centre));
}

TempoControl::TempoControl() {
  setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
  setRange(20.0, 300.0, 0.1);
  setWantsKeyboardFocus(true);

  number.setTitle("Tempo in BPM");
  number.setFont(juce::Font(juce::Font::getDefaultMonospacedFontName(), 20.0f, juce::Font::plain));
  number.setJustificationType(juce::Justification::centred);
  number.setBorderSize({});
  // Single and double clicks open the editor; the last false makes losing focus commit the text
  // instead of dropping it.
  number.setEditable(true, true, false);
  number.setMouseClickGrabsKeyboardFocus(false);
  number.setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
  setThemeColour(number, juce::Label::textColourId, juce::Colour(0xfff3f1ea));
  setThemeColour(number, juce::Label::textWhenEditingColourId, juce::Colour(0xfff3f1ea));
  setThemeColour(number, juce::Label::backgroundWhenEditingColourId, juce::Colour(0xff20252e));
  setThemeColour(number, juce::Label::outlineWhenEditingColourId, juce::Colour(0xfff0a83a));
  number.onTextChange = [this] { textTyped(); };
  number.onEditorShow = [this] {
    if (auto* editor = number.getCurrentTextEditor()) {
      editor->setName(number.getTitle());
      editor->setTitle(number.getTitle());
      editor->setInputRestrictions(7, "0123456789.,");
      editor->setJustification(juce::Justification::centred);
      editor->selectAll();
    }
  };
  decreaseButton.onClick = [this] { step(-1); };
  increaseButton.onClick = [this] { step(1); };
  addAndMakeVisible(number);
  addAndMakeVisible(decreaseButton);
  addAndMakeVisible(increaseButton);
  // Comes last because it needs the range set above, which would otherwise clamp 120, and fills in
  // the label and button states.
  setTempo(120.0, juce::dontSendNotification);
}

TempoControl::~TempoControl() {
  // These callbacks capture this, so they go before the label is destroyed and can no longer reach
  // a half-destroyed control.
  number.onTextChange = nullptr;
  number.onEditorShow = nullptr;
}

void TempoControl::setTempo(double value, juce::NotificationType notification) {
  if (!std::isfinite(value))
    return;
  juce::Component::SafePointer<TempoControl> self(this);
  const bool notify = notification != juce::dontSendNotification;
  if (showsUnknown && notify && value == getValue()) {
    // The slider reports no unchanged value, but clearing the dash is news.
    showsUnknown = false;
    setValue(value, juce::dontSendNotification);
    if (onValueChange)
      onValueChange();
  } else {
    // Cleared before setValue so that listeners called from it already see a known tempo. A silent
    // set leaves the dash in place.
    if (notify)
      showsUnknown = false;
    setValue(value, notification);
  }
  if (self != nullptr)
    refreshDisplay();
}

void TempoControl::refreshDisplay() {
  const double value = getValue();
  // Sent without notification, or the refresh would come back through textTyped as if the user had
  // typed it.
  number.setText(showsUnknown ? juce::String(juce::CharPointer_UTF8("\xe2\x80\x93")) : tempoText(value),
                 juce::dontSendNotification);
  // At 20 only the increase button works, at 300 only the decrease button.
  decreaseButton.setEnabled(value > getMinimum());
  increaseButton.setEnabled(value < getMaximum());
  repaint();
}

// Covers values set directly on the slider. It runs only for notified changes, so setTempo also
// refreshes by itself.
void TempoControl::valueChanged() {
  refreshDisplay();
}

// False keeps the typed text: a changed entry goes through textTyped and setTempo before this
// returns.
void TempoControl::closeEditor() {
  number.hideEditor(false);
}

void TempoControl::step(int count) {
  if (!isEnabled())
    return;
  juce::Component::SafePointer<TempoControl> self(this);
  // Committing first makes the step count from the typed value: 130 typed over 120, then one step
  // up, gives 131.
  closeEditor();
  if (self != nullptr)
    setTempo(steppedFrom(getValue(), count), juce::sendNotificationSync);
}

void TempoControl::pressed(const juce::MouseEvent& event) {
  if (!event.mods.isLeftButtonDown() || !isEnabled())
    return;
  juce::Component::SafePointer<TempoControl> self(this);
  if (onInteractionStart)
    onInteractionStart();
  if (self == nullptr)
    return;
  closeEditor();
  if (self == nullptr)
    return;
  // Read after the editor has closed, so a drag starts from the tempo just typed.
  valueAtPress = getValue();
  dragging = true;
  dragMovedSteps = false;
}

void TempoControl::dragged(const juce::MouseEvent& event) {
  if (!isEnabled() || !dragging)
    return;
  // Screen y grows downwards, so right and up both raise the tempo. 12 pixels right is 2 steps, 5
  // pixels none.
  const int steps = (event.getDistanceFromDragStartX() - event.getDistanceFromDragStartY()) / pixelsPerStep;
  if (steps != 0) {
    dragMovedSteps = true;
    // Counts from the value at the press, not the current one, so repeated drag events don't add
    // up.
    setTempo(steppedFrom(valueAtPress, steps), juce::sendNotificationSync);
  } else if (dragMovedSteps) {
    // Back near the start, the exact original returns, such as 120.5, which whole steps would have
    // rounded away.
    setTempo(valueAtPress, juce::sendNotificationSync);
  }
}

void TempoControl::wheelMoved(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) {
  if (!isEnabled() || wheel.isInertial || event.mods.isAnyMouseButtonDown())
    return;
  double amount = wheel.deltaY != 0.0f ? wheel.deltaY : -wheel.deltaX;
  if (wheel.isReversed)
    amount = -amount;
  // Events carrying the same time as the last one count once.
  if (amount == 0.0 || event.eventTime == lastWheelTime)
    return;
  const bool paused = (event.eventTime - lastWheelTime).inMilliseconds() > wheelPauseMs;
  const bool turned = (amount > 0.0 && wheelAccumulator < 0.0) || (amount < 0.0 && wheelAccumulator > 0.0);
  lastWheelTime = event.eventTime;
  if (paused || turned)
    wheelAccumulator = 0.0;
  int steps;
  if (wheel.isSmooth) {
    // Smooth wheels deliver fractions: an amount of 0.06 adds 0.6 and makes no step, a second one
    // reaches 1.2, steps once and carries 0.2. A pause over 250 ms or a change of direction drops
    // the remainder.
    const double total = amount * 10.0 + wheelAccumulator;
    steps = static_cast<int>(std::trunc(total));
    wheelAccumulator = total - steps;
  } else {
    // A notched wheel moves one BPM per event, however large its delta.
    steps = amount > 0.0 ? 1 : -1;
    wheelAccumulator = 0.0;
  }
  if (steps != 0)
    step(steps);
}

void TempoControl::textTyped() {
  juce::Component::SafePointer<TempoControl> self(this);
  const auto text = number.getText().trim().replaceCharacter(',', '.');
  // Accepts 120,5 as 120.5 but refuses an empty entry, a lone point or 1.2.3; the refresh below
  // then restores the previous text.
  const bool digits = text.containsAnyOf("0123456789");
  const bool plain = text.containsOnly("0123456789.");
  const bool onePoint = text.indexOfChar('.') == text.lastIndexOfChar('.');
  if (digits && plain && onePoint)
    setTempo(text.getDoubleValue(), juce::sendNotificationSync);
  if (self != nullptr)
    refreshDisplay();
}

// The slider's own mouse handling is not called, so its built-in dragging doesn't compete with the
// stepped one.
void TempoControl::mouseDown(const juce::MouseEvent& event) {
  pressed(event);
}

void TempoControl::mouseDrag(const juce::MouseEvent& event) {
  dragged(event);
}

void TempoControl::mouseUp(const juce::MouseEvent&) {
  dragging = false;
}

void TempoControl::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) {
  wheelMoved(event, wheel);
}

void TempoControl::Number::mouseDown(const juce::MouseEvent& event) {
  // Converted to the control's coordinates, so dragging on the number works like dragging beside
  // it.
  owner_.pressed(event.getEventRelativeTo(&owner_));
}

void TempoControl::Number::mouseDrag(const juce::MouseEvent& event) {
  owner_.dragged(event.getEventRelativeTo(&owner_));
}

void TempoControl::Number::mouseUp(const juce::MouseEvent& event) {
  owner_.dragging = false;
  // Label::mouseUp opens the editor on a click. A drag that stepped must not, even if it ended
  // back at its start.
  if (!owner_.dragMovedSteps)
    juce::Label::mouseUp(event);
}

void TempoControl::Number::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) {
  owner_.wheelMoved(event.getEventRelativeTo(&owner_), wheel);
}

void TempoControl::enablementChanged() {
  if (!isEnabled()) {
    // True discards the unfinished text, so disabling the control doesn't change the tempo.
    number.hideEditor(true);
    dragging = false;
    wheelAccumulator = 0.0;
  }
  juce::Slider::enablementChanged();
  repaint();
}

bool TempoControl::keyPressed(const juce::KeyPress& key) {
  const auto mods = key.getModifiers();
  // Unhandled combinations return false, leaving them to other key handlers.
  if (!isEnabled() || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
    return false;
  const int code = key.getKeyCode();
  if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey) {
    step(1);
    return true;
  }
  if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey) {
    step(-1);
    return true;
  }
  if (code == juce::KeyPress::returnKey) {
    number.showEditor();
    return true;
  }
  return false;
}

void TempoControl::resized() {
  // The inner button edges lie 34 pixels from each side, where paint draws the dividers; change
  // both together.
  decreaseButton.setBounds(1, 1, 33, std::max(0, getHeight() - 2));
  increaseButton.setBounds(getWidth() - 34, 1, 33, std::max(0, getHeight() - 2));
  number.setBounds(39, 2, std::max(0, getWidth() - 78), std::max(0, getHeight() - 4));
}

void TempoControl::paint(juce::Graphics& g) {
  const float k = isEnabled() ? 1.0f : 0.45f;
  // Insets the body by 0.75 on each side so the one-pixel outline stays within the bounds.
  auto body = getLocalBounds().toFloat().translated(0.75f, 0.75f);
  body.setSize(std::max(0.0f, body.getWidth() - 1.5f), std::max(0.0f, body.getHeight() - 1.5f));
  g.setColour(design(0xff1b2029).withMultipliedAlpha(k));
  g.fillRoundedRectangle(body, 7.0f);
  // True counts focus in children too, so the highlight stays on while the number is being edited.
  g.setColour(design(hasKeyboardFocus(true) ? 0xfff0a83a : 0xff3a424f).withMultipliedAlpha(k));
  g.drawRoundedRectangle(body, 7.0f, 1.0f);
  g.setColour(design(0xff303744).withMultipliedAlpha(k));
  const float bottom = static_cast<float>(getHeight() - 8);
  if (bottom > 8.0f) {
    g.drawLine(34.0f, 8.0f, 34.0f, bottom);
    g.drawLine(static_cast<float>(getWidth() - 34), 8.0f, static_cast<float>(getWidth() - 34), bottom);
  }
}

std::unique_ptr<juce::AccessibilityHandler> TempoControl::createAccessibilityHandler() {
  return std::make_unique<Accessibility>(*this, std::make_unique<AccessibleValue>(*this));
}

} // namespace sorvane::ui
