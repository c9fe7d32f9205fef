#pragma once

#include "app/ui/DeviceSettingsContent.h"
#include "app/ui/ThemedDialogWindow.h"

namespace sorvane::workspace_detail {

// The one settings window, "Settings". Its owner keeps it, centres it and
// enters its modal state; Done, Escape and the close button all end that
// state with 0 and the owner's callback deletes the window.
class DeviceSettingsWindow : public ui::ThemedDialogWindow {
public:
  DeviceSettingsWindow(juce::Component* audioPanel, bool openOnAudio, const juce::File& appearanceFile,
                       const juce::File& padKeysFile, float desktopScale = 1.0f);

  bool keyPressed(const juce::KeyPress& key) override;

  DeviceSettingsContent& content() { return *settings; }

private:
  DeviceSettingsContent* settings = nullptr;
};

} // namespace sorvane::workspace_detail
