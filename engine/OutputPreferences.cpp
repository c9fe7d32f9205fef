/*
 * Gets an audio output running through the shared device manager and keeps the status text that
 * tells of it. openPreferredOutput leaves a running output alone, otherwise restarts the device
 * the manager holds, and only without one tries the device types in turn. Each opening is noted in
 * channels_, which isOutputRunning then asks for the channels in use.
 */
#include "engine/OutputPreferences.h"

namespace sorvane::prototype {

bool DefaultOutputPreferences::bindStorage(const juce::File& storage) {
  // opened_ is never cleared, so one output that ran locks the storage even after it stops.
  if (opened_)
    return false;
  storage_ = storage;
  return true;
}

bool DefaultOutputPreferences::isOutputRunning() const {
  auto* device = manager_.getCurrentAudioDevice();
  return device != nullptr && device->isOpen() && device->isPlaying() &&
         channels_.of(*device).countNumberOfSetBits() > 0;
}

juce::String DefaultOutputPreferences::openPreferredOutput() {
  if (isOutputRunning()) {
    opened_ = true;
    status_ = {};
    return status_;
  }
  // A device the caller already chose comes first; then each type's default.
  juce::String error;
  if (auto* device = manager_.getCurrentAudioDevice()) {
    manager_.restartLastAudioDevice();
    // Opened by the caller: taken at the channels asked for, or the stereo
    // pair the engine plays.
    if (!channels_.noted(device)) {
      auto requested = manager_.getAudioDeviceSetup().outputChannels;
      if (requested.isZero())
        requested.setRange(0, 2, true);
      channels_.opened(device, requested);
    }
  } else {
    for (auto* type : manager_.getAvailableDeviceTypes()) {
      type->scanForDevices();
      const auto names = type->getDeviceNames(false);
      if (names.isEmpty())
        continue;
      manager_.setCurrentAudioDeviceType(type->getTypeName(), true);
      auto setup = manager_.getAudioDeviceSetup();
      setup.outputDeviceName = names[type->getDefaultDeviceIndex(false)];
      // An empty input name and no input channels open the device for playback alone.
      setup.inputDeviceName = {};
      setup.useDefaultInputChannels = false;
      setup.inputChannels.clear();
      setup.useDefaultOutputChannels = true;
      error = manager_.setAudioDeviceSetup(setup, true);
      channels_.opened(manager_.getCurrentAudioDevice(), juce::BigInteger().setRange(0, 2, true));
      if (error.isEmpty() && isOutputRunning())
        break;
      // A device that opened without running, or without an output channel, is closed before the
      // next type is tried.
      manager_.closeAudioDevice();
    }
  }
  opened_ = opened_ || isOutputRunning();
  status_ = isOutputRunning() ? juce::String() : juce::String(noOutputText);
  return status_;
}

juce::String DefaultOutputPreferences::statusText(bool reopen) {
  if (reopen || !isOutputRunning())
    return openPreferredOutput();
  return status_;
}

// Opens nothing: it only brings status_ in line with the device as it is now.
juce::String DefaultOutputPreferences::applyOutputSettings() {
  status_ = isOutputRunning() ? juce::String() : juce::String(noOutputText);
  return status_;
}

} // namespace sorvane::prototype
