#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include <atomic>

namespace sorvane::prototype {

// The worker pool for analyses and waveform work. Clients submit through an
// owner with a first-in, first-out queue; workers serve owners round robin.
// Foreground work anywhere in the process holds back, and preempts, every
// background-class job of every pool. Every job is charged against its
// pool's memory budget from admission until it completes.
class BackgroundJobs {
public:
  struct Config {
    std::size_t workers = 1;
    std::uint64_t queueLimit = 0;        // most foreground jobs that may wait
    std::uint64_t memoryBudgetBytes = 0; // most bytes charged at one time
  };

  enum class JobClass : std::uint8_t { Foreground = 0, Background = 1 };
  enum class RunState : std::uint8_t { Queued = 0, Running = 1, Finished = 2, Failed = 3, Cancelled = 4 };
  enum class SubmitError : std::uint8_t {
    None = 0,
    Closing = 1,
    OwnerGone = 2,
    QueueFull = 3,
    OverBudget = 4,
    Invalid = 5
  };

  class Context;
  struct ForegroundState;
  struct Impl;
  struct OwnerState;
  struct JobState;

  struct Request {
    std::string kind;
    bool replace = false;
    std::uint64_t memoryBytes = 0;
    std::function<void(const Context&)> body;
    JobClass jobClass = JobClass::Foreground;
    std::uint64_t order = std::numeric_limits<std::uint64_t>::max();
  };

  struct Statistics {
    std::uint64_t queued = 0;
    std::uint64_t running = 0;
    std::uint64_t reservedBytes = 0;
    std::uint64_t backgroundJobs = 0;
    std::uint64_t runningBackground = 0;
  };

  struct ForegroundLoad {
    std::uint64_t foregroundWork = 0;
    std::uint64_t backgroundJobs = 0;
    std::uint64_t runningBackground = 0;
  };

  struct JobStatus {
    RunState state = RunState::Cancelled;
    std::string error;
    bool done = true;
    bool current = false;
  };

  // Groups one client's jobs; releasing it (or destroying it) cancels them.
  class Owner {
  public:
    Owner() = default;
    ~Owner() { release(); }
    Owner(Owner&&) noexcept = default;
    Owner& operator=(Owner&& other) noexcept;
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    // Cancels every job of the owner; the owner stays usable.
    void cancelAll();
    // Cancels every job and closes the owner; it is empty afterwards.
    void release();
    bool empty() const noexcept { return state_ == nullptr; }

  private:
    friend class BackgroundJobs;
    friend struct Impl;
    std::weak_ptr<Impl> pool_;
    std::shared_ptr<OwnerState> state_;
  };

  // One submitted job; copies share the job. All operations are safe on an
  // empty handle and after the pool has gone.
  class Job {
  public:
    Job() = default;

    void cancel() const;
    JobStatus status() const;
    // True once the job has completed and left the pool. A timeout of 0 or
    // less only checks.
    bool waitFor(std::int64_t timeoutMs) const;
    // Reorders a queued background-class job.
    bool setOrder(std::uint64_t order) const;
    bool moveToForeground() const;
    bool moveToBackground() const;
    bool empty() const noexcept { return state_ == nullptr; }

  private:
    friend struct Impl;
    std::weak_ptr<Impl> pool_;
    std::shared_ptr<JobState> state_;
  };

  // What a running body sees of its job.
  class Context {
  public:
    explicit Context(JobState& job) noexcept : job_(job) {}
    const std::atomic<bool>* cancelFlag() const noexcept;
    bool cancelled() const noexcept;
    // Records the first failure text while the job runs; later ones are dropped.
    void fail(std::string text) const;
    JobClass jobClass() const noexcept;

  private:
    JobState& job_;
  };

  // Counts as foreground work in the whole process while it lives.
  class ForegroundActivity {
  public:
    ~ForegroundActivity();
    ForegroundActivity(const ForegroundActivity&) = delete;
    ForegroundActivity& operator=(const ForegroundActivity&) = delete;

  private:
    friend class BackgroundJobs;
    explicit ForegroundActivity(std::shared_ptr<ForegroundState> state) : state_(std::move(state)) {}
    std::shared_ptr<ForegroundState> state_;
  };

  struct Submission {
    Job job;
    SubmitError error = SubmitError::None;
  };

  // Throws std::invalid_argument when the worker count is 0.
  static BackgroundJobs create(Config config);
  // Two workers, eight queued foreground jobs, 8 GiB + 128 MiB.
  static BackgroundJobs createForWorkspace();

  BackgroundJobs(BackgroundJobs&&) noexcept = default;
  BackgroundJobs& operator=(BackgroundJobs&&) = delete;
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;
  // Shuts down (5000 ms, or 0 after an earlier timeout) and joins every thread.
  ~BackgroundJobs();

  Owner makeOwner() const;
  Submission submit(const Owner& owner, Request request) const;
  // Cancels everything and waits for the pool to drain; true when it did.
  bool shutdown(std::int64_t timeoutMs) const;
  Statistics statistics() const;

  static std::shared_ptr<ForegroundState> foregroundState();
  static std::shared_ptr<ForegroundActivity> beginForegroundActivity();
  static ForegroundLoad foregroundLoad();

private:
  explicit BackgroundJobs(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

} // namespace sorvane::prototype
