/*
 * Builds the settings dialog around a DeviceSettingsContent and ends its modal state with 0 on
 * Done or Escape, leaving other keys to the base class.
 */
#include "app/ui/DeviceSettingsWindow.h"

namespace sorvane::workspace_detail {

DeviceSettingsWindow::DeviceSettingsWindow(juce::Component* audioPanel, bool openOnAudio,
                                           const juce::File& appearanceFile, const juce::File& padKeysFile,
                                           float desktopScale)
    : ui::ThemedDialogWindow("Settings", juce::Colour(0xff111319), true, desktopScale, true) {
  // Done may be called after the window has gone; the SafePointer is null by then and the call
  // does nothing.
  juce::Component::SafePointer<DeviceSettingsWindow> self(this);
  settings = new DeviceSettingsContent(
      audioPanel,
      [self] {
        if (self != nullptr)
          self->exitModalState(0);
      },
      appearanceFile, padKeysFile);
  if (openOnAudio)
    settings->selectTab(DeviceSettingsContent::audioTab);
  setUsingNativeTitleBar(true);
  setAlwaysOnTop(true);
  setResizable(false, false);
  // The window takes ownership here, so `settings` only points at the content. The true sizes the
  // window to fit it.
  setContentOwned(settings, true);
}

bool DeviceSettingsWindow::keyPressed(const juce::KeyPress& key) {
  if (key.getKeyCode() == juce::KeyPress::escapeKey) {
    exitModalState(0);
    return true;
  }
  return ui::ThemedDialogWindow::keyPressed(key);
}

} // namespace sorvane::workspace_detail
