/*
 * Sets up the header's logo, master label, pad actions button and error line, and answers small
 * questions about the window, such as whether it is idle.
 */
#include "workspace/window/AppWorkspace.h"

#include "app/ui/ThemeColours.h"

namespace sorvane::prototype {

void AppWorkspace::initialiseHeaderControls(const juce::Image& headerImage) {
  header.setLogo(headerImage);
  header.showIn(*this);

  masterLabel.setText("MASTER", juce::dontSendNotification);
  ui::setThemeColour(masterLabel, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
  addAndMakeVisible(masterLabel);

  padActionsButton.setMouseClickGrabsKeyboardFocus(false);
  padActionsButton.setTooltip("Rename, replace or bounce this sound, choose a color or icon, or copy or swap this pad. "
                              "Copy and swap include the current numeric entry in the same Undo step.");

  statusLabel.setFont(juce::Font(12.0f));
  statusLabel.setTitle("Error");
}

bool AppWorkspace::windowIdle() const {
  // Menus and file choosers set interactionOpen while they are up; a running export job or a
  // visible error popup also counts as busy.
  return !interactionOpen && exportFlow.job() == nullptr && !errorPopup.isVisible();
}

juce::Component* AppWorkspace::shownPage() {
  // A page with no component of its own falls back to the one attached for the active view.
  if (auto* component = pages.active().component())
    return component;
  return pages.attached(pages.activeView());
}

void AppWorkspace::projectMenuOpening() {
  refreshProjectTitle();
  refreshEditedWavExportButton();
}

} // namespace sorvane::prototype
