/*
 * Checks that background threads never outlive their owner: shutting down signals cancellation,
 * wakes sleeping bodies and joins the threads before it returns. Bodies receive a stop object they
 * can sleep on or poll. Thread and process existence is read from `/proc`, so the tests see what
 * the kernel still holds and not only what the owner reports.
 */
#include "platform/BackgroundThreads.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

using sorvane::platform::BackgroundThreads;
using namespace std::chrono_literals;

namespace {

bool threadExists(pid_t thread) {
  return std::filesystem::exists("/proc/self/task/" + std::to_string(thread));
}

// Polls up to 500 times at 10 ms, about five seconds, then checks once more. It returns as soon as
// the condition holds, so the limit costs time only on failure.
template <typename F> bool eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done())
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

} // namespace

TEST(BackgroundThreads, ShutdownCancelsRunningWorkJoinsItAndLeavesNoThread) {
  std::atomic<int> ended = 0;
  std::atomic<pid_t> sleeper = 0, poller = 0;
  std::atomic<int> sawCancel = 0;
  auto owner = std::make_unique<BackgroundThreads>();
  std::promise<void> sleeping;
  // One body sleeps through waitFor, one polls the flag as long operations do.
  ASSERT_TRUE(owner->start([&](const BackgroundThreads::Stop& stop) {
    sleeper = ::gettid();
    sleeping.set_value();
    // `waitFor` returns true when cancelled. With an hour to sleep, only cancellation can end it
    // within the test.
    if (stop.waitFor(1h))
      ++sawCancel;
    ++ended;
  }));
  ASSERT_TRUE(owner->start([&](const BackgroundThreads::Stop& stop) {
    poller = ::gettid();
    while (!sorvane::platform::isCancelled(stop.flag()))
      std::this_thread::sleep_for(1ms);
    ++sawCancel;
    ++ended;
  }));
  sleeping.get_future().wait();
  // Both bodies must be running before shutdown, or cancellation of running work would not be
  // tested. The poller has no promise, so its stored thread ID serves as the signal.
  ASSERT_TRUE(eventually([&] { return poller.load() != 0; }));
  EXPECT_EQ(owner->running(), 2u);
  EXPECT_TRUE(threadExists(sleeper) && threadExists(poller));

  const auto start = std::chrono::steady_clock::now();
  // Destroying the owner must itself cancel and join. The bodies use local variables by reference,
  // so they have to be finished when this returns.
  owner.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(ended.load(), 2) << "both bodies ended before the owner did";
  EXPECT_EQ(sawCancel.load(), 2);
  EXPECT_FALSE(threadExists(sleeper));
  EXPECT_FALSE(threadExists(poller));
}

TEST(BackgroundThreads, EndedThreadsAreJoinedAndAShutOwnerStartsNothing) {
  BackgroundThreads owner;
  std::atomic<int> runs = 0;
  // Sized in advance, so the element references held by the bodies stay valid.
  std::vector<pid_t> threads(20);
  for (auto& thread : threads) {
    ASSERT_TRUE(owner.start([&](const BackgroundThreads::Stop&) {
      thread = ::gettid();
      ++runs;
    }));
    // Waiting for zero means this thread's body has ended before the next start, which can then
    // join it.
    ASSERT_TRUE(eventually([&] { return owner.running() == 0; }));
  }
  EXPECT_EQ(runs.load(), 20);
  // Each start joins the threads that ended before it; only the last may
  // still wait for its join.
  for (std::size_t i = 0; i + 1 < threads.size(); ++i)
    EXPECT_FALSE(threadExists(threads[i])) << i;

  // What a body throws is dropped, not the program.
  ASSERT_TRUE(owner.start([](const BackgroundThreads::Stop&) { throw std::runtime_error("lost"); }));
  // An `int` is no `std::exception`, so a handler for that type alone would miss it and the
  // program would terminate.
  ASSERT_TRUE(owner.start([](const BackgroundThreads::Stop&) { throw 7; }));
  EXPECT_TRUE(eventually([&] { return owner.running() == 0; }));

  owner.shutdown();
  EXPECT_FALSE(threadExists(threads.back()));
  // A refused start returns false and must not run its body, so the count stays at 20. A second
  // shutdown has to be harmless.
  EXPECT_FALSE(owner.start([&](const BackgroundThreads::Stop&) { ++runs; }));
  owner.shutdown();
  EXPECT_EQ(runs.load(), 20);
}

TEST(BackgroundThreads, AWaitThatIsNotCancelledSleepsItsTime) {
  BackgroundThreads owner;
  std::promise<std::pair<bool, std::chrono::steady_clock::duration>> result;
  ASSERT_TRUE(owner.start([&](const BackgroundThreads::Stop& stop) {
    const auto start = std::chrono::steady_clock::now();
    const bool cancelled = stop.waitFor(50ms);
    result.set_value({cancelled, std::chrono::steady_clock::now() - start});
  }));
  const auto [cancelled, slept] = result.get_future().get();
  EXPECT_FALSE(cancelled);
  // Only the lower bound is checked, because a busy machine may wake the thread later than asked.
  EXPECT_GE(slept, 50ms);
}

TEST(BackgroundThreads, AChildNobodyWaitsForIsReaped) {
  const pid_t child = ::fork();
  // The child exits at once and stays a zombie until its status is collected.
  if (child == 0)
    ::_exit(0);
  ASSERT_GT(child, 0);
  sorvane::platform::reapInBackground(child);
  // A zombie keeps its entry until someone collects its status.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(child)); }));
}
