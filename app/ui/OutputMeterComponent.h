#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

namespace sorvane::prototype {

// The header's stereo meter of the output after master gain: falling bars
// from -60 to 0 dBFS, held peaks until the user clears them, a red
// full-scale light per channel and the higher held peak as a number.
class OutputMeterComponent : public juce::Component, public juce::SettableTooltipClient, public juce::Timer {
public:
  // Peaks (linear) since the previous call; the source starts anew each time.
  using LevelSource = std::function<std::pair<float, float>()>;
  // Milliseconds of a steady clock; tests pass their own.
  using Clock = std::function<double()>;

  explicit OutputMeterComponent(LevelSource source, Clock clock = {});

  // Meter position of a linear level: 0 to 1 over -60 to 0 dBFS.
  static float meterPosition(float level);

  float displayedLevel(int channel) const { return displayed[channel & 1]; }
  float heldPeak(int channel) const { return held[channel & 1]; }
  const juce::String& readoutText() const { return readout; }
  juce::Rectangle<int> meterBounds() const { return meterArea; }

  void clear();

  void mouseUp(const juce::MouseEvent&) override;
  void paint(juce::Graphics&) override;
  bool keyPressed(const juce::KeyPress&) override;
  void resized() override;
  std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
  void timerCallback() override;
  // With both bars empty the meter's own timer stops; its owner's heartbeat
  // then looks at the source through this, and a sound starts the timer.
  void pollAtRest();

private:
  void describe();

  LevelSource levelSource;
  Clock clock;
  float displayed[2] = {0.0f, 0.0f};
  float held[2] = {0.0f, 0.0f};
  double lastTick = 0.0;
  juce::String readout{"--"};
  juce::Rectangle<int> meterArea;
};

} // namespace sorvane::prototype
