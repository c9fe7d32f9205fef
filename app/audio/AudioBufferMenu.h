#pragma once

#include "app/ui/AudioStatusButton.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// The result of the buffer menu's way into the audio settings.
inline constexpr int audioDeviceSettingsItem = 1000000;

// "480 samples   ·   10.0 ms"; without the milliseconds when the rate is 0.
juce::String audioBufferMenuText(int bufferSize, double sampleRate);

// The header's buffer menu for a device: the sizes it offers (item i + 1 for
// the size at position i, the current one ticked), then the settings item.
juce::PopupMenu makeAudioBufferMenu(const juce::Array<int>& sizes, double sampleRate, int currentSize);

// The header readout of the output in use: the device's name, rate and
// buffer, or nothing when no device is open, and the dropped events.
void refreshAudioStatus(AudioStatusButton& button, juce::AudioDeviceManager& manager, juce::int64 droppedEvents);

} // namespace sorvane::ui
