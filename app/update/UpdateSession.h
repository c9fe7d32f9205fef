#pragma once

#include "platform/BackgroundThreads.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sorvane::update {

// The three update preferences: two in the worker's policy record, one in
// the release store's state.
struct UpdateSettings {
  bool automaticChecks = true;
  bool downloads = true;
  bool activationEnabled = true;

  friend bool operator==(const UpdateSettings&, const UpdateSettings&) = default;
};

// The model behind the Updates dialog: each operation runs on a thread of the
// session (at most one check and one preference operation at a time) and
// leaves one status sentence. Ending the session cancels a running check and
// joins every thread; the state may be read on after that.
class UpdateSession {
public:
  struct Operations {
    std::function<UpdateSettings()> loadSettings;
    std::function<void(const UpdateSettings&)> saveSettings;
    // Ends soon after the flag is set, when the session ends.
    std::function<std::string(bool manual, platform::CancelFlag cancel)> check;
    std::function<void()> cancel;
  };

  struct State {
    explicit State(Operations given) : operations(std::move(given)) {}

    const Operations operations;
    std::mutex mutex;
    UpdateSettings settings;
    bool settingsLoaded = false;
    bool settingsBusy = false;
    bool checkRunning = false;
    std::string status;
    std::uint64_t revision = 0;

    // The caller holds the mutex.
    void setStatus(std::string text) {
      status = std::move(text);
      ++revision;
    }
  };

  explicit UpdateSession(Operations operations);

  // All four return at once and never throw; results arrive as the status.
  void start(bool manual);
  void cancel();
  void refreshSettings(std::string message);
  void applySettings(UpdateSettings settings, std::string message);

  const std::shared_ptr<State>& state() const { return state_; }

private:
  void startPreferenceThread(std::optional<UpdateSettings> settings, std::string message);

  std::shared_ptr<State> state_;
  // Last, so that its threads are joined before anything else goes.
  platform::BackgroundThreads threads_;
};

inline constexpr const char* checkingStatus = "Checking for updates\xE2\x80\xA6";

} // namespace sorvane::update
