#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// The animated "Preparing your sample" overlay: a row of pulsing bars over
// two lines of text, redrawn at 30 Hz while visible.
class SampleLoadingIndicator : public juce::Component, private juce::Timer {
public:
  ~SampleLoadingIndicator() override;

  void visibilityChanged() override;
  void paint(juce::Graphics&) override;

private:
  // Draws the overlay at animation time `seconds` (the millisecond counter
  // over 1000).
  void paintAt(juce::Graphics&, double seconds);
  void timerCallback() override;
};

} // namespace sorvane::ui
