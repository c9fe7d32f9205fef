#pragma once

#include "app/ui/ParameterSlider.h"

namespace sorvane::ui {

// The sound parameter knob: a parameter slider that tells its callbacks when
// a change is a reset (double-click or Alt-click) and can draw the compact
// knob in place of the look and feel's.
class SampleParameterControl : public ParameterSlider {
public:
  ~SampleParameterControl() override = default;

  void mouseDown(const juce::MouseEvent&) override;
  void mouseDoubleClick(const juce::MouseEvent&) override;
  void paint(juce::Graphics&) override;

  // True exactly while the base slider handles a reset gesture, so value and
  // gesture callbacks can tell a reset from an ordinary change.
  bool resetInProgress = false;
  bool compactKnob = false;
};

// The small dark knob with a red pointer dot, in the current appearance.
void drawCompactKnob(juce::Graphics& g, juce::Slider& slider);

} // namespace sorvane::ui
