#include "workspace/session/SessionThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvane::test {
namespace {

using prototype::workspace::SessionThreads;

// A job that runs until its lane interrupts it, then notes its lane.
struct Blocker {
  std::mutex mutex;
  std::vector<int> ended;
  std::atomic<int> running{0};

  void post(juce::ThreadPool& lane, int name) {
    lane.addJob([this, name] {
      ++running;
      auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
      while (!job->shouldExit())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const std::lock_guard lock(mutex);
      ended.push_back(name);
    });
  }
};

// Each lane is emptied only after the one before it, so a job never outlives
// the work it waits for; the stream lanes exist once asked for.
TEST(SessionThreadsTest, DrainStopsTheLanesOneByOneInShutdownOrder) {
  SessionThreads threads;
  Blocker blocker;
  juce::ThreadPool* lanes[] = {&threads.preparation(), &threads.streams(),          &threads.streamWaveforms(),
                               &threads.stems(),       &threads.recentMenus(),      &threads.waveformPreviews(),
                               &threads.liveElastic(), &threads.liveSampleStates(), &threads.equalizerPreviews()};
  // Posted in reverse, so that the order seen is the drain's own.
  for (int i = static_cast<int>(std::size(lanes)) - 1; i >= 0; --i)
    blocker.post(*lanes[i], i);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (blocker.running.load() < static_cast<int>(std::size(lanes)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(blocker.running.load(), static_cast<int>(std::size(lanes))) << "every lane runs its own thread";

  threads.drain();
  EXPECT_EQ(blocker.ended, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  for (auto* lane : lanes)
    EXPECT_EQ(lane->getNumJobs(), 0);
  threads.drain();
  EXPECT_EQ(blocker.ended.size(), std::size(lanes)) << "a second drain is a no-op";
}

} // namespace
} // namespace sorvane::test
