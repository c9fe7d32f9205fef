/*
 * Runs pools of worker threads whose queues and counters are all guarded by one process-wide
 * mutex. A submitted job is checked against the limits, charged and queued with its owner; a
 * worker picks it, runs the body unlocked, and completion returns the charges and wakes whoever
 * waits. Cancelling a queued job takes its body out so that it can be destroyed outside the lock,
 * either by the caller or by a retirement thread. Cancelling a running job only sets a flag that
 * the body has to notice. Shutdown cancels everything and waits for the threads to leave their
 * loops, and the destructor joins them.
 */
#include "analysis/BackgroundJobs.h"

#include "analysis/BackgroundJobsState.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace sorvane::prototype {
namespace {

// Applies across all pools, both to background jobs admitted but not yet completed and to those
// running at once.
constexpr std::uint64_t backgroundLimit = 4;

template <typename Container, typename Value> void eraseValue(Container& container, const Value& value) {
  const auto found = std::find(container.begin(), container.end(), value);
  if (found != container.end())
    container.erase(found);
}

// Waits on `condition` until `done` holds or the timeout passes. A timeout of
// 0 or less only checks; one past the clock's range waits without end.
template <typename Lock, typename Done>
bool waitWithTimeout(std::condition_variable& condition, Lock& lock, std::int64_t timeoutMs, Done done) {
  if (timeoutMs <= 0)
    return done();
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // The cast rounds down, so with any timeout below `room` the deadline stays within the clock's
  // range.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  if (timeoutMs >= room) {
    condition.wait(lock, done);
    return true;
  }
  return condition.wait_until(lock, now + std::chrono::milliseconds(timeoutMs), done);
}

} // namespace

void BackgroundJobs::ForegroundState::wakePools() {
  for (auto entry = pools.begin(); entry != pools.end();) {
    const auto pool = entry->lock();
    if (!pool) {
      entry = pools.erase(entry);
      continue;
    }
    if (foregroundWork != 0) {
      // Stays empty: only started jobs are cancelled here, and cancelLocked() collects bodies only
      // from queued ones.
      Impl::Collection none;
      for (const auto& job : pool->jobs)
        if (job->started && job->runClass == JobClass::Background && !job->promoted)
          pool->cancelLocked(job, none);
    }
    pool->wake.notify_all();
    ++entry;
  }
}

BackgroundJobs::Impl::Impl(Config config, std::shared_ptr<ForegroundState> foreground)
    : config(config), foreground(std::move(foreground)) {}

void BackgroundJobs::Impl::start() {
  {
    std::lock_guard lock(foreground->mutex);
    foreground->pools.push_back(weak_from_this());
  }
  std::lock_guard threadLock(threadMutex);
  try {
    // Each thread owns a reference to the pool, so the pool cannot be destroyed while a thread
    // still uses it. The threads give it up only by returning, which requires `stopping`.
    const auto self = shared_from_this();
    threads.emplace_back([self] { self->runRetirement(); });
    for (std::size_t i = 0; i < config.workers; ++i)
      threads.emplace_back([self] { self->runWorker(); });
  } catch (...) {
    {
      std::lock_guard lock(foreground->mutex);
      // Threads created before the failure must see this and return, since destroying a joinable
      // std::thread terminates the process.
      stopping = true;
      alive->store(false);
    }
    wake.notify_all();
    for (auto& thread : threads)
      if (thread.joinable())
        thread.join();
    throw;
  }
}

BackgroundJobs::Submission BackgroundJobs::Impl::submit(const Owner& owner, Request request) {
  if (!request.body || request.kind.empty())
    return {{}, SubmitError::Invalid};
  if (!owner.state_ || owner.pool_.lock().get() != this)
    return {{}, SubmitError::OwnerGone};
  const auto& ownerState = owner.state_;

  std::unique_lock lock(foreground->mutex);
  for (;;) {
    if (stopping)
      return {{}, SubmitError::Closing};
    if (ownerState->released.load())
      return {{}, SubmitError::OwnerGone};

    // Jobs hold the only lasting references to a Kind. Once the last one goes, its entry can be
    // dropped, and a later Kind may restart at generation 0 because no job remembers the old one.
    std::erase_if(ownerState->kinds, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = ownerState->kinds[request.kind];
    auto kind = slot.lock();
    if (!kind) {
      kind = std::make_shared<OwnerState::Kind>();
      slot = kind;
    }

    if (request.replace) {
      // Makes earlier jobs of this kind no longer current, including those that have already
      // finished.
      kind->generation.fetch_add(1);
      Collection collected;
      // Cancelling removes nothing from `jobs` itself, so the walk is safe.
      for (const auto& job : jobs)
        if (job->owner == ownerState && job->kindText == request.kind)
          cancelLocked(job, collected);
      if (!collected.empty()) {
        lock.unlock();
        disposeCollected(collected);
        lock.lock();
        // The lock was released, so the pool may have stopped or the owner closed meanwhile.
        // Starting over repeats every check and also sees the memory that the replaced jobs gave
        // back.
        continue;
      }
    }

    if (request.jobClass == JobClass::Background) {
      if (foreground->backgroundJobs >= backgroundLimit)
        return {{}, SubmitError::QueueFull};
    } else if (queuedForeground >= config.queueLimit) {
      return {{}, SubmitError::QueueFull};
    }
    // Admission keeps reservedBytes within the budget, so the subtraction cannot wrap, whereas
    // adding the request to reservedBytes could. With 8320 MiB budgeted and 8000 reserved, 320 MiB
    // more is accepted and 321 is refused.
    if (request.memoryBytes > config.memoryBudgetBytes - reservedBytes)
      return {{}, SubmitError::OverBudget};

    const bool background = request.jobClass == JobClass::Background;
    auto job = std::make_shared<JobState>();
    job->owner = ownerState;
    job->ownerGeneration = ownerState->generation.load();
    job->kind = kind;
    job->kindGeneration = kind->generation.load();
    job->alive = alive;
    job->kindText = request.kind;
    job->memoryBytes = request.memoryBytes;
    job->submittedAsBackground = background;
    job->countsAsForeground = !background;
    job->jobClass = request.jobClass;
    job->order = request.order;
    job->body = std::move(request.body);

    jobs.push_back(job);
    // An owner is listed in `owners` exactly once while its queue has jobs and not at all
    // otherwise, so only the first queued job adds it.
    const bool ownerWasIdle = ownerState->queue.empty();
    try {
      if (ownerWasIdle)
        owners.push_back(ownerState);
      try {
        ownerState->queue.push_back(job);
      } catch (...) {
        if (ownerWasIdle)
          owners.pop_back();
        throw;
      }
    } catch (...) {
      jobs.pop_back();
      // Hands the body back to the parameter, which outlives `lock`; left in the job, it would be
      // destroyed with the mutex held.
      request.body = std::move(job->body);
      throw;
    }

    // The counters change only after the insertions that can throw, so a failed submit leaves
    // nothing to undo here.
    ++queued;
    if (background) {
      ++backgroundJobs;
      ++foreground->backgroundJobs;
    } else {
      ++queuedForeground;
      ++foreground->foregroundWork;
    }
    reservedBytes += request.memoryBytes;
    foreground->wakePools();
    Job handle;
    handle.pool_ = weak_from_this();
    handle.state_ = std::move(job);
    return {std::move(handle), SubmitError::None};
  }
}

// Returns the first owner in rotation with a foreground job. Failing that, it returns the owner of
// the background job with the lowest order, or null when none may start. With order 5 at the first
// owner and 3 at the second, the second wins; equal orders keep the earlier owner.
std::shared_ptr<BackgroundJobs::OwnerState> BackgroundJobs::Impl::pickOwnerLocked() {
  for (const auto& owner : owners)
    for (const auto& job : owner->queue)
      if (job->jobClass == JobClass::Foreground)
        return owner;
  if (foreground->foregroundWork != 0 || foreground->runningBackground >= backgroundLimit)
    return nullptr;
  std::shared_ptr<OwnerState> best;
  std::uint64_t bestOrder = 0;
  for (const auto& owner : owners)
    for (const auto& job : owner->queue)
      if (!best || job->order < bestOrder) {
        best = owner;
        bestOrder = job->order;
      }
  return best;
}

void BackgroundJobs::Impl::removeOwnerLocked(const std::shared_ptr<OwnerState>& owner) {
  eraseValue(owners, owner);
}

void BackgroundJobs::Impl::runWorker() {
  std::unique_lock lock(foreground->mutex);
  for (;;) {
    if (stopping) {
      ++exitedWorkers;
      wake.notify_all();
      return;
    }
    const auto owner = pickOwnerLocked();
    if (!owner) {
      // Needs no predicate, as the loop checks `stopping` and the queues again after any wake-up.
      wake.wait(lock);
      continue;
    }

    removeOwnerLocked(owner);
    auto& queue = owner->queue;
    auto chosen =
        std::find_if(queue.begin(), queue.end(), [](const auto& job) { return job->jobClass == JobClass::Foreground; });
    if (chosen == queue.end())
      chosen = std::min_element(queue.begin(), queue.end(),
                                [](const auto& a, const auto& b) { return a->order < b->order; });
    const auto job = *chosen;
    queue.erase(chosen);
    // Going to the back gives the rotation: owners A and B with two foreground jobs each are
    // served A, B, A, B.
    if (!queue.empty())
      owners.push_back(owner);

    --queued;
    ++running;
    JobBody body;
    {
      std::lock_guard jobLock(job->mutex);
      job->started = true;
      // Fixed for the rest of the run. Later moves do not change it, so completeJob() lowers the
      // same running counters that are raised here.
      job->runClass = job->jobClass;
      if (job->runClass == JobClass::Background) {
        ++runningBackground;
        ++foreground->runningBackground;
      } else {
        --queuedForeground;
      }
      job->state = RunState::Running;
      body = std::move(job->body);
      // A moved-from std::function has an unspecified value, so it is emptied explicitly.
      job->body = nullptr;
    }
    lock.unlock();

    const bool lowered = job->runClass == JobClass::Background;
    platform::ThreadPriority::Saved saved;
    if (lowered)
      saved = platform::ThreadPriority::lowerCurrent();

    // A cancel can arrive after the lock was released above. The body is then skipped, but the job
    // still goes through completion to return its charges.
    if (!job->cancel.load()) {
      const Context context(*job);
      try {
        body(context);
      } catch (const std::exception& error) {
        context.fail(error.what());
      } catch (...) {
        context.fail("Background job threw an unknown exception");
      }
    }

    lock.lock();
    {
      std::lock_guard jobLock(job->mutex);
      // Any other state means the job was cancelled while it ran, and that outcome stands even if
      // the body returned normally or threw.
      if (job->state == RunState::Running) {
        if (job->failed) {
          job->state = RunState::Failed;
          job->error = std::move(job->pendingError);
        } else {
          job->state = RunState::Finished;
        }
      }
    }
    lock.unlock();
    // Captures are destroyed without a lock and before completion, so once waitFor() returns true
    // the body is gone.
    body = nullptr;
    completeJob(job);
    if (lowered)
      platform::ThreadPriority::restore(saved);
    lock.lock();
  }
}

// Destroys the bodies of cancelled queued background jobs at lowered priority, away from the
// thread that cancelled them. When stopping, it first empties `retiring`, since shutdown() also
// puts jobs there.
void BackgroundJobs::Impl::runRetirement() {
  std::unique_lock lock(foreground->mutex);
  for (;;) {
    wake.wait(lock, [this] { return stopping || !retiring.empty(); });
    Collection items = std::move(retiring);
    retiring.clear();
    if (items.empty() && stopping) {
      retirementDone = true;
      wake.notify_all();
      return;
    }
    lock.unlock();
    const auto saved = platform::ThreadPriority::lowerCurrent();
    for (auto& item : items) {
      item.body = nullptr;
      completeJob(item.job);
    }
    items.clear();
    platform::ThreadPriority::restore(saved);
    lock.lock();
  }
}

// Needs the process-wide lock. Cancelling again changes no counter, because only Queued and
// Running jobs are acted on. A queued job submitted as background keeps its memory and its place
// under the limit until the retirement thread completes it.
void BackgroundJobs::Impl::cancelLocked(const std::shared_ptr<JobState>& job, Collection& collected) {
  std::lock_guard jobLock(job->mutex);
  job->cancel.store(true);
  job->live = false;
  if (job->state == RunState::Queued) {
    Item item{job, std::move(job->body)};
    job->body = nullptr;
    if (job->submittedAsBackground)
      retiring.push_back(std::move(item));
    else
      collected.push_back(std::move(item));
    job->state = RunState::Cancelled;
    auto& queue = job->owner->queue;
    eraseValue(queue, job);
    --queued;
    if (job->jobClass == JobClass::Foreground)
      --queuedForeground;
    // Workers, the retirement thread and shutdown() share this condition, so waking a single
    // waiter could miss the one that has work.
    wake.notify_all();
    if (queue.empty())
      removeOwnerLocked(job->owner);
  } else if (job->state == RunState::Running) {
    job->state = RunState::Cancelled;
  }
}

// Gives back everything the job was charged. Call it once per job with no lock held.
void BackgroundJobs::Impl::completeJob(const std::shared_ptr<JobState>& job) {
  {
    std::lock_guard lock(foreground->mutex);
    std::unique_lock jobLock(job->mutex);
    // Set under both locks: a client that sees it and then asks for statistics() has to wait for
    // the outer lock and finds the charges already returned.
    job->done = true;
    reservedBytes -= job->memoryBytes;
    // A job cancelled in the queue never entered `running`; cancelLocked() has already taken it
    // off `queued`.
    if (job->started)
      --running;
    if (job->submittedAsBackground) {
      --backgroundJobs;
      --foreground->backgroundJobs;
    }
    if (job->started && job->runClass == JobClass::Background) {
      --runningBackground;
      --foreground->runningBackground;
    }
    if (job->countsAsForeground)
      --foreground->foregroundWork;
    jobLock.unlock();
    eraseValue(jobs, job);
    foreground->wakePools();
  }
  job->doneChanged.notify_all();
  wake.notify_all();
}

void BackgroundJobs::Impl::disposeCollected(Collection& collected) {
  for (auto& item : collected)
    item.body = nullptr;
  // Runs only after the bodies are gone, and takes the process-wide lock itself, so the caller
  // must not hold it.
  for (auto& item : collected)
    completeJob(item.job);
  collected.clear();
}

void BackgroundJobs::Impl::cancelOwner(const std::shared_ptr<OwnerState>& owner, bool close) {
  Collection collected;
  {
    std::lock_guard lock(foreground->mutex);
    // submit() reads the generation and the released flag under this same lock, so a job is either
    // in `jobs` for the walk below or sees the new values.
    owner->generation.fetch_add(1);
    if (close)
      owner->released.store(true);
    for (const auto& job : jobs)
      if (job->owner == owner)
        cancelLocked(job, collected);
  }
  disposeCollected(collected);
}

bool BackgroundJobs::Impl::shutdown(std::int64_t timeoutMs) {
  Collection collected;
  {
    std::lock_guard lock(foreground->mutex);
    // Set together with the walk below, so no submit can add a job that the walk would miss.
    stopping = true;
    alive->store(false);
    for (const auto& job : jobs)
      cancelLocked(job, collected);
  }
  wake.notify_all();
  disposeCollected(collected);

  bool drained = false;
  {
    std::unique_lock lock(foreground->mutex);
    // True means the threads have left their loops, not that they are joined. Running bodies have
    // to return first, because their jobs stay in `jobs` until then.
    drained = waitWithTimeout(wake, lock, timeoutMs,
                              [this] { return jobs.empty() && exitedWorkers == config.workers && retirementDone; });
  }
  if (!drained) {
    std::lock_guard threadLock(threadMutex);
    if (!shutdownTimedOut) {
      shutdownTimedOut = true;
      std::fputs("BackgroundJobs: cooperative shutdown timed out; destruction must wait for worker exit.\n", stderr);
    }
  }
  return drained;
}

BackgroundJobs BackgroundJobs::create(Config config) {
  if (config.workers == 0)
    throw std::invalid_argument("BackgroundJobs needs at least one worker");
  auto impl = std::make_shared<Impl>(config, foregroundState());
  impl->start();
  return BackgroundJobs(std::move(impl));
}

BackgroundJobs BackgroundJobs::createForWorkspace() {
  return create({2, 8, (std::uint64_t{8} << 30) + (std::uint64_t{128} << 20)});
}

BackgroundJobs::~BackgroundJobs() {
  // A moved-from object has no pool to stop.
  if (!impl_)
    return;
  bool timedOut = false;
  {
    std::lock_guard threadLock(impl_->threadMutex);
    timedOut = impl_->shutdownTimedOut;
  }
  impl_->shutdown(timedOut ? 0 : 5000);
  // Joining has no time limit, so a body that ignores cancellation holds the destructor until it
  // returns.
  std::lock_guard threadLock(impl_->threadMutex);
  for (auto& thread : impl_->threads)
    if (thread.joinable())
      thread.join();
}

BackgroundJobs::Owner BackgroundJobs::makeOwner() const {
  Owner owner;
  owner.pool_ = impl_;
  // The pool keeps no reference to the new owner; it enters `owners` only with its first queued
  // job.
  owner.state_ = std::make_shared<OwnerState>();
  return owner;
}

BackgroundJobs::Submission BackgroundJobs::submit(const Owner& owner, Request request) const {
  return impl_->submit(owner, std::move(request));
}

bool BackgroundJobs::shutdown(std::int64_t timeoutMs) const {
  return impl_->shutdown(timeoutMs);
}

BackgroundJobs::Statistics BackgroundJobs::statistics() const {
  std::lock_guard lock(impl_->foreground->mutex);
  return {impl_->queued, impl_->running, impl_->reservedBytes, impl_->backgroundJobs, impl_->runningBackground};
}

std::shared_ptr<BackgroundJobs::ForegroundState> BackgroundJobs::foregroundState() {
  // Initialised once even when threads race. Pools and activity tokens hold their own references,
  // so the state can outlive this static at exit.
  static const std::shared_ptr<ForegroundState> state = std::make_shared<ForegroundState>();
  return state;
}

} // namespace sorvane::prototype
