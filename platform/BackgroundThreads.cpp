#include "platform/BackgroundThreads.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace sorvane::platform {

bool BackgroundThreads::Stop::waitFor(std::chrono::milliseconds duration) const {
  std::unique_lock lock(owner_.mutex_);
  return owner_.woken_.wait_for(lock, duration, [this] { return cancelled(); });
}

bool BackgroundThreads::start(Body body) {
  // Threads whose body ended are joined first, outside the lock, so the list
  // stays as long as the work that runs.
  std::list<Worker> ended;
  {
    const std::lock_guard lock(mutex_);
    if (closed_)
      return false;
    for (auto worker = workers_.begin(); worker != workers_.end();) {
      const auto next = std::next(worker);
      if (worker->finished)
        ended.splice(ended.end(), workers_, worker);
      worker = next;
    }
  }
  for (auto& worker : ended)
    worker.thread.join();
  const std::lock_guard lock(mutex_);
  if (closed_)
    return false;
  Worker& worker = workers_.emplace_back();
  try {
    worker.thread = std::thread([this, &worker, body = std::move(body)] { run(worker, body); });
  } catch (const std::system_error&) {
    workers_.pop_back();
    return false;
  }
  return true;
}

void BackgroundThreads::run(Worker& worker, const Body& body) {
  try {
    body(Stop(*this));
  } catch (...) {
  }
  // The last touch of the worker: once the lock is released, start may join
  // and erase it.
  const std::lock_guard lock(mutex_);
  worker.finished = true;
}

void BackgroundThreads::shutdown() {
  std::list<Worker> joining;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    cancelled_.store(true, std::memory_order_release);
    joining.swap(workers_);
  }
  woken_.notify_all();
  for (auto& worker : joining)
    worker.thread.join();
}

std::size_t BackgroundThreads::running() const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(workers_.begin(), workers_.end(), [](const Worker& worker) { return !worker.finished; }));
}

BackgroundThreads& BackgroundThreads::process() {
  static BackgroundThreads threads;
  return threads;
}

void reapInBackground(pid_t child) {
  BackgroundThreads::process().start([child](const BackgroundThreads::Stop& stop) {
    // Most children end within moments; the wait grows for one that lives on.
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
      int status = 0;
      const pid_t answer = ::waitpid(child, &status, WNOHANG);
      if (answer == child || (answer < 0 && errno != EINTR))
        return;
      if (answer == 0 && stop.waitFor(pause))
        return;
      pause = std::min(pause * 2, std::chrono::milliseconds(500));
    }
  });
}

} // namespace sorvane::platform
