/*
 * Starts a stem worker, watches and ends it, and prepares the folder and log text that go with a
 * run. launchStemWorker hands the started child to a StemWorkerProcess, which notices the exit
 * without reaping, kills the rest of the group and only then reaps. That order matters because a
 * reaped pid can be reused, and a group kill could then hit strangers. The path checks look at a
 * folder both as written and with links resolved before a job folder is accepted.
 */
#include "stems/cache/StemWorkerLaunch.h"

#include "decoding/LocalPathChecks.h"
#include "decoding/paths/ExtendedLengthPath.h"
#include "platform/Hex.h"
#include "platform/Random.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace sorvane {
namespace {

constexpr const char* kNoLocalJobs = "Stem worker diagnostics require a local application-data directory.";

std::optional<fs::path> realPathOf(const fs::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr)
    return std::nullopt;
  return fs::path(resolved);
}

bool isDirectoryFollowingLinks(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

// A worker that has already ended is reaped through exitCode(), which also kills what is left of
// its group; one still running is terminated. With an exit code stored, there is nothing left to
// do.
StemWorkerProcess::~StemWorkerProcess() {
  if (!child_)
    return;
  if (!exitCode_) {
    if (hasEnded())
      exitCode();
    else
      terminate();
  }
}

bool StemWorkerProcess::hasEnded() const noexcept {
  if (!child_ || exitCode_)
    return true;
  // Zeroed because waitid with WNOHANG succeeds even when nothing has ended, and si_pid still
  // being 0 tells that case apart. WNOWAIT leaves the child to be reaped later. A failed call
  // counts as ended, so that waiting loops stop.
  siginfo_t info{};
  int answer;
  do
    answer = ::waitid(P_PID, static_cast<id_t>(child_->pid()), &info, WEXITED | WNOHANG | WNOWAIT);
  while (answer < 0 && errno == EINTR);
  return answer < 0 || info.si_pid != 0;
}

void StemWorkerProcess::killGroup() const noexcept {
  // The worker is not reaped yet, so its pid still names its group.
  ::kill(-child_->pid(), SIGKILL);
}

std::optional<int> StemWorkerProcess::exitCode() noexcept {
  if (exitCode_)
    return exitCode_;
  if (!child_ || !hasEnded())
    return std::nullopt;
  // Must come before wait(): the unreaped worker keeps its pid, and so the group number, from
  // being reused.
  killGroup();
  exitCode_ = child_->wait();
  return exitCode_;
}

void StemWorkerProcess::terminate() noexcept {
  if (!child_ || exitCode_)
    return;
  killGroup();
  child_->kill();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  while (!hasEnded() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // wait() is called only once the worker has ended, so it cannot block past the deadline.
  if (hasEnded())
    child_->wait();
  exitCode_ = 1;
}

// Backslashes are held back until the next character shows whether they need doubling. Before a
// quote, n become 2n + 1, so one backslash and a quote turn into three backslashes and a quote.
// Before other characters they stay as they are. At the end they double, so that the closing quote
// is not escaped.
juce::String quoteWindowsArgument(const juce::String& argument) {
  juce::String quoted = "\"";
  int backslashes = 0;
  for (auto p = argument.getCharPointer(); !p.isEmpty(); ++p) {
    const juce::juce_wchar c = *p;
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      quoted << juce::String::repeatedString("\\", 2 * backslashes + 1) << "\"";
    else
      quoted << juce::String::repeatedString("\\", backslashes) << juce::String::charToString(c);
    backslashes = 0;
  }
  quoted << juce::String::repeatedString("\\", 2 * backslashes) << "\"";
  return quoted;
}

// The arguments "a" and "b" give 3 + 1 + 3 = 7 units. Characters above 0xffff take a surrogate
// pair and count as 2.
std::size_t quotedCommandLineLength(const juce::StringArray& arguments) {
  std::size_t units = 0;
  for (int i = 0; i < arguments.size(); ++i) {
    if (i > 0)
      ++units;
    const juce::String quoted = quoteWindowsArgument(arguments[i]);
    for (auto p = quoted.getCharPointer(); !p.isEmpty(); ++p)
      units += *p > 0xffff ? 2 : 1;
  }
  return units;
}

bool launchStemWorker(StemWorkerProcess& process, const juce::StringArray& arguments) {
  if (arguments.isEmpty() || process.child_)
    return false;
  if (quotedCommandLineLength(arguments) >= kStemCommandLineLimit)
    return false;
  try {
    platform::ChildSpec spec;
    spec.executable = fs::path(arguments[0].toStdString());
    for (int i = 1; i < arguments.size(); ++i)
      spec.arguments.push_back(arguments[i].toStdString());
    spec.environment = platform::childEnvironment();
    auto child = std::make_unique<platform::ChildStartup>(spec);
    if (!child->resume())
      return false;
    // Stored only after resume() succeeded, so a failed start leaves the process object unstarted.
    process.child_ = std::move(child);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool resolvesToLocalVolume(const fs::path& path) {
  // The volume of a path not there yet is that of its nearest folder.
  fs::path existing = path;
  // Climbs while parts are missing; any other error refuses the path. A relative path with no
  // existing part ends at the empty path and is refused as well.
  for (;;) {
    struct stat status {};
    if (::stat(existing.c_str(), &status) == 0)
      break;
    if (errno != ENOENT && errno != ENOTDIR)
      return false;
    if (!existing.has_relative_path())
      return false;
    existing = existing.parent_path();
  }
  if (!isDirectoryFollowingLinks(existing) || !isLocalVolumePath(existing))
    return false;
  // Checked again after resolving, since a link on a local volume can lead to another one.
  const auto resolved = realPathOf(existing);
  return resolved && isLocalVolumePath(*resolved);
}

bool isLocalDirectory(const fs::path& path) {
  if (!isLocalVolumePath(path) || !isDirectoryFollowingLinks(path))
    return false;
  const auto resolved = realPathOf(path);
  return resolved && !resolved->empty() && isLocalVolumePath(*resolved);
}

juce::File stemWorkerJobDirectory(const juce::File& engineRoot, const juce::File& localDataFolder) {
  fs::path jobs = stems::extendedLengthPathOf(engineRoot) / "Jobs";
  // The engine root is preferred, and the data folder is used only when that is not local. Unlike
  // the engine root, the data folder must already exist.
  if (!resolvesToLocalVolume(jobs)) {
    const fs::path local = stems::extendedLengthPathOf(localDataFolder);
    if (!isLocalDirectory(local))
      throw std::runtime_error(kNoLocalJobs);
    jobs = local / "Sorvane" / "SamplerEngine" / "Jobs";
    if (!resolvesToLocalVolume(jobs))
      throw std::runtime_error(kNoLocalJobs);
  }
  const fs::path folder = stems::extendedLengthPath(jobs / platform::toLowerHex(platform::randomUuidBytes()));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(fs::symlink_status(folder, error)))
    throw std::runtime_error("Could not create the local stem worker diagnostic directory.");
  // The earlier check could only see the nearest existing folder, so the new one is checked
  // itself. On failure only this last folder is removed, not parents created with it.
  if (!isLocalDirectory(folder)) {
    fs::remove(folder, error);
    throw std::runtime_error("Stem worker diagnostics must remain on a local volume.");
  }
  return stems::fileFromExtendedLengthPath(folder);
}

juce::String readLogTail(const juce::File& file) {
  int fd;
  do
    fd = ::open(stems::extendedLengthPathOf(file).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  while (fd < 0 && errno == EINTR);
  const platform::UniqueFd owned(fd);
  struct stat status {};
  if (!owned || ::fstat(fd, &status) != 0)
    return {};
  const off_t size = status.st_size;
  // A size of 5000 starts at 904, while 4096 or less starts at 0.
  const off_t start = size >= 4097 ? size - 4096 : 0;
  std::vector<char> bytes(4096);
  std::size_t got = 0;
  // pread may return less than asked, so it repeats until the buffer is full or the file ends. A
  // read error discards what was already read.
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return {};
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0)
    return {};
  return juce::String::fromUTF8(bytes.data(), static_cast<int>(got));
}

} // namespace sorvane
