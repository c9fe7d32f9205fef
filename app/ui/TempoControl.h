#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace sorvane::ui {

// The BPM entry: a large number between a minus and a plus button. The value
// moves by whole BPM with the buttons, the arrow keys, the wheel and a drag
// (6 px per BPM, up or right increases); a click on the number types one.
// It can show a dash for an unknown tempo. Message thread only.
class TempoControl : public juce::Slider {
public:
  TempoControl();
  ~TempoControl() override;

  // A left press on the control or its number began.
  std::function<void()> onInteractionStart;

  // Ignores values that are not finite. With a notification a shown dash is
  // cleared (and reported even when the value is unchanged); without one the
  // dash stays.
  void setTempo(double value, juce::NotificationType notification);
  // Shows the value (or the dash) and enables the buttons that can move it.
  void refreshDisplay();
  // Moves to the neighbouring whole BPM, `count` steps away: a fractional
  // tempo first snaps to the whole BPM in that direction.
  void step(int count);

  // The number shows a dash in place of the value.
  bool showsUnknown = false;

  juce::Label& numberLabel() { return number; }
  juce::Button& decrease() { return decreaseButton; }
  juce::Button& increase() { return increaseButton; }

  void mouseDown(const juce::MouseEvent&) override;
  void mouseDrag(const juce::MouseEvent&) override;
  void mouseUp(const juce::MouseEvent&) override;
  void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
  void enablementChanged() override;
  void paint(juce::Graphics&) override;
  bool keyPressed(const juce::KeyPress&) override;
  void resized() override;
  std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
  void valueChanged() override;

private:
  class Number : public juce::Label {
  public:
    explicit Number(TempoControl& owner) : owner_(owner) {}
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    juce::String getTooltip() override { return owner_.getTooltip(); }

  private:
    TempoControl& owner_;
  };

  class StepButton : public juce::Button {
  public:
    explicit StepButton(bool increases);
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

  private:
    bool increases_;
  };

  class Accessibility;
  class AccessibleValue;

  void pressed(const juce::MouseEvent&);
  void dragged(const juce::MouseEvent&);
  void wheelMoved(const juce::MouseEvent&, const juce::MouseWheelDetails&);
  void textTyped();
  void closeEditor();

  Number number{*this};
  StepButton decreaseButton{false};
  StepButton increaseButton{true};
  juce::Time lastWheelTime;
  double wheelAccumulator = 0.0;
  double valueAtPress = 0.0;
  bool dragging = false;
  bool dragMovedSteps = false;
};

} // namespace sorvane::ui
