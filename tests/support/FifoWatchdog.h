#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <unistd.h>

namespace sorvane::test {

// Runs `open` with a watchdog: when it blocks on the FIFO, a writer is
// connected to it so the test ends, and the test fails.
inline std::string withinFifoWatchdog(const std::filesystem::path& fifo, const std::function<std::string()>& open) {
  auto running = std::async(std::launch::async, open);
  int writer = -1;
  if (running.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "opening " << fifo << " blocked";
    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  std::string result = running.get();
  if (writer >= 0)
    ::close(writer);
  return result;
}

} // namespace sorvane::test
