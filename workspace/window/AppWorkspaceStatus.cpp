#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

// The text stays in the hidden label, as its tooltip too, until showStatus
// makes it visible.
void AppWorkspace::setStatus(const juce::String& text, bool showError) {
  statusLabel.setText(text, juce::dontSendNotification);
  statusLabel.setTooltip(text);
  if (statusLabel.isVisible()) {
    statusLabel.setVisible(false);
    resized();
    repaint();
  }
  if (showError && text.isNotEmpty()) {
    operationReceipt.hide();
    errorText = text;
    errorPopup.show(this, "Couldn't complete this action", text);
  }
}

void AppWorkspace::showStatus(const juce::String& text) {
  setStatus(text, false);
  statusLabel.setVisible(true);
  resized();
}

void AppWorkspace::showOperationReceipt(const juce::String& message, const juce::String& detail) {
  operationReceipt.show(message, juce::File(detail));
  resized();
}

} // namespace sorvane::prototype
