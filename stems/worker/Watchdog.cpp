#include "stems/worker/Watchdog.h"

#include "stems/worker/Events.h"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace sorvane::stems::worker_detail {

Watchdog::~Watchdog() {
  stop();
}

void Watchdog::start(const std::filesystem::path& cancelFile) {
  stopping_ = false;
  thread_ = std::thread([this, cancelFile] { watch(cancelFile); });
}

void Watchdog::stop() noexcept {
  stopping_ = true;
  if (thread_.joinable())
    thread_.join();
}

void Watchdog::watch(std::filesystem::path cancelFile) {
  std::int64_t seenAt = 0;
  while (!stopping_) {
    struct stat status {};
    if (!cancelFile.empty() && ::lstat(cancelFile.c_str(), &status) == 0)
      cancel.exchange(true);
    if (cancel && !completed) {
      const std::int64_t now = monotonicNanoseconds();
      if (seenAt == 0)
        seenAt = now;
      else if (now - seenAt >= 1700000000) {
        // No event, no exit handlers: the command did not stop in time, so
        // no destructor will end the render child's group either.
        if (const pid_t group = renderGroup_.load(); group > 0)
          ::kill(-group, SIGKILL);
        ::_exit(130);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

} // namespace sorvane::stems::worker_detail
