#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::sampler_view_controls {

// A transport toggle of the sampler: play, pause, stop, previous or next as
// a glyph, optionally followed by the button's text.
class TransportButton : public juce::TextButton {
public:
  enum Kind { play = 0, pause = 1, stop = 2, previous = 3, next = 4 };

  void paintButton(juce::Graphics&, bool highlighted, bool down) override;

  int kind = play;
  bool showsText = false;
};

} // namespace sorvane::sampler_view_controls
