#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// The drive character toggle of the effects page: a small valve that glows
// while Warm is on.
class WarmValveButton : public juce::ToggleButton {
public:
  WarmValveButton();
  void paintButton(juce::Graphics&, bool highlighted, bool down) override;
};

} // namespace sorvane::ui
