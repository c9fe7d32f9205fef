/*
 * Checks the byte accounting of WaveformImageBudget, first on a private State used by one thread,
 * then on one shared by sixteen threads. Grants raise usedBytes and releases lower it, and the
 * peak and the counts of grants, refusals and flagged releases let a test check the sums
 * afterwards. The last test looks at the process-wide instance and its limits.
 */
#include "decoding/WaveformImageBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sorvane::prototype {
namespace {

TEST(WaveformImageBudget, GrantsUpToThePerImageAndTotalLimits) {
  WaveformImageBudget::State state;
  EXPECT_FALSE(state.tryGrant(0));
  EXPECT_FALSE(state.tryGrant(67108865));
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(state.tryGrant(67108864)) << i;
  // Four grants of 64 MiB fill the 256 MiB total exactly, so even one byte is refused. With the
  // two bad sizes above, that makes three refusals.
  EXPECT_FALSE(state.tryGrant(1));
  EXPECT_EQ(state.usedBytes.load(), 268435456u);
  EXPECT_EQ(state.granted.load(), 4u);
  EXPECT_EQ(state.refused.load(), 3u);

  state.release(67108864, true);
  state.release(67108864, false);
  EXPECT_EQ(state.usedBytes.load(), 134217728u);
  EXPECT_EQ(state.flaggedReleases.load(), 1u);
  EXPECT_EQ(state.peakBytes.load(), 268435456u);
  EXPECT_TRUE(state.tryGrant(1));
}

TEST(WaveformImageBudget, ConcurrentGrantsNeverPassTheTotal) {
  WaveformImageBudget::State state;
  std::vector<std::thread> threads;
  std::atomic<std::uint64_t> kept{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        if (state.tryGrant(1 << 20))
          state.release(1 << 20, false);
    });
  // These threads keep what they get: 800 requests of 1 MiB compete for at most 256 places, so
  // some must be refused.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        if (state.tryGrant(1 << 20))
          kept += 1;
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_LE(state.peakBytes.load(), state.totalLimit);
  EXPECT_EQ(state.usedBytes.load(), kept.load() << 20);
  EXPECT_LE(state.usedBytes.load(), state.totalLimit);
  EXPECT_EQ(state.granted.load() + state.refused.load(), 8800u);
}

TEST(WaveformImageBudget, OneSharedStatePerProcess) {
  EXPECT_EQ(&WaveformImageBudget::shared(), &WaveformImageBudget::shared());
  EXPECT_EQ(WaveformImageBudget::shared().state()->perImageLimit, 67108864u);
  EXPECT_EQ(WaveformImageBudget::shared().state()->totalLimit, 268435456u);
}

} // namespace
} // namespace sorvane::prototype
