#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace sorvane::platform {
namespace {

struct Priority {
  int nice;
  int policy;
  bool operator==(const Priority&) const = default;
};

Priority current() {
  return {::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), ::sched_getscheduler(0)};
}

TEST(ThreadPriorityTest, LowersTheCallingThreadAndRestoresIt) {
  // On a fresh thread, so the test runner's own thread is left alone.
  std::thread([] {
    const auto before = current();
    const auto saved = ThreadPriority::lowerCurrent();
    ASSERT_TRUE(saved.valid);
    const auto lowered = current();
    // A thread already at or below the lowered level (a niced test run) stays where it is.
    EXPECT_TRUE(lowered.nice >= std::max(before.nice, 5) || lowered.policy == SCHED_BATCH);
    ThreadPriority::restore(saved);
    EXPECT_EQ(current(), before);
  }).join();
}

TEST(ThreadPriorityTest, ForGoodRaisesTheNiceValue) {
  std::thread([] {
    const auto before = current();
    ThreadPriority::lowerCurrentForGood();
    EXPECT_GE(current().nice, std::max(before.nice, 5));
  }).join();
}

} // namespace
} // namespace sorvane::platform
