#include "engine/OutputPreferences.h"

namespace sorvane::prototype {

bool DefaultOutputPreferences::bindStorage(const juce::File& storage) {
  if (opened_)
    return false;
  storage_ = storage;
  return true;
}

bool DefaultOutputPreferences::isOutputRunning() const {
  auto* device = manager_.getCurrentAudioDevice();
  return device != nullptr && device->isOpen() && device->isPlaying() &&
         device->getActiveOutputChannels().countNumberOfSetBits() > 0;
}

juce::String DefaultOutputPreferences::openPreferredOutput() {
  if (isOutputRunning()) {
    opened_ = true;
    status_ = {};
    return status_;
  }
  // A device the caller already chose comes first; then each type's default.
  juce::String error;
  if (manager_.getCurrentAudioDevice() != nullptr) {
    manager_.restartLastAudioDevice();
  } else {
    for (auto* type : manager_.getAvailableDeviceTypes()) {
      type->scanForDevices();
      const auto names = type->getDeviceNames(false);
      if (names.isEmpty())
        continue;
      manager_.setCurrentAudioDeviceType(type->getTypeName(), true);
      auto setup = manager_.getAudioDeviceSetup();
      setup.outputDeviceName = names[type->getDefaultDeviceIndex(false)];
      setup.inputDeviceName = {};
      setup.useDefaultInputChannels = false;
      setup.inputChannels.clear();
      setup.useDefaultOutputChannels = true;
      error = manager_.setAudioDeviceSetup(setup, true);
      if (error.isEmpty() && isOutputRunning())
        break;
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

juce::String DefaultOutputPreferences::applyOutputSettings() {
  status_ = isOutputRunning() ? juce::String() : juce::String(noOutputText);
  return status_;
}

} // namespace sorvane::prototype
