#pragma once

// The pool's shared records; only the pool and its handles include this.

#include "analysis/BackgroundJobs.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sorvane::prototype {

using JobBody = std::function<void(const BackgroundJobs::Context&)>;

struct BackgroundJobs::ForegroundState {
  // Guards the bookkeeping of every pool, owner and job; a job's own mutex
  // is only ever taken after it.
  std::mutex mutex;
  std::vector<std::weak_ptr<Impl>> pools;
  std::uint64_t foregroundWork = 0;
  std::uint64_t backgroundJobs = 0;
  std::uint64_t runningBackground = 0;

  // With the lock held: preempts running background work while foreground
  // work exists and wakes every pool.
  void wakePools();
};

struct BackgroundJobs::OwnerState {
  struct Kind {
    std::atomic<std::uint64_t> generation{0};
  };

  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> released{false};
  std::deque<std::shared_ptr<JobState>> queue;
  std::unordered_map<std::string, std::weak_ptr<Kind>> kinds;
};

struct BackgroundJobs::JobState {
  std::mutex mutex;
  std::condition_variable doneChanged;
  std::atomic<bool> cancel{false};
  RunState state = RunState::Queued;
  bool done = false;
  bool live = true;
  bool failed = false;
  std::string pendingError;
  std::string error;

  std::shared_ptr<OwnerState> owner;
  std::uint64_t ownerGeneration = 0;
  std::shared_ptr<OwnerState::Kind> kind;
  std::uint64_t kindGeneration = 0;
  std::shared_ptr<std::atomic<bool>> alive;
  std::string kindText;
  std::uint64_t memoryBytes = 0;

  // Under the process-wide lock.
  bool started = false;
  bool submittedAsBackground = false;
  bool countsAsForeground = false;
  bool promoted = false;
  JobClass jobClass = JobClass::Foreground;
  JobClass runClass = JobClass::Foreground;
  std::uint64_t order = 0;
  JobBody body;
};

struct BackgroundJobs::Impl : std::enable_shared_from_this<Impl> {
  // A job with the body taken out of it, to destroy outside the lock.
  struct Item {
    std::shared_ptr<JobState> job;
    JobBody body;
  };
  using Collection = std::vector<Item>;

  Impl(Config config, std::shared_ptr<ForegroundState> foreground);

  void start();
  Submission submit(const Owner& owner, Request request);
  bool shutdown(std::int64_t timeoutMs);

  void runWorker();
  void runRetirement();
  std::shared_ptr<OwnerState> pickOwnerLocked();

  void cancelLocked(const std::shared_ptr<JobState>& job, Collection& collected);
  void completeJob(const std::shared_ptr<JobState>& job);
  void disposeCollected(Collection& collected);
  void cancelOwner(const std::shared_ptr<OwnerState>& owner, bool close);
  void removeOwnerLocked(const std::shared_ptr<OwnerState>& owner);

  const Config config;
  const std::shared_ptr<ForegroundState> foreground;
  std::condition_variable wake;
  std::deque<std::shared_ptr<OwnerState>> owners;
  std::vector<std::shared_ptr<JobState>> jobs;
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  std::uint64_t queued = 0;
  std::uint64_t running = 0;
  std::uint64_t reservedBytes = 0;
  std::uint64_t backgroundJobs = 0;
  std::uint64_t runningBackground = 0;
  std::uint64_t queuedForeground = 0;
  Collection retiring;
  bool stopping = false;
  bool retirementDone = false;
  std::size_t exitedWorkers = 0;

  std::mutex threadMutex;
  std::vector<std::thread> threads;
  bool shutdownTimedOut = false;
};

} // namespace sorvane::prototype
