#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace sorvane::sampler_view_controls {

// One of the detection window's eight destination banks: its number, a map
// of its occupied pads and how many of its pads receive cues. Left and Right
// step to the neighbouring bank. Message thread only.
class DetectionBankButton : public juce::TextButton {
public:
  DetectionBankButton() = default;
  ~DetectionBankButton() override = default;

  bool keyPressed(const juce::KeyPress& key) override;
  void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

  std::function<void(int step)> onStep;
  int selectedCount = 0;
  int occupiedPads = 0; // bit k: pad k of the bank holds a sound or a cue
};

} // namespace sorvane::sampler_view_controls
