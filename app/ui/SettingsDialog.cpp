/*
 * Keeps one modal Updates window and its session for an owner, building the window on the first
 * interactive show and hiding it between shows.
 */
#include "app/ui/SettingsDialog.h"

#include "app/ui/SettingsContent.h"

namespace sorvane::update {

SettingsDialog::SettingsDialog()
    : ui::ThemedDialogWindow("Sorvane Updates", juce::Colour(0xff111319), true, 1.0f, true) {}

void SettingsDialog::closeButtonPressed() {
  exitModalState(0);
  setVisible(false);
}

bool SettingsDialog::escapeKeyPressed() {
  closeButtonPressed();
  return true;
}

SettingsDialogHolder::SettingsDialogHolder(UpdateSession::Operations operations, std::function<void()> automatic)
    : updateSession(std::make_shared<UpdateSession>(std::move(operations))), startAutomatic(std::move(automatic)) {}

SettingsDialogHolder::~SettingsDialogHolder() {
  // The window goes first, because its content shares the session that is released next.
  window.reset();
  updateSession.reset();
  automaticStart.shutdown();
}

void SettingsDialogHolder::show(bool interactive) {
  if (!interactive) {
    // The callback is copied into the task, which therefore does not read the holder's member from
    // another thread.
    if (startAutomatic)
      automaticStart.start([start = startAutomatic](const platform::BackgroundThreads::Stop&) { start(); });
    return;
  }
  if (window) {
    // Only a reused window needs this; new content requests the settings in its constructor.
    updateSession->refreshSettings({});
    if (window->isCurrentlyModal()) {
      window->toFront(true);
      return;
    }
  } else {
    window = std::make_unique<SettingsDialog>();
    // The frame is settled before the content sizes the window around it.
    window->setUsingNativeTitleBar(true);
    window->setResizable(false, false);
    window->setContentOwned(new SettingsContent(updateSession), true);
    window->centreWithSize(window->getWidth(), window->getHeight());
  }
  window->setVisible(true);
  // The last argument stops JUCE deleting the window on dismissal; the unique_ptr owns it.
  window->enterModalState(true, nullptr, false);
}

} // namespace sorvane::update
