/*
 * Appends JSON records, one per line, to a file opened lazily by one process-wide logger. logger()
 * settles the opening under a lock and publishes the result; enabled, captureStamp and writeHeader
 * go through it, so any of them may be the call that creates the file. writeEvent turns a stamp
 * into JSON for a record, and writeHeader hands the record to the logger. A failed write or a full
 * file drops the open flag, after which stamps are zero and records are discarded.
 */
#include "analysis/ReadinessLog.h"

#include "decoding/json/JsonWriter.h"
#include "platform/ProcessClocks.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace sorvane::readiness {
namespace {

namespace fs = std::filesystem;

std::int64_t steadyNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A path that runs through a regular file reports not_a_directory, so it counts as missing as
// well.
bool missing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// Every directory from the parent up to the root must be a real directory.
bool ancestorsArePlainDirectories(const fs::path& file) {
  fs::path directory = file.parent_path();
  for (;;) {
    std::error_code error;
    const auto followed = fs::status(directory, error);
    if (error) {
      if (missing(error))
        return false;
      throw fs::filesystem_error("status", directory, error);
    }
    if (!fs::is_directory(followed))
      return false;
    // The first query follows links, so a link to a directory passed it; this one looks at the
    // entry itself and exposes the link.
    const auto own = fs::symlink_status(directory, error);
    if (error) {
      if (missing(error))
        return false;
      throw fs::filesystem_error("symlink_status", directory, error);
    }
    if (fs::is_symlink(own))
      return false;
    const auto parent = directory.parent_path();
    // The root is its own parent, which ends the walk.
    if (parent == directory)
      return true;
    directory = parent;
  }
}

std::atomic<std::uint64_t> requestCounter{0};

// The process log, asked for once from the variable (again after a test
// reopens it). A log once open is never freed: a thread may still hold it.
std::mutex processLogLock;
// Kept apart from the pointer because null is a valid answer: without it, a disabled log would
// look up the variable on each call.
std::atomic<bool> processLogAsked{false};
std::atomic<Logger*> processLog{nullptr};
// The logs a test reopen replaced, held where a leak check still finds them.
std::vector<Logger*>* retiredLogs = nullptr;

} // namespace

std::unique_ptr<Logger> Logger::openAt(std::string_view path) {
  if (path.empty() || path.front() != '/')
    return nullptr;
  // Resolves dots in the text first, so the ancestors checked are those of the path opened:
  // /a/b/../c becomes /a/c. A trailing slash leaves no file name and is refused.
  const fs::path file = fs::path(std::string(path)).lexically_normal();
  if (!file.has_filename() || !ancestorsArePlainDirectories(file))
    return nullptr;
  int fd = -1;
  // O_EXCL refuses an existing name, so the file starts empty and bytesWritten_ may start at 0.
  do
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return nullptr;
  std::unique_ptr<Logger> logger(new Logger(fd));
  // A umask or inherited mode must not widen it.
  ::fchmod(fd, 0600);
  logger->processId_ = static_cast<std::uint64_t>(::getpid());
  const auto creation = platform::process_clocks::processCreationFiletime();
  if (!creation)
    return nullptr;
  logger->processCreation_ = *creation;
  // Set last with release order, so a thread that sees the log open also sees the process fields.
  logger->open_.store(true, std::memory_order_release);
  return logger;
}

Stamp Logger::captureStamp() const noexcept {
  if (!isOpen())
    return {};
  Stamp stamp;
  stamp.monotonicNs = steadyNs();
  stamp.filetime100ns = platform::process_clocks::systemTimeFiletime();
  const auto cpu = platform::process_clocks::cpuTime100ns();
  stamp.cpuValid = cpu.has_value();
  stamp.cpu100ns = cpu.value_or(0);
  // The first and last readings bracket the other clocks: 1000 and 1600 give a span of 600 ns, the
  // most by which they can lag monotonicNs.
  stamp.anchorSpanNs = steadyNs() - stamp.monotonicNs;
  return stamp;
}

void Logger::write(const juce::var& record) noexcept {
  if (!isOpen())
    return;
  try {
    auto* object = record.getDynamicObject();
    if (object == nullptr)
      return;
    // The var shares its object by reference, so the added keys also appear in the caller's
    // record.
    object->setProperty("schema", 1);
    object->setProperty("pid", static_cast<juce::int64>(processId_));
    object->setProperty("process_creation_filetime", static_cast<juce::int64>(processCreation_));
    object->setProperty("build", juce::String(buildText.data(), buildText.size()));
    object->setProperty("build_type", juce::String(buildType.data(), buildType.size()));
    writeLine(json::write(record) + "\n");
  } catch (...) {
    open_.store(false, std::memory_order_release);
  }
}

void Logger::writeLine(const std::string& line) {
  // The lock spans the cap check and the whole write, so lines from two threads cannot mix. The
  // open flag is tested again because another thread may have closed the log meanwhile.
  std::lock_guard lock(mutex_);
  if (!isOpen())
    return;
  const std::uint64_t size = line.size();
  // bytesWritten_ never passes the cap, so the subtraction cannot wrap. With 76 bytes left, a line
  // of 76 fits and one of 77 closes the log uncut.
  if (size > capBytes - bytesWritten_) {
    open_.store(false, std::memory_order_release);
    return;
  }
  std::size_t done = 0;
  // One call may accept only part of the line, so the loop continues from the bytes already taken.
  while (done < line.size()) {
    const auto written = ::write(file_.get(), line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      open_.store(false, std::memory_order_release);
      return;
    }
    done += static_cast<std::size_t>(written);
  }
  bytesWritten_ += size;
}

Logger* logger() {
  if (!processLogAsked.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(processLogLock);
    if (!processLogAsked.load(std::memory_order_relaxed)) {
      const char* value = std::getenv("SORVANE_READINESS_LOG");
      if (value != nullptr && *value != 0)
        processLog.store(Logger::openAt(value).release(), std::memory_order_release); // lives until the process ends
      // Published after the pointer, so a thread that skips the lock also sees the log.
      processLogAsked.store(true, std::memory_order_release);
    }
  }
  return processLog.load(std::memory_order_acquire);
}

void reopenForTests() {
  const std::lock_guard<std::mutex> lock(processLogLock);
  if (auto* old = processLog.exchange(nullptr, std::memory_order_acq_rel); old != nullptr) {
    if (retiredLogs == nullptr)
      retiredLogs = new std::vector<Logger*>();
    retiredLogs->push_back(old);
  }
  processLogAsked.store(false, std::memory_order_release);
}

bool enabled() {
  const auto* log = logger();
  return log != nullptr && log->isOpen();
}

std::uint64_t nextRequestId() {
  return requestCounter.fetch_add(1) + 1;
}

Stamp captureStamp() {
  const auto* log = logger();
  return log != nullptr ? log->captureStamp() : Stamp{};
}

juce::var writeEvent(const Stamp& stamp) {
  auto* object = new juce::DynamicObject();
  juce::var event(object);
  object->setProperty("monotonic_ns", static_cast<juce::int64>(stamp.monotonicNs));
  object->setProperty("filetime_100ns", static_cast<juce::int64>(stamp.filetime100ns));
  // An empty var keeps a failed CPU reading distinct from a true zero.
  object->setProperty("cpu_100ns", stamp.cpuValid ? juce::var(static_cast<juce::int64>(stamp.cpu100ns)) : juce::var());
  object->setProperty("anchor_span_ns", static_cast<juce::int64>(stamp.anchorSpanNs));
  return event;
}

void writeHeader(const juce::var& record) {
  try {
    if (auto* log = logger())
      log->write(record);
  } catch (...) {
    // Opening errors stay with the diagnostic; the caller's work goes on.
  }
}

} // namespace sorvane::readiness
