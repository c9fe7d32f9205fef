#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace sorvane::prototype {

// One pad's volume strip in the Mixer: its number and bank, the sound name,
// a vertical fader from -96 to +24 dB and the peak the sound reaches at the
// fader's gain. Reports a new gain (milli-dB) at once for typed values, keys
// and the double-click, and once at the end of a drag. Message thread only.
class MixerChannel : public juce::Component, public juce::TooltipClient {
public:
  class Fader : public juce::Slider {
  public:
    Fader(int padIndex, std::function<void(std::int32_t)> callback);
    void paint(juce::Graphics&) override;

    const int padIndex;
    std::function<void(std::int32_t)> callback;
  };

  MixerChannel(int padIndex, const juce::String& soundName, std::int32_t gain,
               std::function<void(std::int32_t)> callback);

  // The linear sample peak of the sound at unity gain, from the Mixer's plan;
  // empty while it is being measured.
  void setPeak(std::optional<double> peak);
  // Moves the fader without reporting.
  void setGain(std::int32_t gain);
  void setName(const juce::String& soundName);
  // Recomputes the peak read-out from the peak and the fader value.
  void updatePeak();

  int padIndex() const { return pad; }
  std::int32_t gain() const { return reportedGain; }
  Fader& fader() { return volume; }
  juce::Label& peakLabel() { return peakText; }
  juce::Label& nameLabel() { return name; }

  juce::String getTooltip() override { return soundName; }
  void paint(juce::Graphics&) override;
  void resized() override;

  // The gain the fader stands at: value x 1000, halves away from zero.
  static std::int32_t gainOf(double decibels);

private:
  void valueChanged();
  void report(std::int32_t gain);

  const int pad;
  juce::String soundName;
  juce::Label name;
  juce::Label peakText;
  Fader volume;
  std::int32_t reportedGain = 0;
  bool dragging = false;
  std::optional<double> peak;
  std::function<void(std::int32_t)> callback;
};

} // namespace sorvane::prototype
