#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace sorvane::ui {

// The shared knob for sound parameters: a neutral detent that sits in the
// middle of the travel and catches drags and wheels, a wheel that can step by
// one interval per notch, gesture callbacks that merge a burst of wheel
// notches (and a click landing in it) into one begin/end pair, and unit-aware
// value text.
class ParameterSlider : public juce::Slider,
                        private juce::Timer,
                        private juce::Label::Listener,
                        public juce::KeyListener {
public:
  static constexpr int wheelGestureEndMs = 180;

  ParameterSlider();
  ~ParameterSlider() override;

  std::function<void()> onGestureStart;
  std::function<void()> onGestureEnd;
  // Return confirmed a typed value equal to the current one.
  std::function<void()> onUnchangedTextEntry;

  // A notched wheel moves exactly one interval per notch.
  bool wheelStepsByInterval = false;
  // Factor on wheel deltas when not stepping by interval.
  float wheelScale = 1.0f;

  // The double-click value when it lies strictly inside the range of a
  // rotary slider whose "neutralDetent" property is not false.
  std::optional<double> neutralDetent() const;

  // Drops an open wheel gesture without reporting its end.
  void abandonPendingGesture();
  // Closes an open wheel gesture now, reporting its end.
  void finishPendingGesture();
  // Milliseconds until an open gesture closes by itself, counted from the
  // last event that (re)started the wait; 0 when none is pending.
  int pendingGestureEndDelay() const;

  void mouseExit(const juce::MouseEvent&) override;
  void mouseDown(const juce::MouseEvent&) override;
  void mouseDrag(const juce::MouseEvent&) override;
  void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
  void childrenChanged() override;
  bool keyPressed(const juce::KeyPress&) override;
  double getValueFromText(const juce::String& text) override;
  juce::String getTextFromValue(double value) override;
  double proportionOfLengthToValue(double proportion) override;
  double valueToProportionOfLength(double value) override;
  double snapValue(double attemptedValue, DragMode dragMode) override;
  juce::String getTooltip() override;

  // Keys of the value box's editor while it is open.
  bool keyPressed(const juce::KeyPress&, juce::Component* origin) override;
  bool keyStateChanged(bool, juce::Component*) override { return false; }

private:
  void timerCallback() override;
  void labelTextChanged(juce::Label*) override {}
  void editorShown(juce::Label*, juce::TextEditor&) override;
  void editorHidden(juce::Label*, juce::TextEditor&) override;
  void gestureBegan();
  void gestureEnded();

  bool insideWheel = false;
  bool gestureOpen = false;
  bool pressJoinedGesture = false;
  bool dragMoved = false;
  bool bypassDetent = false;
  bool wheelGesture = false;
  bool movedSincePress = false;
  juce::Point<float> lastPointerPosition;
  double detentAccumulator = 0.0;
  double detentHoldValue = 0.0;
  double valueAtPress = 0.0;
  juce::Component::SafePointer<juce::Label> textBox;
  juce::Component::SafePointer<juce::TextEditor> textBoxEditor;
};

// The value with at most `decimals` decimals, trailing zeros and point
// dropped and "-0" written "0"; with 0 decimals rounded half away from zero.
juce::String formatParameterNumber(double value, int decimals);

} // namespace sorvane::ui
