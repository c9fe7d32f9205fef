#pragma once

#include "app/audio/AudioDevicePreferences.h"
#include "app/ui/BrowserButton.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace sorvane::ui {

// "256 samples · 5.3 ms"; the milliseconds only at a usable rate.
juce::String formatBufferSize(int bufferSize, double sampleRate);

// The status text, and below it the reported output latency in segment digits.
class AudioLatencyReadout : public juce::Label {
public:
  void paint(juce::Graphics&) override;

  juce::String message;
  double latencyMs = -1.0;
};

// The Audio page of the settings window: driver, output device, output
// channels, sample rate and buffer size, device rescan, the driver's control
// panel, Connect for a lone output, and the output's status and latency.
// Every change goes through the audio device preferences.
class AudioDeviceSettings : public juce::Component, private juce::ChangeListener, private juce::Timer {
public:
  enum Row { driverRow, outputRow, channelsRow, rateRow, bufferRow };

  explicit AudioDeviceSettings(audio::AudioDevicePreferences& preferences, juce::AudioDeviceManager& manager);
  ~AudioDeviceSettings() override;

  std::function<void()> onAudioChanged;
  std::function<juce::String()> ensureOutputRunning;

  void refresh(bool rescan);

  juce::ComboBox& combo(Row row) { return combos[(size_t)row]; }
  juce::Label& valueLabel(Row row) { return values[(size_t)row]; }
  juce::TextButton& connect() { return connectButton; }
  juce::TextButton& controlPanel() { return controlPanelButton; }
  BrowserButton& refreshDevices() { return refreshButton; }
  AudioLatencyReadout& readout() { return status; }
  const juce::String& pendingDriverName() const { return pendingDriver; }

  void resized() override;

private:
  void changeListenerCallback(juce::ChangeBroadcaster*) override { refresh(false); }
  void timerCallback() override { refresh(false); }
  void updateRows();
  void updateStatus(juce::AudioIODevice* device);
  void apply(const juce::String& driver, const juce::AudioDeviceManager::AudioDeviceSetup& setup);
  juce::AudioDeviceManager::AudioDeviceSetup outputOnly(const juce::String& output) const;
  juce::AudioDeviceManager::AudioDeviceSetup preferredOr(const juce::String& driver,
                                                         const juce::AudioDeviceManager::AudioDeviceSetup& setup) const;
  void driverChosen();
  void outputChosen();
  void channelsChosen();
  void rateChosen();
  void bufferChosen();
  void connectClicked();
  void controlPanelClicked();

  audio::AudioDevicePreferences& preferences;
  juce::AudioDeviceManager& deviceManager;
  std::array<juce::Label, 5> captions;
  AudioLatencyReadout status;
  std::array<juce::Label, 5> values;
  std::array<juce::ComboBox, 5> combos;
  BrowserButton refreshButton{"Refresh devices", BrowserButton::refresh};
  juce::TextButton controlPanelButton{"Control panel"};
  juce::TextButton connectButton{"Connect"};
  juce::StringArray outputNames;
  juce::String pendingDriver, pendingOutput;
  bool refreshing = false;
  bool rescanPending = false;
};

} // namespace sorvane::ui
