#pragma once

#include "app/ui/SorvaneLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// A separate dialog window drawn with its own instance of the program's look
// and feel, so it follows appearance changes outside the main window's tree.
class ThemedDialogWindow : public juce::DialogWindow {
public:
  ThemedDialogWindow(const juce::String& title, juce::Colour background, bool escapeKeyTriggersCloseButton,
                     float desktopScale, bool addToDesktop);
  ~ThemedDialogWindow() override;

  // Ends the modal state with 0; the caller's callback decides what follows.
  void closeButtonPressed() override;
  float getDesktopScaleFactor() const override;

private:
  float desktopScale;
  SorvaneLookAndFeel lookAndFeel;
};

} // namespace sorvane::ui
