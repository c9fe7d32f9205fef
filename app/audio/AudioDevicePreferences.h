#pragma once

#include "engine/OpenedOutputChannels.h"
#include "engine/OutputPreferences.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <optional>

namespace sorvane::audio {

// One output choice: a device type's name and the output half of a setup.
struct PreferredOutput {
  juce::String type;
  juce::AudioDeviceManager::AudioDeviceSetup setup;
};

// Finite, whole and 8000 to 192000 Hz.
bool isUsableSampleRate(double rate);
// A rate of 0 or usable, a buffer of 0 to 1048576, and default channels or
// one or two explicit ones below channel 128.
bool isSupportedOutputSetup(const juce::AudioDeviceManager::AudioDeviceSetup& setup);
// The form in which an output is handed to AudioDeviceManager::initialise.
std::unique_ptr<juce::XmlElement> makeDeviceSetupXml(const PreferredOutput& output);

// The program's memory of the preferred audio output in "audio-device.xml",
// and the only code that opens, changes and re-opens that output: it falls
// back to a default output when the preferred one cannot play and keeps the
// one status text the settings panel and the header show. Message thread.
class AudioDevicePreferences : public prototype::OutputPreferences {
public:
  // An output opened without error is given `channelGraceMs` to show its
  // output channels (see OpenedOutputChannels).
  explicit AudioDevicePreferences(juce::AudioDeviceManager& manager,
                                  juce::uint32 channelGraceMs = prototype::OpenedOutputChannels::defaultGraceMs);

  // The engine's side.
  bool bindStorage(const juce::File& storage) override;
  bool hasOpenedOutput() const override { return started; }
  juce::String openPreferredOutput() override;
  juce::String statusText(bool refresh) override;
  // Re-checks the output in use; the status.
  juce::String applyOutputSettings() override;
  bool isOutputRunning() const override;

  // An output the user chose; the message, empty on success.
  juce::String applyOutputSettings(const juce::String& type, const juce::AudioDeviceManager::AudioDeviceSetup& setup);
  // Shows the driver's own control panel and re-establishes the output.
  juce::String showDriverControlPanel();

  juce::AudioDeviceManager::AudioDeviceSetup preferredSetup() const;
  const std::optional<PreferredOutput>& preferredOutput() const { return preferred; }
  const juce::String& currentStatus() const { return status; }
  bool outputDiffersFromPreferred() const { return differsFromPreferred; }
  bool isControlPanelOpen() const { return controlPanelOpen; }
  const juce::File& file() const { return preferencesFile; }

private:
  juce::String loadPreferences();
  juce::String savePreferences();
  juce::String openDefaultOutput();
  juce::String tryOutput(const PreferredOutput& candidate, bool closeFirst);
  juce::String initialiseWith(const PreferredOutput& output);
  void noteOpened(const juce::AudioDeviceManager::AudioDeviceSetup& setup);
  PreferredOutput currentOutput() const;
  bool isAvailable(const PreferredOutput& candidate) const;
  bool matchesPreferred() const;
  void updateDifference();
  juce::String adoptCurrentOutput();
  void rescanDevices();
  juce::String keepRunning();

  juce::AudioDeviceManager& deviceManager;
  juce::File preferencesFile;
  std::optional<PreferredOutput> preferred;
  prototype::OpenedOutputChannels openedChannels;
  juce::String status;
  bool started = false;
  bool differsFromPreferred = false;
  bool controlPanelOpen = false;
};

} // namespace sorvane::audio
