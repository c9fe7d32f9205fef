#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// The browser's on/off switches (Auto play, Match tempo): a small box with a
// check mark and the label beside it, in the browser's quiet style.
class BrowserToggle : public juce::ToggleButton {
public:
  explicit BrowserToggle(const juce::String& text);
  void paintButton(juce::Graphics&, bool highlighted, bool down) override;
};

} // namespace sorvane::ui
