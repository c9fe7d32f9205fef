#pragma once

// Opening the JACK server's first output through a device manager, as a
// caller of the engine would before starting it. Header-only: only tests
// that link JUCE's audio devices include it.

#include <juce_audio_devices/juce_audio_devices.h>

namespace sorvane::test {

// The JACK type made current and scanned, and its first output opened in
// stereo at 48 kHz and 256 frames; the error.
inline juce::String openFirstJackOutput(juce::AudioDeviceManager& manager) {
  manager.getAvailableDeviceTypes(); // creates the types
  manager.setCurrentAudioDeviceType("JACK", true);
  auto* type = manager.getCurrentDeviceTypeObject();
  if (type == nullptr)
    return "no JACK device type";
  type->scanForDevices();
  const auto names = type->getDeviceNames(false);
  if (names.isEmpty())
    return "no JACK output";
  auto setup = manager.getAudioDeviceSetup();
  setup.outputDeviceName = names[0];
  setup.inputDeviceName = {};
  setup.useDefaultOutputChannels = true;
  setup.useDefaultInputChannels = false;
  setup.sampleRate = 48000;
  setup.bufferSize = 256;
  return manager.setAudioDeviceSetup(setup, true);
}

} // namespace sorvane::test
