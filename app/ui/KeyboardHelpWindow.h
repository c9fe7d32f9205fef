#pragma once

#include "app/ui/HelpTips.h"
#include "app/ui/ThemedDialogWindow.h"

#include <functional>
#include <memory>

namespace sorvane::ui {

// "Sorvane tips": Enter, Escape or F1 without modifiers close it, so the key
// that opened it also closes it.
class KeyboardHelpWindow : public ThemedDialogWindow {
public:
  explicit KeyboardHelpWindow(float desktopScale = 1.0f);

  bool keyPressed(const juce::KeyPress& key) override;

  HelpTips& tips() { return *content; }

private:
  HelpTips* content = nullptr;
};

// Opens the tips over `owner`, or closes them when `holder` has them open.
// The window lives in `holder`, which `owner` keeps; `onClosed` runs after
// the window is deleted, unless `owner` is gone by then.
void toggleKeyboardHelp(std::unique_ptr<KeyboardHelpWindow>& holder, juce::Component& owner,
                        std::function<void()> onClosed);

} // namespace sorvane::ui
