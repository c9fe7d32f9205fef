#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace sorvane::test {

// Threads that keep every core of the machine busy while they live, as other
// programs on a loaded machine would.
class BusyThreads {
public:
  explicit BusyThreads(unsigned perCore) {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency()) * perCore;
    for (unsigned i = 0; i < count; ++i)
      threads.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop.load(std::memory_order_relaxed))
          for (int k = 0; k < 100000; ++k)
            x = x * 6364136223846793005ull + 1442695040888963407ull;
      });
  }
  ~BusyThreads() {
    stop = true;
    for (auto& t : threads)
      t.join();
  }
  BusyThreads(const BusyThreads&) = delete;
  BusyThreads& operator=(const BusyThreads&) = delete;

private:
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
};

} // namespace sorvane::test
