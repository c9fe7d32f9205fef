/*
 * Lets clients steer submitted jobs and owners through weak references to the pool, so each handle
 * operation has a defined result once the pool is gone. Operations that touch queues or counters
 * take the process-wide lock first and the job's mutex second, while status and waiting need only
 * the job's mutex. Running bodies use the context to see cancellation and to report failure.
 * Foreground tokens raise a process-wide count that holds background work back until the token is
 * destroyed.
 */
#include "analysis/BackgroundJobs.h"

#include "analysis/BackgroundJobsState.h"

#include <chrono>

namespace sorvane::prototype {

BackgroundJobs::Owner& BackgroundJobs::Owner::operator=(Owner&& other) noexcept {
  if (this != &other) {
    // The old jobs must be cancelled first; overwriting state_ directly would drop the owner
    // without closing it.
    release();
    pool_ = std::move(other.pool_);
    state_ = std::move(other.state_);
  }
  return *this;
}

void BackgroundJobs::Owner::cancelAll() {
  if (!state_)
    return;
  if (const auto pool = pool_.lock())
    pool->cancelOwner(state_, false);
  else
    state_->generation.fetch_add(1);
}

void BackgroundJobs::Owner::release() {
  if (!state_)
    return;
  if (const auto pool = pool_.lock()) {
    pool->cancelOwner(state_, true);
  } else {
    // No pool is left to walk, but these two writes still make status() report the owner's jobs as
    // not current.
    state_->released.store(true);
    state_->generation.fetch_add(1);
  }
  state_.reset();
  pool_.reset();
}

void BackgroundJobs::Job::cancel() const {
  if (!state_)
    return;
  if (const auto pool = pool_.lock()) {
    // Receives the body if the job was still queued. It is destroyed after the lock is dropped,
    // because destroying captures can run client code that calls back into the pool, and the mutex
    // is not recursive.
    Impl::Collection collected;
    {
      std::lock_guard lock(pool->foreground->mutex);
      pool->cancelLocked(state_, collected);
    }
    pool->disposeCollected(collected);
    return;
  }
  std::lock_guard jobLock(state_->mutex);
  state_->cancel.store(true);
  state_->live = false;
}

BackgroundJobs::JobStatus BackgroundJobs::Job::status() const {
  if (!state_)
    return {};
  std::lock_guard jobLock(state_->mutex);
  JobStatus status;
  status.state = state_->state;
  status.error = state_->error;
  status.done = state_->done;
  // A job admitted at owner generation 0 stops being current when cancelAll() raises it to 1; a
  // replacing submit does the same through the kind's generation.
  status.current = state_->live && state_->alive->load() && !state_->owner->released.load() &&
                   state_->owner->generation.load() == state_->ownerGeneration &&
                   state_->kind->generation.load() == state_->kindGeneration;
  return status;
}

bool BackgroundJobs::Job::waitFor(std::int64_t timeoutMs) const {
  if (!state_)
    return true;
  std::unique_lock jobLock(state_->mutex);
  const auto done = [this] { return state_->done; };
  if (timeoutMs <= 0)
    return done();
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  // A timeout this large added to `now` would overflow the time point, so the wait has no
  // deadline.
  if (timeoutMs >= room) {
    state_->doneChanged.wait(jobLock, done);
    return true;
  }
  return state_->doneChanged.wait_until(jobLock, now + std::chrono::milliseconds(timeoutMs), done);
}

bool BackgroundJobs::Job::setOrder(std::uint64_t order) const {
  if (!state_)
    return false;
  const auto pool = pool_.lock();
  if (!pool)
    return false;
  std::lock_guard lock(pool->foreground->mutex);
  std::lock_guard jobLock(state_->mutex);
  // The lowest order runs first among background jobs. A promoted job that is still queued accepts
  // a new order too, which counts again if it is moved back.
  if (!state_->submittedAsBackground || state_->state != RunState::Queued || state_->cancel.load())
    return false;
  if (state_->order != order) {
    state_->order = order;
    pool->wake.notify_all();
  }
  return true;
}

bool BackgroundJobs::Job::moveToForeground() const {
  if (!state_)
    return false;
  const auto pool = pool_.lock();
  if (!pool)
    return false;
  std::lock_guard lock(pool->foreground->mutex);
  {
    std::lock_guard jobLock(state_->mutex);
    if (state_->cancel.load() || (state_->state != RunState::Queued && state_->state != RunState::Running))
      return false;
    if (state_->countsAsForeground)
      return true;
    // This flag exempts a running background job from preemption in wakePools();
    // countsAsForeground tells completeJob() to take the added work off again.
    state_->promoted = true;
    state_->countsAsForeground = true;
    ++pool->foreground->foregroundWork;
    // queuedForeground counts waiting jobs only, so a job already running leaves it alone.
    if (!state_->started) {
      ++pool->queuedForeground;
      state_->jobClass = JobClass::Foreground;
    }
  }
  pool->foreground->wakePools();
  return true;
}

bool BackgroundJobs::Job::moveToBackground() const {
  if (!state_)
    return false;
  const auto pool = pool_.lock();
  if (!pool)
    return false;
  std::lock_guard lock(pool->foreground->mutex);
  {
    std::lock_guard jobLock(state_->mutex);
    if (!state_->submittedAsBackground || state_->cancel.load() ||
        (state_->state != RunState::Queued && state_->state != RunState::Running))
      return false;
    if (!state_->promoted)
      return true;
    state_->promoted = false;
    if (state_->started && state_->runClass == JobClass::Foreground) {
      // It runs at foreground priority and counts as foreground until it
      // completes; cancelling is the only way back.
      state_->cancel.store(true);
      state_->live = false;
      state_->state = RunState::Cancelled;
    } else {
      state_->jobClass = JobClass::Background;
      if (!state_->started)
        --pool->queuedForeground;
      if (state_->countsAsForeground) {
        state_->countsAsForeground = false;
        --pool->foreground->foregroundWork;
      }
    }
  }
  // The job's mutex must be free by now: if other foreground work remains, a running job that was
  // just demoted is cancelled in this call, which locks that mutex.
  pool->foreground->wakePools();
  return true;
}

const std::atomic<bool>* BackgroundJobs::Context::cancelFlag() const noexcept {
  return &job_.cancel;
}

bool BackgroundJobs::Context::cancelled() const noexcept {
  return job_.cancel.load();
}

void BackgroundJobs::Context::fail(std::string text) const {
  std::lock_guard jobLock(job_.mutex);
  if (job_.state != RunState::Running || job_.failed)
    return;
  // The body carries on after this. The worker publishes the text only if the job is still Running
  // at the end, so a cancelled job shows no error.
  job_.failed = true;
  job_.pendingError = std::move(text);
}

BackgroundJobs::JobClass BackgroundJobs::Context::jobClass() const noexcept {
  return job_.runClass;
}

BackgroundJobs::ForegroundActivity::~ForegroundActivity() {
  std::lock_guard lock(state_->mutex);
  --state_->foregroundWork;
  // When the count reaches 0, waiting workers may pick background jobs again and need this
  // wake-up.
  state_->wakePools();
}

std::shared_ptr<BackgroundJobs::ForegroundActivity> BackgroundJobs::beginForegroundActivity() {
  auto state = foregroundState();
  std::shared_ptr<ForegroundActivity> token(new ForegroundActivity(state));
  std::lock_guard lock(state->mutex);
  ++state->foregroundWork;
  state->wakePools();
  return token;
}

BackgroundJobs::ForegroundLoad BackgroundJobs::foregroundLoad() {
  const auto state = foregroundState();
  std::lock_guard lock(state->mutex);
  return {state->foregroundWork, state->backgroundJobs, state->runningBackground};
}

} // namespace sorvane::prototype
