#include "platform/LocalFileIdentity.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace sorvane::platform {

namespace {

std::atomic<bool> leaseFallbackForced{false};

// Closes every descriptor of the walk on every way out.
class HeldDescriptors {
public:
  HeldDescriptors() { fds_.reserve(16); }
  ~HeldDescriptors() {
    for (int fd : fds_)
      ::close(fd);
  }
  HeldDescriptors(const HeldDescriptors&) = delete;
  HeldDescriptors& operator=(const HeldDescriptors&) = delete;

  int hold(int fd) {
    fds_.push_back(fd);
    return fd;
  }

private:
  std::vector<int> fds_;
};

int openRetrying(int dirFd, const char* name, int flags) noexcept {
  int fd;
  do
    fd = ::openat(dirFd, name, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool statOf(int fd, unsigned mask, struct statx& out) noexcept {
  return ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, mask, &out) == 0;
}

FileTime timeOf(const struct statx_timestamp& t) noexcept {
  return {static_cast<std::int64_t>(t.tv_sec), static_cast<std::int32_t>(t.tv_nsec)};
}

// The fields that must not move while the file is examined.
bool sameState(const struct statx& a, const struct statx& b) noexcept {
  return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor && a.stx_ino == b.stx_ino &&
         a.stx_size == b.stx_size && a.stx_mode == b.stx_mode && timeOf(a.stx_mtime) == timeOf(b.stx_mtime) &&
         timeOf(a.stx_ctime) == timeOf(b.stx_ctime);
}

// Components between the separators after the leading "/"; false for an
// empty, "." or ".." component (doubled or trailing separators included).
bool splitComponents(std::string_view path, std::vector<std::string>& out) {
  if (path.size() < 2 || path.front() != '/' || path.find('\0') != std::string_view::npos)
    return false;
  std::size_t start = 1;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    out.emplace_back(part);
    if (end == std::string_view::npos)
      return true;
    start = end + 1;
  }
}

std::optional<LocalFileIdentity> read(std::string_view absolutePath) {
  std::vector<std::string> components;
  if (!splitComponents(absolutePath, components))
    return std::nullopt;

  HeldDescriptors held;
  int dir = openRetrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return std::nullopt;
  held.hold(dir);

  // Every directory stays held until the identity is complete, so each name
  // is looked up in the very directory that was examined before it.
  struct statx first {};
  const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  for (std::size_t i = 0; i < components.size(); ++i) {
    bool last = i + 1 == components.size();
    int fd = openRetrying(dir, components[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      return std::nullopt;
    held.hold(fd);
    struct statx info {};
    if (!statOf(fd, last ? mask : STATX_TYPE, info) || !(info.stx_mask & STATX_TYPE))
      return std::nullopt;
    if (!last) {
      if (!S_ISDIR(info.stx_mode))
        return std::nullopt;
      dir = fd;
      continue;
    }
    if (!S_ISREG(info.stx_mode) || (info.stx_mask & STATX_BASIC_STATS) != STATX_BASIC_STATS || info.stx_nlink == 0)
      return std::nullopt;
    struct statfs volume {};
    if (::fstatfs(fd, &volume) != 0 || !local_file_identity_detail::isAllowedFileSystem(volume.f_type))
      return std::nullopt;
    first = info;
  }

  // Only a descriptor opened for reading can take the lease; it must be the
  // file examined above.
  int readFd = openRetrying(dir, components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (readFd < 0)
    return std::nullopt;
  held.hold(readFd);
  struct statx opened {};
  if (!statOf(readFd, mask, opened) || !sameState(first, opened))
    return std::nullopt;
  if (local_file_identity_detail::probeWriters(readFd) == local_file_identity_detail::WriterProbe::writer)
    return std::nullopt;
  struct statx second {};
  if (!statOf(readFd, mask, second) || !sameState(first, second) || second.stx_nlink == 0)
    return std::nullopt;

  LocalFileIdentity identity;
  identity.device = (static_cast<std::uint64_t>(first.stx_dev_major) << 32) | first.stx_dev_minor;
  identity.inode = first.stx_ino;
  identity.size = first.stx_size;
  identity.modified = timeOf(first.stx_mtime);
  identity.changed = timeOf(first.stx_ctime);
  if (first.stx_mask & STATX_BTIME)
    identity.born = timeOf(first.stx_btime);
  identity.mode = first.stx_mode;
  if (identity.inode == 0)
    return std::nullopt;
  return identity;
}

} // namespace

std::optional<LocalFileIdentity> readLocalFileIdentity(std::string_view absolutePath) noexcept {
  try {
    return read(absolutePath);
  } catch (...) {
    return std::nullopt;
  }
}

namespace local_file_identity_detail {

bool isAllowedFileSystem(std::int64_t type) noexcept {
  switch (static_cast<std::uint32_t>(type)) {
  case 0xEF53u:     // ext2, ext3, ext4
  case 0x58465342u: // xfs
  case 0x9123683Eu: // btrfs
  case 0x01021994u: // tmpfs
  case 0x794C7630u: // overlayfs
    return true;
  default:
    return false;
  }
}

WriterProbe probeWriters(int readFd) noexcept {
  if (leaseFallbackForced.load(std::memory_order_relaxed))
    return WriterProbe::unknown;
  // A writer that opens the file while the lease is held breaks it, and the
  // kernel signals the holder: SIGURG is ignored unless someone asks for it,
  // where the default SIGIO would end the process.
  if (::fcntl(readFd, F_SETSIG, SIGURG) != 0)
    return WriterProbe::unknown;
  if (::fcntl(readFd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(readFd, F_SETLEASE, F_UNLCK);
    return WriterProbe::none;
  }
  return errno == EAGAIN ? WriterProbe::writer : WriterProbe::unknown;
}

void forceLeaseFallback(bool on) noexcept {
  leaseFallbackForced.store(on, std::memory_order_relaxed);
}

} // namespace local_file_identity_detail

} // namespace sorvane::platform
