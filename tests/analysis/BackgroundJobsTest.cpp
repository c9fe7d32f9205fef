/*
 * Tests BackgroundJobs through its public handles: owners submit requests to a pool, and the
 * returned job handles are polled, waited on, reordered, promoted or cancelled. The usual pattern
 * is to hold the only worker with a gated job, wait until it is seen running, queue more jobs
 * behind it, then open the gate and compare states or the traced order. Foreground load and the
 * background limit are shared by the pools of the process, so a job or token that outlived its
 * test would disturb the counts and starts seen by another.
 */
#include "analysis/BackgroundJobs.h"
#include "tests/support/ThreadCount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvane::prototype {
namespace {

using Jobs = BackgroundJobs;
using State = Jobs::RunState;
using Error = Jobs::SubmitError;
using namespace std::chrono_literals;

// A door that bodies wait at until the test opens it.
class Gate {
public:
  // Sets the flag under the mutex that wait() tests it with, so a body cannot miss the call and
  // sleep for good. The gate has no way to close again: one call frees the bodies waiting now and
  // those that arrive later.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first sleep and after each wake-up, so a spurious wake-up
    // lets nobody through and a body that comes after open() does not block.
    changed_.wait(lock, [this] { return open_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// The order in which bodies ran, shared between threads.
class Trace {
public:
  void add(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.push_back(name);
  }
  // Returns a copy made under the lock, so the caller can compare it without holding up a worker
  // that adds names.
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

// Polls about once a millisecond and gives up after 10 seconds, so a failing test ends instead of
// hanging. The condition is tested before the clock, so it gets at least one try. It serves for
// moments such as a job reaching Running, which waitFor() cannot tell because it waits for the job
// to be done.
template <typename Condition> bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Order and replace keep the defaults of Request; tests that need them set them on the result.
// Passing {} as the body gives an empty function, which the pool refuses as Invalid.
Jobs::Request request(std::function<void(const Jobs::Context&)> body, std::string kind = "transient-cues",
                      Jobs::JobClass jobClass = Jobs::JobClass::Foreground, std::uint64_t memory = 0) {
  Jobs::Request r;
  r.kind = std::move(kind);
  r.body = std::move(body);
  r.jobClass = jobClass;
  r.memoryBytes = memory;
  return r;
}

// The body holds the trace by reference, so the trace must live until the job is done, but it
// copies the name, since callers may pass a temporary string.
Jobs::Request traced(Trace& trace, const std::string& name, Jobs::JobClass jobClass = Jobs::JobClass::Foreground) {
  return request([&trace, name](const Jobs::Context&) { trace.add(name); }, "transient-cues", jobClass);
}

// Runs until its gate opens or its job is cancelled.
Jobs::Request blocking(Gate& gate, std::string kind = "transient-cues",
                       Jobs::JobClass jobClass = Jobs::JobClass::Foreground, std::uint64_t memory = 0) {
  // The body ignores its context, so once it has begun only open() ends it: a cancel changes the
  // job's state while the worker stays occupied. The gate is captured by reference and must
  // outlive the body.
  return request([&gate](const Jobs::Context&) { gate.wait(); }, std::move(kind), jobClass, memory);
}

// The counterpart of blocking(): the body ends only after it sees its cancel flag, which it polls
// about once a millisecond, so such a job never finishes by itself.
Jobs::Request untilCancelled(std::string kind = "transient-cues", Jobs::JobClass jobClass = Jobs::JobClass::Foreground,
                             std::uint64_t memory = 0) {
  return request(
      [](const Jobs::Context& context) {
        while (!context.cancelled())
          std::this_thread::sleep_for(1ms);
      },
      std::move(kind), jobClass, memory);
}

// With a single worker the jobs run one after another, so the order in a Trace is the order in
// which the pool chose them.
Jobs onePool(std::uint64_t queueLimit = 8, std::uint64_t budget = 1 << 20) {
  return Jobs::create({1, queueLimit, budget});
}

using test::threadCount;

// Owner c only supplies the blocker, so that all four named jobs are waiting when the worker
// chooses. It takes A1 from a, B1 from b and A2 from a; b has nothing left, so A3 follows. Plain
// submission order would give A1, A2, A3, B1.
TEST(BackgroundJobsTest, ServesOwnersRoundRobinBehindABusyWorker) {
  auto pool = onePool();
  Gate gate;
  Trace trace;
  auto c = pool.makeOwner();
  auto a = pool.makeOwner();
  auto b = pool.makeOwner();
  const auto blocker = pool.submit(c, blocking(gate)).job;
  ASSERT_TRUE(eventually([&] { return blocker.status().state == State::Running; }));
  std::vector<Jobs::Job> jobs;
  for (const auto* name : {"A1", "A2", "A3"})
    jobs.push_back(pool.submit(a, traced(trace, name)).job);
  jobs.push_back(pool.submit(b, traced(trace, "B1")).job);
  gate.open();
  for (const auto& job : jobs)
    ASSERT_TRUE(job.waitFor(10000));
  EXPECT_EQ(trace.names(), (std::vector<std::string>{"A1", "B1", "A2", "A3"}));
}

TEST(BackgroundJobsTest, BackgroundJobsStartByOrderKeyThenOwnerThenQueue) {
  auto pool = onePool();
  Gate gate;
  Trace trace;
  auto c = pool.makeOwner();
  auto a = pool.makeOwner();
  auto b = pool.makeOwner();
  const auto blocker = pool.submit(c, blocking(gate)).job;
  ASSERT_TRUE(eventually([&] { return blocker.status().state == State::Running; }));
  const auto submit = [&](Jobs::Owner& owner, const std::string& name, std::uint64_t order) {
    auto r = traced(trace, name, Jobs::JobClass::Background);
    r.order = order;
    return pool.submit(owner, std::move(r)).job;
  };
  // The key decides first, so b1 with key 1 leads and a7 with key 7 comes last although it was
  // submitted first. The tie on key 3 goes to a3, whose owner was made before b.
  std::vector<Jobs::Job> jobs{submit(a, "a7", 7), submit(a, "a3", 3), submit(b, "b3", 3), submit(b, "b1", 1)};
  gate.open();
  for (const auto& job : jobs)
    ASSERT_TRUE(job.waitFor(10000));
  EXPECT_EQ(trace.names(), (std::vector<std::string>{"b1", "a3", "b3", "a7"}));
}

// The limit of four counts queued as well as running jobs: two workers can run at most two of the
// blocked ones, yet the fifth gets QueueFull from a pool that holds no job. Once the four are done
// the count is 0 and that same pool accepts a background job.
TEST(BackgroundJobsTest, FifthBackgroundJobOfTheProcessIsRefusedEvenInAnIdlePool) {
  auto busy = Jobs::create({2, 8, 1 << 20});
  auto idle = onePool();
  Gate gate;
  auto owner = busy.makeOwner();
  auto other = idle.makeOwner();
  std::vector<Jobs::Job> jobs;
  for (int i = 0; i < 4; ++i) {
    auto submission = busy.submit(owner, blocking(gate, "browser-waveform", Jobs::JobClass::Background));
    ASSERT_EQ(submission.error, Error::None);
    jobs.push_back(submission.job);
  }
  EXPECT_EQ(idle.submit(other, blocking(gate, "browser-waveform", Jobs::JobClass::Background)).error, Error::QueueFull);
  // Foreground work is not held to the background limit.
  auto foreground = idle.submit(other, request([](const Jobs::Context&) {}));
  EXPECT_EQ(foreground.error, Error::None);
  gate.open();
  for (const auto& job : jobs)
    ASSERT_TRUE(job.waitFor(10000));
  ASSERT_TRUE(foreground.job.waitFor(10000));
  EXPECT_EQ(Jobs::foregroundLoad().backgroundJobs, 0u);
  EXPECT_EQ(idle.submit(other, request([](const Jobs::Context&) {}, "k", Jobs::JobClass::Background)).error,
            Error::None);
}

TEST(BackgroundJobsTest, QueueLimitCountsOnlyWaitingForegroundJobs) {
  auto pool = onePool(8);
  Gate gate;
  auto owner = pool.makeOwner();
  const auto running = pool.submit(owner, blocking(gate)).job;
  // The count below depends on this wait. Were the first job still queued, it would take one of
  // the eight places and the submission with i = 7 would be refused.
  ASSERT_TRUE(eventually([&] { return running.status().state == State::Running; }));
  std::vector<Jobs::Job> queued;
  for (int i = 0; i < 8; ++i) {
    auto submission = pool.submit(owner, blocking(gate));
    ASSERT_EQ(submission.error, Error::None) << i;
    queued.push_back(submission.job);
  }
  EXPECT_EQ(pool.submit(owner, blocking(gate)).error, Error::QueueFull);
  EXPECT_EQ(pool.statistics().queued, 8u);
  EXPECT_EQ(pool.statistics().running, 1u);
  // Cancelling a job that has not begun frees its place at once, so the next submission is
  // accepted while the worker is still blocked.
  queued.front().cancel();
  EXPECT_EQ(pool.submit(owner, blocking(gate)).error, Error::None);
  gate.open();
}

// Memory is reserved from admission until the job is done, even while it waits. With 600 of 1000
// bytes held, 401 would make 1001 and is refused, while 400 makes exactly 1000 and fits. The
// refused request leaves nothing reserved, or the 400 would not fit after it.
TEST(BackgroundJobsTest, MemoryBudgetAdmitsTheExactRemainderAndRefusesOneByteMore) {
  auto pool = onePool(8, 1000);
  Gate gate;
  auto owner = pool.makeOwner();
  const auto first = pool.submit(owner, blocking(gate, "k", Jobs::JobClass::Foreground, 600)).job;
  EXPECT_EQ(pool.submit(owner, blocking(gate, "k", Jobs::JobClass::Foreground, 401)).error, Error::OverBudget);
  const auto second = pool.submit(owner, blocking(gate, "k", Jobs::JobClass::Foreground, 400));
  EXPECT_EQ(second.error, Error::None);
  EXPECT_EQ(pool.statistics().reservedBytes, 1000u);
  EXPECT_EQ(pool.submit(owner, blocking(gate, "k", Jobs::JobClass::Foreground, 1)).error, Error::OverBudget);
  gate.open();
  ASSERT_TRUE(first.waitFor(10000));
  ASSERT_TRUE(second.job.waitFor(10000));
  EXPECT_EQ(pool.statistics().reservedBytes, 0u);
}

TEST(BackgroundJobsTest, SaturatedEstimatesAreRefusedByBothConfiguredPools) {
  auto workspace = Jobs::createForWorkspace();
  auto browser = Jobs::create({5, 16, 0x220000000});
  for (auto* pool : {&workspace, &browser}) {
    auto owner = pool->makeOwner();
    EXPECT_EQ(
        pool->submit(owner, request([](const Jobs::Context&) {}, "k", Jobs::JobClass::Foreground, ~std::uint64_t{0}))
            .error,
        Error::OverBudget);
  }
  // 0x208000000 bytes are 8 GiB and 128 MiB, so being accepted shows that the workspace pool's
  // budget is at least that large.
  auto owner = workspace.makeOwner();
  EXPECT_EQ(
      workspace.submit(owner, request([](const Jobs::Context&) {}, "k", Jobs::JobClass::Foreground, 0x208000000)).error,
      Error::None);
}

// Two refusals are told apart. A missing body or an empty kind is Invalid; an owner that is from
// another pool, default-made or already released gives OwnerGone, although the request itself is
// good.
TEST(BackgroundJobsTest, RefusesInvalidRequestsAndForeignOrReleasedOwners) {
  auto pool = onePool();
  auto otherPool = onePool();
  auto owner = pool.makeOwner();
  auto foreign = otherPool.makeOwner();
  Jobs::Owner empty;
  EXPECT_EQ(pool.submit(owner, request({})).error, Error::Invalid);
  EXPECT_EQ(pool.submit(owner, request([](const Jobs::Context&) {}, "")).error, Error::Invalid);
  EXPECT_EQ(pool.submit(foreign, request([](const Jobs::Context&) {})).error, Error::OwnerGone);
  EXPECT_EQ(pool.submit(empty, request([](const Jobs::Context&) {})).error, Error::OwnerGone);
  owner.release();
  EXPECT_TRUE(owner.empty());
  EXPECT_EQ(pool.submit(owner, request([](const Jobs::Context&) {})).error, Error::OwnerGone);
  EXPECT_TRUE([] {
    try {
      Jobs::create({0, 8, 0});
    } catch (const std::invalid_argument& e) {
      return std::string(e.what()) == "BackgroundJobs needs at least one worker";
    }
    return false;
  }());
}

// Both jobs start in the background on the two workers. The plain one polls its cancel flag and so
// ends when preempted. The promoted one ignores the flag, so its state has to show that it was
// spared: Running while the token is held, Finished at the end.
TEST(BackgroundJobsTest, ForegroundWorkPreemptsRunningBackgroundJobsButNotPromotedOnes) {
  auto pool = Jobs::create({2, 8, 1 << 20});
  Gate gate;
  auto owner = pool.makeOwner();
  const auto plain = pool.submit(owner, untilCancelled("browser-waveform", Jobs::JobClass::Background)).job;
  const auto promoted = pool.submit(owner, blocking(gate, "browser-waveform", Jobs::JobClass::Background)).job;
  ASSERT_TRUE(
      eventually([&] { return plain.status().state == State::Running && promoted.status().state == State::Running; }));
  EXPECT_TRUE(promoted.moveToForeground());
  EXPECT_EQ(Jobs::foregroundLoad().foregroundWork, 1u);
  {
    // The token counts as foreground activity while it lives, so this block bounds it. The load of
    // 0 expected at the end needs the token gone as well as the promoted job done.
    const auto token = Jobs::beginForegroundActivity();
    ASSERT_TRUE(plain.waitFor(10000));
    EXPECT_EQ(plain.status().state, State::Cancelled);
    EXPECT_EQ(promoted.status().state, State::Running);
  }
  gate.open();
  ASSERT_TRUE(promoted.waitFor(10000));
  EXPECT_EQ(promoted.status().state, State::Finished);
  EXPECT_EQ(Jobs::foregroundLoad().foregroundWork, 0u);
}

TEST(BackgroundJobsTest, NoBackgroundJobStartsWhileForegroundWorkExistsAnywhere) {
  auto pool = Jobs::create({2, 8, 1 << 20});
  auto otherPool = onePool();
  auto owner = pool.makeOwner();
  auto other = otherPool.makeOwner();
  Gate gate;
  auto token = Jobs::beginForegroundActivity();
  const auto background = pool.submit(owner, request([](const Jobs::Context&) {}, "k", Jobs::JobClass::Background)).job;
  // Staying queued cannot be waited for, so idle workers get 50 ms in which a wrong start would
  // show. A slow machine may hide such a start but cannot make the check fail.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(background.status().state, State::Queued);
  // Nothing is submitted after this, so the end of the activity has to be enough to get the
  // waiting job started. Further down, the end of a job in the other pool has to do the same.
  token.reset();
  ASSERT_TRUE(background.waitFor(10000));
  EXPECT_EQ(background.status().state, State::Finished);

  // A foreground job in another pool holds it back too.
  const auto foreground = otherPool.submit(other, blocking(gate)).job;
  ASSERT_TRUE(eventually([&] { return foreground.status().state == State::Running; }));
  const auto held = pool.submit(owner, request([](const Jobs::Context&) {}, "k", Jobs::JobClass::Background)).job;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(held.status().state, State::Queued);
  gate.open();
  ASSERT_TRUE(held.waitFor(10000));
  EXPECT_EQ(held.status().state, State::Finished);
}

// Replacing picks by kind: the source-key job is cancelled and the source-tempo job runs on. The
// old job keeps its 700 bytes until its body returns, so the new 300 fill the budget of 1000
// exactly. Were they given back at the cancel, only 300 would be reserved.
TEST(BackgroundJobsTest, ReplacingCancelsTheRunningJobOfTheSameKindButKeepsItsMemory) {
  auto pool = Jobs::create({2, 8, 1000});
  auto owner = pool.makeOwner();
  Gate release;
  std::atomic<bool> entered{false};
  std::atomic<bool> sawCancel{false};
  auto r = request(
      [&](const Jobs::Context& context) {
        entered = true;
        while (!context.cancelled())
          std::this_thread::sleep_for(1ms);
        sawCancel = true;
        // Holds the body open after it has seen the cancel, so the test can look at a job that is
        // Cancelled and no longer current but not yet done.
        release.wait();
      },
      "source-key", Jobs::JobClass::Foreground, 700);
  const auto old = pool.submit(owner, std::move(r)).job;
  const auto otherKind = pool.submit(owner, untilCancelled("source-tempo")).job;
  ASSERT_TRUE(eventually([&] { return entered.load() && otherKind.status().state == State::Running; }));
  auto replacement = request([](const Jobs::Context&) {}, "source-key", Jobs::JobClass::Foreground, 300);
  replacement.replace = true;
  const auto fresh = pool.submit(owner, std::move(replacement));
  ASSERT_EQ(fresh.error, Error::None);
  EXPECT_EQ(old.status().state, State::Cancelled);
  EXPECT_FALSE(old.status().current);
  EXPECT_FALSE(old.status().done);
  EXPECT_EQ(otherKind.status().state, State::Running);
  EXPECT_TRUE(otherKind.status().current);
  ASSERT_TRUE(eventually([&] { return sawCancel.load(); }));
  // The sum cannot drop meanwhile: the old job waits at the gate and the other kind runs until
  // cancelled, so both workers are taken and the new job cannot start.
  EXPECT_EQ(pool.statistics().reservedBytes, 1000u);
  release.open();
  ASSERT_TRUE(old.waitFor(10000));
  EXPECT_EQ(old.status().state, State::Cancelled);
  ASSERT_TRUE(fresh.job.waitFor(10000));
  EXPECT_TRUE(fresh.job.status().current);
  otherKind.cancel();
  ASSERT_TRUE(otherKind.waitFor(10000));
  EXPECT_EQ(pool.statistics().reservedBytes, 0u);
}

// Two source-key jobs fill the queue of two, so the third fits only if they are removed before the
// limit is checked. They are done at once because no body has to return, and the running job of
// another kind is left alone.
TEST(BackgroundJobsTest, ReplacingDisposesQueuedJobsOfTheSameKindBeforeAdmitting) {
  auto pool = onePool(2);
  Gate gate;
  auto owner = pool.makeOwner();
  const auto blocker = pool.submit(owner, blocking(gate, "transient-cues")).job;
  ASSERT_TRUE(eventually([&] { return blocker.status().state == State::Running; }));
  const auto q1 = pool.submit(owner, blocking(gate, "source-key")).job;
  const auto q2 = pool.submit(owner, blocking(gate, "source-key")).job;
  // The queue is full, but replacing frees both places first.
  auto replacement = blocking(gate, "source-key");
  replacement.replace = true;
  const auto fresh = pool.submit(owner, std::move(replacement));
  EXPECT_EQ(fresh.error, Error::None);
  for (const auto& job : {q1, q2}) {
    EXPECT_EQ(job.status().state, State::Cancelled);
    EXPECT_TRUE(job.status().done);
  }
  EXPECT_EQ(blocker.status().state, State::Running);
  gate.open();
  ASSERT_TRUE(fresh.job.waitFor(10000));
  EXPECT_EQ(fresh.job.status().state, State::Finished);
}

// Covers three ways to fail: fail(), where the second text is ignored; a thrown int, which gets a
// fixed text; and a std::exception, whose what() becomes the error. One worker runs all three, so
// a throwing body does not end its thread.
TEST(BackgroundJobsTest, FailuresKeepTheFirstTextAndNameUnknownExceptions) {
  auto pool = onePool();
  auto owner = pool.makeOwner();
  const auto failed = pool.submit(owner, request([](const Jobs::Context& context) {
                                    context.fail("first");
                                    context.fail("second");
                                  }))
                          .job;
  const auto thrown = pool.submit(owner, request([](const Jobs::Context&) { throw 42; })).job;
  const auto standard =
      pool.submit(owner, request([](const Jobs::Context&) { throw std::runtime_error("Sample too long"); })).job;
  for (const auto& job : {failed, thrown, standard})
    ASSERT_TRUE(job.waitFor(10000));
  EXPECT_EQ(failed.status().state, State::Failed);
  EXPECT_EQ(failed.status().error, "first");
  EXPECT_EQ(thrown.status().error, "Background job threw an unknown exception");
  EXPECT_EQ(standard.status().error, "Sample too long");
  EXPECT_EQ(standard.status().state, State::Failed);
}

TEST(BackgroundJobsTest, ZeroTimeoutShutdownNeverWaitsAndTheDestructorStillJoins) {
  const auto before = threadCount();
  testing::internal::CaptureStderr();
  // Outlives the pool: the stubborn body waits at it until the destructor.
  Gate gate;
  // Declared outside the scope because it must still be running while the pool's destructor waits:
  // it opens the gate that lets the stubborn body return.
  std::thread opener;
  {
    auto pool = Jobs::create({2, 8, 1 << 20});
    auto owner = pool.makeOwner();
    // Ignores its cancel flag until the gate opens. A body that has not
    // begun when the cancel comes is never called, so wait until it has.
    std::atomic<bool> entered{false};
    const auto stubborn = pool.submit(owner, request([&](const Jobs::Context&) {
                                        entered = true;
                                        gate.wait();
                                      }))
                              .job;
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.shutdown(0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(pool.shutdown(20));
    EXPECT_EQ(pool.submit(owner, request([](const Jobs::Context&) {})).error, Error::Closing);
    EXPECT_EQ(stubborn.status().state, State::Cancelled);
    EXPECT_FALSE(stubborn.status().current);
    opener = std::thread([&] {
      std::this_thread::sleep_for(100ms);
      gate.open();
    });
    // Leaving the scope runs the destructor, which joins once the body returns.
  }
  // Joined before the threads are counted, or this one could be included in the total.
  opener.join();
  const auto text = testing::internal::GetCapturedStderr();
  // The captured text must be this single line, although two shutdown calls ran out of time.
  const std::string line = "BackgroundJobs: cooperative shutdown timed out; destruction must wait for worker exit.\n";
  EXPECT_EQ(text, line);
  EXPECT_EQ(test::threadCountSettledTo(before), before);
}

// The running job sees its flag within about a millisecond, so shutdown can return true long
// before its limit. The other worker is free, but the running foreground job holds the background
// one back, so that one is cancelled without having begun.
TEST(BackgroundJobsTest, ShutdownWithADeadlineDrainsCooperativeJobs) {
  const auto before = threadCount();
  {
    auto pool = Jobs::create({2, 8, 1 << 20});
    auto owner = pool.makeOwner();
    const auto running = pool.submit(owner, untilCancelled()).job;
    const auto queuedBackground =
        pool.submit(owner, request([](const Jobs::Context&) {}, "k", Jobs::JobClass::Background)).job;
    ASSERT_TRUE(eventually([&] { return running.status().state == State::Running; }));
    EXPECT_TRUE(pool.shutdown(5000));
    for (const auto& job : {running, queuedBackground}) {
      EXPECT_TRUE(job.status().done);
      EXPECT_EQ(job.status().state, State::Cancelled);
    }
    const auto stats = pool.statistics();
    EXPECT_EQ(stats.queued + stats.running + stats.reservedBytes + stats.backgroundJobs, 0u);
  }
  EXPECT_EQ(test::threadCountSettledTo(before), before);
}

// A default-made handle reads like a cancelled job that is done: waiting on it succeeds,
// cancelling it has no effect, and calls that would move it return false.
TEST(JobHandlesTest, EmptyHandlesReadCancelledAndRefuseEverything) {
  const Jobs::Job job;
  const auto status = job.status();
  EXPECT_EQ(status.state, State::Cancelled);
  EXPECT_TRUE(status.done);
  EXPECT_FALSE(status.current);
  EXPECT_TRUE(status.error.empty());
  EXPECT_TRUE(job.waitFor(1000000));
  job.cancel();
  EXPECT_FALSE(job.setOrder(1));
  EXPECT_FALSE(job.moveToForeground());
  EXPECT_FALSE(job.moveToBackground());
}

// State and current are separate: cancelAll() takes current away from a finished job but leaves it
// Finished. Unlike release(), it keeps the owner usable, as the last submission shows.
TEST(JobHandlesTest, FinishedJobsStayCurrentUntilTheOwnerCancelsAll) {
  auto pool = onePool();
  auto owner = pool.makeOwner();
  const auto job = pool.submit(owner, request([](const Jobs::Context&) {})).job;
  ASSERT_TRUE(job.waitFor(10000));
  EXPECT_EQ(job.status().state, State::Finished);
  EXPECT_TRUE(job.status().current);
  owner.cancelAll();
  EXPECT_FALSE(job.status().current);
  EXPECT_EQ(job.status().state, State::Finished);
  EXPECT_EQ(pool.submit(owner, request([](const Jobs::Context&) {})).error, Error::None);
}

// True from setOrder() means the job may be moved, not that its key changed: setting 2 on a job
// that has 2 succeeds. Key 0 then puts the second job ahead of the first, whose key is 1, while
// the foreground job precedes both. Running, finished and foreground jobs are refused.
TEST(JobHandlesTest, OrderChangesOnlyForQueuedBackgroundJobs) {
  auto pool = onePool();
  Gate gate;
  Trace trace;
  auto owner = pool.makeOwner();
  const auto running = pool.submit(owner, blocking(gate)).job;
  ASSERT_TRUE(eventually([&] { return running.status().state == State::Running; }));
  auto first = traced(trace, "first", Jobs::JobClass::Background);
  first.order = 1;
  auto second = traced(trace, "second", Jobs::JobClass::Background);
  second.order = 2;
  const auto a = pool.submit(owner, std::move(first)).job;
  const auto b = pool.submit(owner, std::move(second)).job;
  const auto foreground = pool.submit(owner, traced(trace, "foreground")).job;
  EXPECT_FALSE(running.setOrder(0));
  EXPECT_FALSE(foreground.setOrder(0));
  EXPECT_TRUE(b.setOrder(2));
  EXPECT_TRUE(b.setOrder(0));
  gate.open();
  for (const auto& job : {a, b, foreground})
    ASSERT_TRUE(job.waitFor(10000));
  EXPECT_EQ(trace.names(), (std::vector<std::string>{"foreground", "second", "first"}));
  EXPECT_FALSE(a.setOrder(5));
}

// A job submitted as foreground counts once, so promoting it leaves the load at 1, and it cannot
// be demoted. Promoting the background job makes 2. Once that job has started it cannot go back to
// the queue, so demoting it cancels it.
TEST(JobHandlesTest, PromotionCountsOnceAndDemotingAStartedPromotedJobCancelsIt) {
  auto pool = onePool();
  Gate gate;
  auto owner = pool.makeOwner();
  const auto foreground = pool.submit(owner, blocking(gate)).job;
  ASSERT_TRUE(eventually([&] { return foreground.status().state == State::Running; }));
  EXPECT_EQ(Jobs::foregroundLoad().foregroundWork, 1u);
  EXPECT_TRUE(foreground.moveToForeground());
  EXPECT_EQ(Jobs::foregroundLoad().foregroundWork, 1u);
  EXPECT_FALSE(foreground.moveToBackground());

  const auto background = pool.submit(owner, untilCancelled("k", Jobs::JobClass::Background)).job;
  EXPECT_TRUE(background.moveToBackground()); // not promoted: nothing to do
  EXPECT_TRUE(background.moveToForeground());
  EXPECT_EQ(Jobs::foregroundLoad().foregroundWork, 2u);
  gate.open();
  ASSERT_TRUE(eventually([&] { return background.status().state == State::Running; }));
  EXPECT_TRUE(background.moveToBackground());
  EXPECT_EQ(background.status().state, State::Cancelled);
  ASSERT_TRUE(background.waitFor(10000));
  EXPECT_EQ(Jobs::foregroundLoad().foregroundWork, 0u);
  EXPECT_EQ(Jobs::foregroundLoad().backgroundJobs, 0u);
}

TEST(JobHandlesTest, DemotingAQueuedPromotedJobReturnsItToTheBackground) {
  auto pool = onePool();
  auto owner = pool.makeOwner();
  auto other = pool.makeOwner();
  auto token = Jobs::beginForegroundActivity();
  // The only worker stays busy while the job is promoted and demoted, so the
  // job cannot start in the foreground between the two calls.
  Gate gate;
  const auto blocker = pool.submit(other, blocking(gate)).job;
  ASSERT_TRUE(eventually([&] { return blocker.status().state == State::Running; }));
  const auto job = pool.submit(owner, request(
                                          [](const Jobs::Context& context) {
                                            if (context.jobClass() != Jobs::JobClass::Background)
                                              context.fail("ran in the foreground");
                                          },
                                          "k", Jobs::JobClass::Background))
                       .job;
  EXPECT_TRUE(job.moveToForeground());
  EXPECT_TRUE(job.moveToBackground());
  gate.open();
  ASSERT_TRUE(blocker.waitFor(10000));
  // The worker is free by now and only the token holds the job back, so still being queued shows
  // that it is treated as background work again.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(job.status().state, State::Queued);
  token.reset();
  ASSERT_TRUE(job.waitFor(10000));
  EXPECT_EQ(job.status().state, State::Finished);
}

// The queued job is done as soon as release() returns, since it has no body to wait for. The
// running one has to be waited for until it sees its flag.
TEST(JobHandlesTest, ReleasingAnOwnerCancelsItsQueuedAndRunningJobs) {
  auto pool = onePool();
  auto owner = pool.makeOwner();
  const auto running = pool.submit(owner, untilCancelled()).job;
  const auto queued = pool.submit(owner, untilCancelled()).job;
  ASSERT_TRUE(eventually([&] { return running.status().state == State::Running; }));
  owner.release();
  EXPECT_EQ(queued.status().state, State::Cancelled);
  EXPECT_TRUE(queued.status().done);
  ASSERT_TRUE(running.waitFor(10000));
  EXPECT_EQ(running.status().state, State::Cancelled);
}

// Both handles are declared outside the scope so that they are used after the pool is destroyed.
// The job keeps its final state but is no longer current. The wait inside the scope makes sure
// that this state is Finished before the pool goes away.
TEST(JobHandlesTest, HandlesOutliveTheirPool) {
  Jobs::Job job;
  Jobs::Owner owner;
  {
    auto pool = onePool();
    owner = pool.makeOwner();
    job = pool.submit(owner, request([](const Jobs::Context&) {})).job;
    ASSERT_TRUE(job.waitFor(10000));
  }
  EXPECT_EQ(job.status().state, State::Finished);
  EXPECT_FALSE(job.status().current);
  job.cancel();
  EXPECT_FALSE(job.setOrder(3));
  owner.cancelAll();
  owner.release();
  EXPECT_TRUE(owner.empty());
}

} // namespace
} // namespace sorvane::prototype
