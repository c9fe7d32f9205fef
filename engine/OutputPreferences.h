#pragma once

#include "engine/OpenedOutputChannels.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace sorvane::prototype {

// The standalone program's choice of audio output, bound to the engine's
// device manager. The settings side replaces the plain default below with
// the saved preferences; the engine only asks it to open, re-check and
// describe the output.
class OutputPreferences {
public:
  virtual ~OutputPreferences() = default;

  // The preference file; false once an output was opened (the storage may
  // no longer change then).
  virtual bool bindStorage(const juce::File& storage) = 0;
  virtual bool hasOpenedOutput() const = 0;
  // Opens the preferred output (or a default one); the status text to show,
  // empty when the output runs.
  virtual juce::String openPreferredOutput() = 0;
  // With `reopen`, or when the output is not running, tries to open it
  // again; the current status text.
  virtual juce::String statusText(bool reopen) = 0;
  // An output change chosen on the settings page; the resulting status.
  virtual juce::String applyOutputSettings() = 0;
  virtual bool isOutputRunning() const = 0;
};

// Opens the first device type's default stereo output; keeps no file.
class DefaultOutputPreferences : public OutputPreferences {
public:
  static constexpr const char* noOutputText =
      "No usable audio output is available. Connect an output device and choose Refresh.";

  explicit DefaultOutputPreferences(juce::AudioDeviceManager& manager) : manager_(manager) {}

  bool bindStorage(const juce::File& storage) override;
  bool hasOpenedOutput() const override { return opened_; }
  juce::String openPreferredOutput() override;
  juce::String statusText(bool reopen) override;
  juce::String applyOutputSettings() override;
  bool isOutputRunning() const override;

private:
  juce::AudioDeviceManager& manager_;
  juce::File storage_;
  juce::String status_;
  OpenedOutputChannels channels_;
  bool opened_ = false;
};

} // namespace sorvane::prototype
