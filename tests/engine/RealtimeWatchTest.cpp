/*
 * Checks the counter of allocations and locks, first by reading its counts directly and then
 * through a scoped region that turns an allocation or a lock into a test failure. A watch counts
 * from its construction to stop(), so whatever must stay out of the count is set up before it or
 * released after it.
 */
#include "tests/support/RealtimeWatch.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace sorvane::test {
namespace {

// The hook itself: it must see what audio-thread tests rely on it to see.
TEST(RealtimeWatch, SeesEveryKindOfAllocationAndLock) {
  if (!RealtimeWatch::available())
    GTEST_SKIP() << "allocation counting needs the default allocator";
  {
    RealtimeWatch watch;
    // One allocation for the vector object and one for its 1000 floats of 4 bytes: at least 2
    // allocations and 4000 bytes.
    auto v = std::make_unique<std::vector<float>>(1000);
    watch.stop();
    EXPECT_GE(watch.allocations(), 2u);
    EXPECT_GE(watch.allocatedBytes(), 4000u);
  }
  {
    RealtimeWatch watch;
    // Volatile, so that the compiler cannot drop the pairs.
    void* volatile p = std::malloc(10);
    // realloc counts as an allocation of its own, which makes three together with malloc and
    // aligned_alloc.
    p = std::realloc(p, 100);
    void* volatile q = std::aligned_alloc(64, 128);
    watch.stop();
    std::free(p);
    std::free(q);
    EXPECT_EQ(watch.allocations(), 3u);
    EXPECT_EQ(watch.locks(), 0u);
  }
  {
    // Both are built before the watch opens, leaving just the two lock calls inside it.
    std::mutex m;
    std::shared_mutex s;
    RealtimeWatch watch;
    { std::lock_guard lock(m); }
    { std::shared_lock lock(s); }
    watch.stop();
    EXPECT_EQ(watch.locks(), 2u);
    EXPECT_EQ(watch.allocations(), 0u);
  }
}

TEST(RealtimeWatch, CountsOnlyTheWatchingThreadAndOnlyWhileOpen) {
  if (!RealtimeWatch::available())
    GTEST_SKIP() << "allocation counting needs the default allocator";
  RealtimeWatch watch;
  std::thread([] { std::vector<int> elsewhere(100); }).join();
  const auto afterThread = watch.allocations();
  watch.stop();
  std::vector<int> later(100);
  EXPECT_EQ(watch.allocations(), afterThread);
  // Starting a thread allocates on this one; the other thread's vector is not counted.
  EXPECT_LT(afterThread, 10u);
}

TEST(RealtimeRegion, FailsTheTestOnAnAllocationOrALock) {
  if (!RealtimeWatch::available())
    GTEST_SKIP() << "allocation counting needs the default allocator";
  // The region has to end inside the braces, because the macro collects the failures raised while
  // its statement runs.
  EXPECT_NONFATAL_FAILURE(
      {
        RealtimeRegion region("the callback");
        std::vector<double> grown(16);
      },
      "the callback allocated");
  std::mutex m;
  EXPECT_NONFATAL_FAILURE(
      {
        RealtimeRegion region("the callback");
        std::lock_guard lock(m);
      },
      "the callback took a lock");
  RealtimeRegion clean;
}

} // namespace
} // namespace sorvane::test
