#pragma once

#include "analysis/BackgroundJobs.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvane::prototype::test {

// A door that job bodies wait at until the test opens it.
class Gate {
public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Holds the only worker of a pool until the gate opens.
inline BackgroundJobs::Job occupyWorker(const BackgroundJobs& pool, const BackgroundJobs::Owner& owner, Gate& gate) {
  BackgroundJobs::Request request;
  request.kind = "occupy";
  request.body = [&gate](const BackgroundJobs::Context&) { gate.wait(); };
  auto job = pool.submit(owner, std::move(request)).job;
  while (job.status().state != BackgroundJobs::RunState::Running)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return job;
}

inline BackgroundJobs onePool(std::uint64_t budget = std::uint64_t{8} << 30) {
  return BackgroundJobs::create({1, 8, budget});
}

// Polls until the front-end gives something or 20 s pass.
template <typename Poll> auto pollUntil(Poll poll) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto result = poll();
    if (result || std::chrono::steady_clock::now() > deadline)
      return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Collects what the front-ends write to the application log.
class LogLines : public juce::Logger {
public:
  LogLines() { juce::Logger::setCurrentLogger(this); }
  ~LogLines() override { juce::Logger::setCurrentLogger(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  void logMessage(const juce::String& message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(message.toStdString());
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

} // namespace sorvane::prototype::test
