/*
 * Builds the buffer-size menu and its labels, and copies the open device's state to the header
 * button.
 */
#include "app/audio/AudioBufferMenu.h"

namespace sorvane::ui {

juce::String audioBufferMenuText(int bufferSize, double sampleRate) {
  auto text = juce::String(bufferSize) + " samples";
  if (sampleRate > 0.0)
    text << juce::String(juce::CharPointer_UTF8("   \xc2\xb7   ")) << juce::String(bufferSize * 1000.0 / sampleRate, 1)
         << " ms";
  return text;
}

juce::PopupMenu makeAudioBufferMenu(const juce::Array<int>& sizes, double sampleRate, int currentSize) {
  juce::PopupMenu menu;
  menu.addSectionHeader("Audio buffer");
  // Item ids come from the position in `sizes`, not from the count of items shown, so skipped
  // sizes leave gaps: {0, 256, 512} gives ids 2 and 3. Starting at 1 matters because JUCE returns
  // 0 for a dismissed menu.
  for (int i = 0; i < sizes.size(); ++i)
    if (sizes[i] > 0)
      menu.addItem(i + 1, audioBufferMenuText(sizes[i], sampleRate), true, sizes[i] == currentSize);
  menu.addSeparator();
  menu.addItem(audioDeviceSettingsItem, "Audio device settings...");
  return menu;
}

void refreshAudioStatus(AudioStatusButton& button, juce::AudioDeviceManager& manager, juce::int64 droppedEvents) {
  auto* device = manager.getCurrentAudioDevice();
  if (device == nullptr || !device->isOpen()) {
    button.setStatus({}, 0.0, 0, droppedEvents);
    return;
  }
  button.setStatus(device->getName(), device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples(),
                   droppedEvents);
}

} // namespace sorvane::ui
