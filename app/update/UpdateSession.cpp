/*
 * Runs checks, cancellations and preference work on background threads that report through one
 * mutex-guarded state. Checks and preference work claim a busy flag before their thread starts and
 * release it when done, and the lock is not held while an operation runs. Each status change
 * raises a revision, by which cancellation and preference threads tell whether newer news arrived
 * meanwhile.
 */
#include "app/update/UpdateSession.h"

#include <exception>

namespace sorvane::update {

UpdateSession::UpdateSession(Operations operations) : state_(std::make_shared<State>(std::move(operations))) {}

void UpdateSession::start(bool manual) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->checkRunning)
      return;
    state_->checkRunning = true;
    state_->setStatus(checkingStatus);
  }
  // The thread shares ownership of the state and does not capture the session itself.
  const bool started = threads_.start([state = state_, manual](const platform::BackgroundThreads::Stop& stop) {
    std::string text;
    try {
      text = state->operations.check(manual, stop.flag());
    } catch (const std::exception& error) {
      text = error.what();
    } catch (...) {
      text = "The update check failed.";
    }
    // Text and flag change under one lock, so a reader never sees the result with the check still
    // marked as running.
    const std::lock_guard lock(state->mutex);
    state->setStatus(std::move(text));
    state->checkRunning = false;
  });
  // No thread will clear the flag in this case; left set, it would make every later start return
  // at once.
  if (!started) {
    const std::lock_guard lock(state_->mutex);
    state_->checkRunning = false;
    state_->setStatus("Cannot start the update check. Try again later.");
  }
}

void UpdateSession::cancel() {
  std::uint64_t seen = 0;
  {
    const std::lock_guard lock(state_->mutex);
    // If this reads 4 and a preference message raises it to 5 first, the cancellation text is
    // dropped while no check runs.
    seen = state_->revision;
  }
  const bool started = threads_.start([state = state_, seen](const platform::BackgroundThreads::Stop&) {
    std::string text = "Cancellation requested.";
    try {
      state->operations.cancel();
    } catch (const std::exception& error) {
      text = error.what();
    } catch (...) {
      text = "Cancellation failed.";
    }
    const std::lock_guard lock(state->mutex);
    // Late news never hides newer news, unless a check is still running.
    if (state->checkRunning || state->revision == seen)
      state->setStatus(std::move(text));
  });
  if (!started) {
    const std::lock_guard lock(state_->mutex);
    state_->setStatus("Cannot request cancellation. Try again later.");
  }
}

void UpdateSession::refreshSettings(std::string message) {
  startPreferenceThread(std::nullopt, std::move(message));
}

void UpdateSession::applySettings(UpdateSettings settings, std::string message) {
  startPreferenceThread(settings, std::move(message));
}

void UpdateSession::startPreferenceThread(std::optional<UpdateSettings> settings, std::string message) {
  std::uint64_t seen = 0;
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->settingsBusy)
      return;
    state_->settingsBusy = true;
    seen = state_->revision;
  }
  const bool started = threads_.start(
      [state = state_, seen, settings, message = std::move(message)](const platform::BackgroundThreads::Stop&) {
        try {
          if (settings)
            state->operations.saveSettings(*settings);
          // Loaded again even after a save, so the state shows what the store returns and not what
          // was requested.
          const auto loaded = state->operations.loadSettings();
          const std::lock_guard lock(state->mutex);
          state->settings = loaded;
          state->settingsLoaded = true;
          // The settings above are kept regardless; only the message gives way to newer news or a
          // running check. Failures below skip this test and always show.
          if (state->revision == seen && !state->checkRunning) {
            if (!message.empty())
              state->setStatus(message);
            else if (state->status.empty())
              state->setStatus("Update preferences loaded.");
          }
        } catch (const std::exception& error) {
          const std::lock_guard lock(state->mutex);
          state->setStatus(error.what());
        } catch (...) {
          const std::lock_guard lock(state->mutex);
          state->setStatus("Cannot access update preferences.");
        }
        // The locks taken above ended with their blocks, so the non-recursive mutex can be taken
        // again; success and failure both pass here.
        const std::lock_guard lock(state->mutex);
        state->settingsBusy = false;
      });
  if (!started) {
    const std::lock_guard lock(state_->mutex);
    state_->settingsBusy = false;
    state_->setStatus("Cannot access update preferences. Try again later.");
  }
}

} // namespace sorvane::update
