#pragma once

// A command's cancellation: a watcher thread turns the appearance of the
// cancel file into the cancel flag and ends the process with exit code 130
// when nobody honours the flag within 1.7 seconds. The process group of a
// render child the command runs ends with it then, as a job closing would.

#include "stems/staging/StemCancelled.h"

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace sorvane::stems::worker_detail {

class Watchdog {
public:
  Watchdog() = default;
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Starts the watcher on the cancel file (empty: none).
  void start(const std::filesystem::path& cancelFile);
  void stop() noexcept;

  CancelFlags flags() const noexcept { return {&cancel, &completed}; }
  bool cancelled() const noexcept { return flags().cancelled(); }
  // A cancellation point: throws stems::Cancelled.
  void check() const { flags().throwIfCancelled(); }
  void complete() noexcept { completed.exchange(true); }
  void requestCancel() noexcept { cancel.exchange(true); }
  // The render child's process group to kill before the process ends; 0
  // for none. Set by the command thread, read by the watcher.
  void holdRenderGroup(pid_t group) noexcept { renderGroup_.store(group); }

  std::atomic<bool> cancel{false};
  std::atomic<bool> completed{false};

private:
  void watch(std::filesystem::path cancelFile);

  std::atomic<bool> stopping_{false};
  std::atomic<pid_t> renderGroup_{0};
  std::thread thread_;
};

} // namespace sorvane::stems::worker_detail
