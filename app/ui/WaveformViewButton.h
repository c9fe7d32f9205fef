#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// A small toggle button of a waveform's view row, drawn as one control glyph.
class WaveformViewButton : public juce::TextButton {
public:
  void paintButton(juce::Graphics&, bool highlighted, bool down) override;

  // A `drawControlGlyph` type.
  int glyph = 0;
};

} // namespace sorvane::ui
