#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// A text field's caret that blinks only while its field has the keyboard
// focus. JUCE's own caret keeps its blink timer running for good once placed,
// so every field of every page woke the program 2.6 times a second at rest.
// Message thread only.
class FocusCaret : public juce::CaretComponent {
public:
  explicit FocusCaret(juce::Component* keyFocusOwner);
  ~FocusCaret() override;

  void setCaretPosition(const juce::Rectangle<int>& characterArea) override;
  bool isBlinking() const { return blink.isTimerRunning(); }

private:
  class Blink : public juce::Timer {
  public:
    explicit Blink(FocusCaret& caret) : caret_(caret) {}
    void timerCallback() override { caret_.blinkOnce(); }

  private:
    FocusCaret& caret_;
  };

  bool ownerHasFocus() const;
  bool shouldShow() const;
  void blinkOnce();

  juce::Component* owner;
  Blink blink{*this};
};

} // namespace sorvane::ui
