/*
 * Keeps each process's temporary files in a folder of its own below the user's cache folder, named
 * after the process id and a start-time value. PrivateTempFile creates randomly named files there
 * and deletes them when it is destroyed. removeStaleTempFolders reads the names back and deletes
 * folders whose process no longer matches. Both sides take the start value from processStartTicks,
 * so any change to it or to the name format must keep them in step.
 */
#include "platform/PrivateTemp.h"

#include "platform/Folders.h"
#include "platform/UniqueFd.h"

#include "platform/Random.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sorvane::platform {
namespace {

[[noreturn]] void fail(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The cache base, resolved once: only an absolute XDG_CACHE_HOME counts.
const std::filesystem::path& cacheBase() {
  // The mutex covers the whole resolution, so threads arriving together wait for one result. A
  // failure throws before resolved is set, and the next call tries again.
  static std::mutex mutex;
  static std::optional<std::filesystem::path> resolved;
  std::lock_guard lock(mutex);
  if (!resolved) {
    std::filesystem::path base;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
      base = cache;
    else
      base = folders::home() / ".cache";
    std::error_code error;
    // The error is not examined, because realpath fails right after if the folder is still
    // missing.
    std::filesystem::create_directories(base, error);
    char* real = ::realpath(base.c_str(), nullptr);
    if (real == nullptr)
      fail(errno, "Could not open the temporary folder");
    resolved = std::filesystem::path(real);
    std::free(real);
  }
  return *resolved;
}

// Opens (creating when missing) one folder level below `parent`, refusing
// links and folders of other users; `privateMode` also forces mode 0700.
int openOwnFolder(int parent, const char* name, bool privateMode) {
  // EEXIST is fine here: the checks below decide whether the existing entry is acceptable.
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
    fail(errno, "Could not create the temporary folder");
  int fd;
  do
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    fail(errno, "Could not open the temporary folder");
  // The checks look at the opened descriptor, not the name, so they describe the very folder whose
  // descriptor is returned. The caller must close it.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    fail(EACCES, "The temporary folder belongs to another user");
  }
  // The mask includes the setuid, setgid and sticky bits, so a folder with 02700 is reset as well
  // as one with 0755.
  if (privateMode && (info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    const int error = errno;
    ::close(fd);
    fail(error, "Could not protect the temporary folder");
  }
  return fd;
}

// Process 4321 with start value 87001 gives "4321-87001". The start value tells apart processes
// that got the same id one after the other.
std::string processFolderName(pid_t pid, std::uint64_t ticks) {
  return std::to_string(pid) + "-" + std::to_string(ticks);
}

std::string ownFolderName() {
  // Computed once per process; if the initialiser throws, the next call runs it again.
  static const std::string name = [] {
    const auto ticks = processStartTicks(::getpid());
    if (!ticks)
      fail(ESRCH, "Could not identify this process for its temporary folder");
    return processFolderName(::getpid(), *ticks);
  }();
  return name;
}

} // namespace

std::optional<std::uint64_t> processStartTicks(pid_t pid) noexcept {
  try {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in)
      return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    // The command name (field 2) may hold spaces and ")": fields resume
    // after the last ")".
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
      return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    std::string state;
    fields >> state; // field 3
    // A zombie or dead process still has an entry in /proc but counts as not running.
    if (state.empty() || state == "Z" || state == "X")
      return std::nullopt;
    // Reads 19 fields and keeps the last, field 22, the start time in clock ticks since boot.
    for (int index = 4; index <= 22; ++index) {
      if (!(fields >> field))
        return std::nullopt;
    }
    std::size_t used = 0;
    const unsigned long long ticks = std::stoull(field, &used);
    if (used != field.size())
      return std::nullopt;
    return static_cast<std::uint64_t>(ticks) + 1;
  } catch (...) {
    // The function is noexcept, so failed allocations and the exceptions of stoull end here as
    // nothing.
    return std::nullopt;
  }
}

std::filesystem::path privateTempFolder() {
  const auto& base = cacheBase();
  UniqueFd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (baseFd.get() < 0)
    fail(errno, "Could not open the temporary folder");
  // Each level is opened relative to the descriptor of the one above, so swapping a parent for a
  // link cannot redirect the walk. The outer folder keeps the mode it has, while tmp and the
  // process folder are forced to 0700.
  UniqueFd product(openOwnFolder(baseFd.get(), "Sorvane", false));
  UniqueFd tmp(openOwnFolder(product.get(), "tmp", true));
  const std::string own = ownFolderName();
  UniqueFd mine(openOwnFolder(tmp.get(), own.c_str(), true));
  return base / "Sorvane" / "tmp" / own;
}

std::size_t removeStaleTempFolders() noexcept {
  std::size_t removed = 0;
  try {
    const auto tmp = cacheBase() / "Sorvane" / "tmp";
    std::error_code error;
    std::vector<std::filesystem::path> stale;
    for (auto it = std::filesystem::directory_iterator(tmp, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename().string();
      const auto dash = name.find('-');
      // Accepts digits, one dash, digits: "12-34" passes, while "-34", "12-" and "1-2-3" are left
      // alone, as are names with other characters.
      if (dash == std::string::npos || dash == 0 || dash + 1 == name.size() ||
          name.find_first_not_of("0123456789-") != std::string::npos || name.find('-', dash + 1) != std::string::npos)
        continue;
      // Links are skipped first, because is_directory follows them.
      if (it->is_symlink(error) || !it->is_directory(error))
        continue;
      const auto pid = std::stoll(name.substr(0, dash));
      const auto ticks = std::stoull(name.substr(dash + 1));
      if (pid <= 0 || pid > 0x7fffffff)
        continue;
      const auto running = processStartTicks(static_cast<pid_t>(pid));
      // The id alone is not enough: a new process may have taken it over, and its different start
      // value marks the folder as stale.
      if (running && *running == ticks)
        continue;
      // Removal waits until the listing is done, so the folder is not changed while it is being
      // iterated.
      stale.push_back(it->path());
    }
    for (const auto& folder : stale) {
      // A folder counts only when it was removed without an error.
      if (std::filesystem::remove_all(folder, error) > 0 && !error)
        ++removed;
    }
  } catch (...) {
  }
  return removed;
}

PrivateTempFile::PrivateTempFile(std::string_view suffix) {
  const auto folder = privateTempFolder();
  // A name that is already taken gets a new random value, up to 16 times; other errors end the
  // attempt at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    randomBytes(random);
    std::uint64_t value = 0;
    // Packs the bytes with the first one highest: 01 02 03 04 05 06 07 08 becomes
    // 0102030405060708.
    for (auto byte : random)
      value = (value << 8) | byte;
    // Sixteen hex digits and the terminating zero.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
    auto candidate = folder / ("temp_" + std::string(digits) + std::string(suffix));
    int fd;
    do
      fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      fd_ = fd;
      path_ = std::move(candidate);
      return;
    }
    if (errno != EEXIST)
      fail(errno, "Could not create a temporary file");
  }
  fail(EEXIST, "Could not create a temporary file");
}

PrivateTempFile::~PrivateTempFile() {
  reset();
}

PrivateTempFile::PrivateTempFile(PrivateTempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
  // A moved-from path has an unspecified value. Unless it is cleared, the destructor of the old
  // object could delete the file that the new one now owns.
  other.path_.clear();
}

PrivateTempFile& PrivateTempFile::operator=(PrivateTempFile&& other) noexcept {
  if (this != &other) {
    // Closes and deletes the file held so far before taking over the other one.
    reset();
    path_ = std::move(other.path_);
    other.path_.clear();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Leaves the object empty, so a second call does nothing. The file is deleted by its path, which
// means a file renamed elsewhere is not removed.
void PrivateTempFile::reset() noexcept {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  if (!path_.empty())
    ::unlink(path_.c_str());
  path_.clear();
}

// On false, errno holds the reason and part of the data may already be in the file.
bool PrivateTempFile::writeAll(const void* data, std::size_t count) noexcept {
  const auto* bytes = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t written = ::write(fd_, bytes, count);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (written == 0) {
      // write sets no errno when it returns 0, so one is supplied for the caller.
      errno = EIO;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

} // namespace sorvane::platform
