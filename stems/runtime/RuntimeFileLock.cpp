#include "stems/runtime/RuntimeFileLock.h"

#include "platform/Hex.h"
#include "platform/Sha256.h"
#include "platform/identity.h"
#include "stems/profile/CpuArithmeticProfile.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace sorvane::stems {
namespace {

int openForReading(const std::filesystem::path& path) {
  int fd;
  do
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A final link is refused as not regular, not as unreadable.
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      systemRuntimeError("could not identify a regular runtime file.");
    systemRuntimeError("could not lock the runtime file for reading.");
  }
  return fd;
}

} // namespace

void systemRuntimeError(const std::string& message) {
  throw std::runtime_error("System runtime: " + message);
}

RuntimeFileIdentity identifyRuntimeFile(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    systemRuntimeError("could not identify a regular runtime file.");
  RuntimeFileIdentity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.modifiedSeconds = status.st_mtim.tv_sec;
  identity.modifiedNanoseconds = status.st_mtim.tv_nsec;
  return identity;
}

std::string resolveLockedFileName(int fd) {
  char buffer[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), buffer, PATH_MAX);
  if (length <= 0 || length >= PATH_MAX || buffer[0] != '/')
    systemRuntimeError("could not resolve the locked file name.");
  std::string name(buffer, static_cast<std::size_t>(length));
  // The kernel marks a name that no longer leads to the file; unless a file
  // is really called so, the name before the mark is the one it had.
  constexpr std::string_view removed = " (deleted)";
  if (name.ends_with(removed)) {
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0)
      systemRuntimeError("could not resolve the locked file name.");
    if (::lstat(name.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
      name.erase(name.size() - removed.size());
  }
  return name;
}

std::string runtimeFileSha256(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0)
    systemRuntimeError("could not seek the runtime file.");
  try {
    const auto digest = platform::Sha256::ofDescriptor(fd);
    return platform::toLowerHex(digest);
  } catch (const std::exception&) {
    systemRuntimeError("could not read the runtime file.");
  }
}

RuntimeFileLock::RuntimeFileLock(std::filesystem::path path) : path_(std::move(path)) {
  fd_ = platform::UniqueFd(openForReading(path_));
  identity_ = identifyRuntimeFile(fd_.get());
  finalPath_ = resolveLockedFileName(fd_.get());
  sha256_ = runtimeFileSha256(fd_.get());
  verify();
}

void RuntimeFileLock::verify() const {
  // The held file first: still the same file under the same name, even when
  // its path has since been removed or replaced.
  if (identifyRuntimeFile(fd_.get()) != identity_ || resolveLockedFileName(fd_.get()) != finalPath_)
    systemRuntimeError("the locked file changed.");
  // Then the path, opened afresh, must still lead to that file.
  const platform::UniqueFd fresh(openForReading(path_));
  if (identifyRuntimeFile(fresh.get()) != identity_ || resolveLockedFileName(fresh.get()) != finalPath_)
    systemRuntimeError("the runtime path changed.");
}

std::filesystem::path systemRuntimeFilePath() {
  std::string path;
  try {
    path = runtimeModule(loadedModule(platform::identity::sharedCRuntime));
  } catch (const std::exception&) {
    systemRuntimeError("could not locate the system C library.");
  }
  // The file must be the one behind the process's own mapping, not merely a
  // file of that name.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    systemRuntimeError("could not locate the system C library.");
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, mapped;
    fields >> range >> permissions >> offset >> device >> inode;
    std::getline(fields >> std::ws, mapped);
    if (mapped != path)
      continue;
    const auto colon = device.find(':');
    if (colon == std::string::npos)
      continue;
    const unsigned long major = std::stoul(device.substr(0, colon), nullptr, 16);
    const unsigned long minor = std::stoul(device.substr(colon + 1), nullptr, 16);
    if (major == ::major(status.st_dev) && minor == ::minor(status.st_dev) &&
        std::stoull(inode) == static_cast<unsigned long long>(status.st_ino))
      return path;
  }
  systemRuntimeError("could not locate the system C library.");
}

} // namespace sorvane::stems
