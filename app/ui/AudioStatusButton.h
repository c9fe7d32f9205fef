#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace sorvane::ui {

// The header's audio readout in two clickable segments: rate over device
// (opens the audio settings) and buffer over its length in milliseconds
// (opens the buffer-size choice).
class AudioStatusButton : public juce::Component {
public:
  class Segment : public juce::Button {
  public:
    Segment(AudioStatusButton& owner, int index);
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

  private:
    AudioStatusButton& owner;
    int index;
  };

  AudioStatusButton();

  std::function<void()> onAudioSettings;
  std::function<void()> onBufferSize;

  void setStatus(const juce::String& deviceName, double sampleRate, int bufferSize, juce::int64 droppedEvents);

  Segment& settingsButton() { return settingsSegment; }
  Segment& bufferButton() { return bufferSegment; }
  const juce::String& rate() const { return rateText; }
  const juce::String& buffer() const { return bufferText; }
  const juce::String& device() const { return deviceText; }
  const juce::String& latency() const { return latencyText; }
  int repaintCount() const { return repaints; }

  void resized() override;
  void paintSegment(juce::Graphics&, Segment&, int index, bool highlighted, bool down);

private:
  Segment settingsSegment{*this, 0};
  Segment bufferSegment{*this, 1};
  juce::String rateText, bufferText, deviceText, latencyText;
  // What the texts were made from; the heartbeat asks again each tick.
  struct Shown {
    juce::String deviceName;
    double sampleRate = 0.0;
    int bufferSize = 0;
    juce::int64 droppedEvents = 0;
    bool operator==(const Shown&) const = default;
  };
  std::optional<Shown> shown;
  int repaints = 0;
};

} // namespace sorvane::ui
