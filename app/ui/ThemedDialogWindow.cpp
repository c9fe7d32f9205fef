/*
 * Gives a dialog its own look and feel, a background tagged for re-colouring, and a scale
 * multiplied by the desktop's global one.
 */
#include "app/ui/ThemedDialogWindow.h"

#include "app/ui/ThemeColours.h"

namespace sorvane::ui {

ThemedDialogWindow::ThemedDialogWindow(const juce::String& title, juce::Colour background,
                                       bool escapeKeyTriggersCloseButton, float scale, bool addToDesktop)
    : juce::DialogWindow(title, background, escapeKeyTriggersCloseButton, addToDesktop, scale), desktopScale(scale) {
  setLookAndFeel(&lookAndFeel);
  setThemeColour(*this, juce::ResizableWindow::backgroundColourId, background);
}

ThemedDialogWindow::~ThemedDialogWindow() {
  setVisible(false);
  // The member look and feel is destroyed before the base window, which must not still refer to
  // it.
  setLookAndFeel(nullptr);
}

void ThemedDialogWindow::closeButtonPressed() {
  exitModalState(0);
}

float ThemedDialogWindow::getDesktopScaleFactor() const {
  return desktopScale * juce::Desktop::getInstance().getGlobalScaleFactor();
}

} // namespace sorvane::ui
