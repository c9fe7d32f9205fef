#pragma once

#include "platform/Cancellation.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace sorvane::platform {

// Threads that belong to one owner, so that none outlives what it uses:
// shutdown (or the destructor) sets the owner's cancel flag, wakes every
// waitFor and joins every thread before it returns. A body must end soon
// after the flag is set; it waits through waitFor and hands the flag to
// long operations.
//
// Any thread may start work and ask how much runs. Shutdown and the
// destructor must not run on one of the owner's own threads.
class BackgroundThreads {
public:
  // What a running body sees of its owner.
  class Stop {
  public:
    CancelFlag flag() const noexcept { return &owner_.cancelled_; }
    bool cancelled() const noexcept { return isCancelled(flag()); }
    // Sleeps for the duration or until shutdown; true when shut down.
    bool waitFor(std::chrono::milliseconds duration) const;

  private:
    friend class BackgroundThreads;
    explicit Stop(BackgroundThreads& owner) noexcept : owner_(owner) {}
    BackgroundThreads& owner_;
  };

  using Body = std::function<void(const Stop&)>;

  BackgroundThreads() = default;
  ~BackgroundThreads() { shutdown(); }
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;

  // Runs the body on a thread of its own. False when the owner is shut down
  // or no thread could be started; the body never runs then. What the body
  // throws is dropped.
  bool start(Body body);
  // Cancels and joins every thread; later starts are refused. Repeated
  // calls return at once.
  void shutdown();
  // Threads started whose body has not ended.
  std::size_t running() const;

  // The process's own, shut down when the process exits (or the module
  // holding it unloads), for work that belongs to no narrower owner.
  static BackgroundThreads& process();

private:
  struct Worker {
    std::thread thread;
    bool finished = false;
  };

  void run(Worker& worker, const Body& body);

  mutable std::mutex mutex_;
  std::condition_variable woken_;
  std::atomic<bool> cancelled_{false};
  bool closed_ = false;
  std::list<Worker> workers_;
};

// Collects a child's exit status on a thread of the process's own, so that
// no zombie stays behind a child nobody waits for. A child still running
// when the process shuts down is left to the system.
void reapInBackground(pid_t child);

} // namespace sorvane::platform
