/*
 * Declares a component that owns its labels, buttons and cards and hands them out by reference,
 * while the host learns that the user is finished through a callback it assigns.
 */
#pragma once

#include "app/ui/PadKeyBindings.h"
#include "app/ui/SorvaneLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace sorvane::ui {

// The tips window's content: six tip cards, the hover-hint switch and the
// pad key layout in force.
class HelpTips : public juce::Component, public PadKeyBindingsListener {
public:
  class TipCard : public juce::Component {
  public:
    TipCard(int index, const juce::String& title, const juce::String& body, const juce::String& keys,
            juce::Colour accent);

    void paint(juce::Graphics&) override;
    void resized() override;

    const int index;
    const juce::Colour accent;
    juce::Label title, body, keys;
  };

  HelpTips();
  ~HelpTips() override;

  void padKeyBindingsChanged() override;
  void paint(juce::Graphics&) override;
  void resized() override;

  std::function<void()> onDone;

  // The index is the array position, so it must lie within 0 to 5.
  TipCard& card(int index) { return *cards[(size_t)index]; }
  juce::Label& keyboardHint() { return keyboardLabel; }
  juce::ToggleButton& hoverHints() { return hoverHintToggle; }
  juce::TextButton& done() { return doneButton; }

private:
  // Members are destroyed in reverse order, so being declared first keeps this alive until the
  // components below are gone.
  SorvaneLookAndFeel lookAndFeel;
  juce::Label titleLabel, subtitleLabel, keyboardLabel;
  std::array<std::unique_ptr<TipCard>, 6> cards;
  juce::TextButton doneButton{"Done"};
  juce::ToggleButton hoverHintToggle{"Hover hints"};
};

} // namespace sorvane::ui
