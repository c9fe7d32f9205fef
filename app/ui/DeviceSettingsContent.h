#pragma once

#include "app/ui/AppearancePicker.h"
#include "app/ui/PadKeyPicker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <optional>

namespace sorvane::workspace_detail {

// The settings window's content: General, Appearance, Keyboard and Audio
// tabs over one scrolling page. Every choice is saved as it is made, so the
// only button is Done. The audio panel is borrowed; without one (the plug-in)
// the Audio tab says the host controls the output.
class DeviceSettingsContent : public juce::Component {
public:
  enum Tab { generalTab = 0, appearanceTab = 1, keyboardTab = 2, audioTab = 3 };

  DeviceSettingsContent(juce::Component* audioPanel, std::function<void()> onDone, const juce::File& appearanceFile,
                        const juce::File& padKeysFile);
  ~DeviceSettingsContent() override;

  // 540, or the main display's height less 80 held to 260..540.
  static int contentHeight(std::optional<int> mainDisplayHeight);

  void selectTab(int index);
  int selectedTab() const { return currentTab; }

  void paint(juce::Graphics&) override;
  void resized() override;

  juce::TextButton& tab(int index) { return tabs[(size_t)index]; }
  juce::TextButton& done() { return doneButton; }
  juce::ToggleButton& startEmpty() { return startEmptyToggle; }
  juce::Label& hostAudio() { return hostAudioLabel; }
  ui::AppearancePicker& appearance() { return appearancePicker; }
  ui::PadKeyPicker& padKeys() { return padKeyPicker; }
  juce::Viewport& view() { return viewport; }
  juce::Component& page() { return pages; }

private:
  void startEmptyClicked();

  juce::Component* audioPanel;
  std::function<void()> onDone;
  juce::Component pages;
  juce::Viewport viewport;
  ui::AppearancePicker appearancePicker;
  ui::PadKeyPicker padKeyPicker;
  std::array<juce::TextButton, 4> tabs;
  int currentTab = generalTab;
  juce::TextButton doneButton{"Done"};
  juce::ToggleButton startEmptyToggle{"Always start with an empty project"};
  juce::Label hostAudioLabel{{}, "Audio output is controlled by your host."};
  juce::Label newSessionsHeading{{}, "New sessions"};
  juce::Label newSessionsText{{}, "Choose how Sorvane opens. Saved projects always restore their own kit."};
};

} // namespace sorvane::workspace_detail
