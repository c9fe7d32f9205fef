#pragma once

#include "app/ui/ThemedDialogWindow.h"
#include "app/update/UpdateSession.h"
#include "platform/BackgroundThreads.h"

#include <functional>
#include <memory>

namespace sorvane::update {

// The "Sorvane Updates" window: hidden, not deleted, when closed, so the
// next show reuses it.
class SettingsDialog : public ui::ThemedDialogWindow {
public:
  SettingsDialog();

  void closeButtonPressed() override;
  bool escapeKeyPressed() override;
};

// One owner's Updates dialog and session, created on first use. Without
// interaction it only starts the automatic checks, off the caller's thread;
// the holder's end waits for that start.
class SettingsDialogHolder {
public:
  SettingsDialogHolder(UpdateSession::Operations operations, std::function<void()> startAutomaticChecks);
  ~SettingsDialogHolder();

  void show(bool interactive);
  SettingsDialog* dialog() const { return window.get(); }
  const std::shared_ptr<UpdateSession>& session() const { return updateSession; }

private:
  std::shared_ptr<UpdateSession> updateSession;
  std::function<void()> startAutomatic;
  std::unique_ptr<SettingsDialog> window;
  platform::BackgroundThreads automaticStart;
};

} // namespace sorvane::update
