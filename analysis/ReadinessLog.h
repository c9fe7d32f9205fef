#pragma once

#include "platform/UniqueFd.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace sorvane::readiness {

// One time stamp; all zeros (and cpuValid false) while the log is off.
struct Stamp {
  std::int64_t monotonicNs = 0;
  std::int64_t filetime100ns = 0;
  std::int64_t cpu100ns = 0;
  std::int64_t anchorSpanNs = 0;
  bool cpuValid = false;
};

// The opt-in timing log: JSON lines appended to a file that it created
// itself, up to 1 MiB, then closed for good.
class Logger {
public:
  static constexpr std::uint64_t capBytes = 1048576;
  static constexpr std::string_view buildText = "3.7.1";
  static constexpr std::string_view buildType = "Release";

  // Creates the log at `path` (the variable's value). Nothing when the path
  // is empty or relative, an ancestor is missing, not a directory or a link,
  // the file exists or cannot be created, or the process start cannot be
  // read. A status query that fails otherwise throws its filesystem error.
  static std::unique_ptr<Logger> openAt(std::string_view path);

  bool isOpen() const noexcept { return open_.load(std::memory_order_acquire); }
  Stamp captureStamp() const noexcept;
  // Adds the common keys to the record's object and appends it as one line.
  // Never throws; a failure closes the log.
  void write(const juce::var& record) noexcept;

  std::uint64_t processId() const noexcept { return processId_; }
  std::int64_t processCreation() const noexcept { return processCreation_; }

private:
  explicit Logger(int fd) : file_(fd) {}
  void writeLine(const std::string& line);

  std::atomic<bool> open_{false};
  std::uint64_t processId_ = 0;
  std::int64_t processCreation_ = 0;
  std::mutex mutex_;
  std::uint64_t bytesWritten_ = 0;
  platform::UniqueFd file_;
};

// The process's log, opened from SORVANE_READINESS_LOG on first use; null
// when it stays closed. A first call that threw lets the next one try again.
Logger* logger();
bool enabled();
// Tests: the next use opens the process log again from the variable, so a
// test writes to its own log, not to one an earlier test left.
void reopenForTests();
// 1, 2, 3, ... across threads, whether or not the log is on.
std::uint64_t nextRequestId();
Stamp captureStamp();
// The stamp as a JSON object for the caller's record; writes nothing.
juce::var writeEvent(const Stamp& stamp);
// Appends the caller's record with the common keys. Errors stay inside.
void writeHeader(const juce::var& record);

} // namespace sorvane::readiness
