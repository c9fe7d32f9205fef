/*
 * Counts this process's threads through the Linux /proc listing, which has one entry per thread,
 * and can poll until the count drops.
 */
#include "tests/support/ThreadCount.h"

#include <filesystem>
#include <iterator>
#include <thread>

namespace sorvane::test {

std::size_t threadCount() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

std::size_t threadCountSettledTo(std::size_t expected, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::size_t count = threadCount();
  // Counts again every millisecond; with zero patience the first count is returned.
  while (count > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = threadCount();
  }
  return count;
}

} // namespace sorvane::test
