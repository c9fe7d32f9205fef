/*
 * Replaces a file so that readers find either the old bytes or the new ones under its name. A
 * PendingFile creates a randomly named neighbour of the target, then takes write, flush, optional
 * readBack or verify, and commit in that order; flushed_ and committed_ enforce it. The device and
 * inode numbers taken at creation tell later steps whether a name still means the same file.
 * Writers hold a lock that removeStalePendingFiles tests before it deletes leftovers.
 */
#include "platform/AtomicFile.h"

#include "platform/Hex.h"
#include "platform/OfdLock.h"
#include "platform/Random.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace sorvane::platform {
namespace {

[[noreturn]] void fail(const std::string& text) {
  throw std::system_error(errno, std::generic_category(), text);
}

int openRetrying(int folder, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do
    fd = ::openat(folder, name, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

} // namespace

PendingFile::PendingFile(const std::filesystem::path& target, AtomicFileTexts texts, mode_t mode)
    : target_(target), texts_(std::move(texts)) {
  targetName_ = target_.filename().string();
  if (targetName_.empty() || targetName_ == "." || targetName_ == "..") {
    errno = EINVAL;
    fail(texts_.create);
  }
  // A bare "kit.bin" has no parent path and resolves against the current folder. Later steps go
  // through this descriptor, so they stay in the same folder even if its path is renamed.
  const std::filesystem::path parent = target_.has_parent_path() ? target_.parent_path() : ".";
  folder_ = openRetrying(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0)
    fail(texts_.create);

  const std::string stem = target_.stem().string();
  const std::string extension = target_.extension().string();
  // Only a name collision earns another try; after 16 of them EEXIST is what gets reported.
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    randomBytes(random);
    name_ = stem + "_temp" + toLowerHex(random) + extension;
    fd_ = openRetrying(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0 && errno != EEXIST)
      break;
  }
  // The destructor does not run when a constructor throws, so the folder is closed here, with
  // errno kept across the close.
  if (fd_ < 0) {
    const int error = errno;
    ::close(folder_);
    errno = error;
    fail(texts_.create);
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    const int error = errno;
    ::unlinkat(folder_, name_.c_str(), 0);
    ::close(fd_);
    ::close(folder_);
    errno = error;
    fail(texts_.create);
  }
  device_ = info.st_dev;
  inode_ = info.st_ino;
  // The lock below belongs to the open file description, which the duplicate in lock_ shares, so
  // closing fd_ in flush does not release it.
  path_ = parent / name_;
  // Held until the object ends, through flush's close, so that a later
  // sweep tells a live writer's file from one whose process died. Without
  // locks on this file system, nothing is swept at all.
  if (tryLockRange(fd_, 0, 1, true) == LockResult::acquired)
    lock_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

// lock_ is closed only after the name is gone, so a sweep does not meet the file unlocked while it
// is being removed.
PendingFile::~PendingFile() {
  if (fd_ >= 0)
    ::close(fd_);
  if (!committed_) {
    // Remove only what is still our file under that name.
    struct stat info {};
    if (::fstatat(folder_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == device_ &&
        info.st_ino == inode_)
      ::unlinkat(folder_, name_.c_str(), 0);
  }
  if (lock_ >= 0)
    ::close(lock_);
  ::close(folder_);
}

void PendingFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0)
    throw std::logic_error("The pending file is already flushed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR)
        continue;
      fail(texts_.write);
    }
    // Treated as a full disk, since retrying a write that makes no progress could loop forever.
    if (wrote == 0) {
      errno = ENOSPC;
      fail(texts_.write);
    }
    done += static_cast<std::size_t>(wrote);
  }
}

void PendingFile::flush() {
  if (fd_ < 0)
    throw std::logic_error("The pending file is already flushed");
  if (::fsync(fd_) != 0)
    fail(texts_.flush);
  // fd_ is given up before close, because on Linux the descriptor is released even when close
  // reports an error; a second close could hit an unrelated file. A failure leaves flushed_ false,
  // so commit refuses.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR)
    fail(texts_.flush);
  flushed_ = true;
}

std::vector<std::uint8_t> PendingFile::readBack(std::size_t maxBytes) const {
  if (!flushed_)
    throw std::logic_error("The pending file must be flushed before it is read back");
  UniqueFd in(openRetrying(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0)
    fail(texts_.verify);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0)
    fail(texts_.verify);
  if (!S_ISREG(info.st_mode) || info.st_dev != device_ || info.st_ino != inode_ ||
      static_cast<std::uint64_t>(info.st_size) > maxBytes)
    throw std::runtime_error(texts_.verify);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  for (;;) {
    // One spare byte shows a file that grew after fstat.
    std::uint8_t spare = 0;
    // With a 5-byte file the first read may fill all 5; the next asks for 1 byte into spare and
    // must return 0. A file that shrank ends early and fails the count after the loop.
    std::uint8_t* at = done < bytes.size() ? bytes.data() + done : &spare;
    const std::size_t want = done < bytes.size() ? bytes.size() - done : 1;
    const ssize_t got = ::read(in.get(), at, want);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      fail(texts_.verify);
    }
    if (got == 0)
      break;
    if (done >= bytes.size())
      throw std::runtime_error(texts_.verify);
    done += static_cast<std::size_t>(got);
  }
  if (done != bytes.size())
    throw std::runtime_error(texts_.verify);
  return bytes;
}

void PendingFile::verify(std::span<const std::uint8_t> expected) const {
  const auto actual = readBack(expected.size());
  if (actual.size() != expected.size() || !std::equal(actual.begin(), actual.end(), expected.begin()))
    throw std::runtime_error(texts_.verify);
}

void PendingFile::commit() {
  if (!flushed_)
    throw std::logic_error("The pending file must be flushed before it is committed");
  if (committed_)
    throw std::logic_error("The pending file is already committed");
  if (::renameat(folder_, name_.c_str(), folder_, targetName_.c_str()) != 0)
    fail(texts_.replace);
  // Set before the folder fsync: if that fails, the target has already been replaced and the
  // destructor has nothing to remove.
  committed_ = true;
  if (::fsync(folder_) != 0)
    fail(texts_.replace);
}

namespace {

bool isPendingNameOf(std::string_view name, std::string_view stem, std::string_view extension) {
  constexpr std::string_view infix = "_temp";
  // For stem "kit" and extension ".bin" the name must have 3 + 5 + 16 + 4 = 28 characters, which
  // also keeps the substr calls in range.
  if (name.size() != stem.size() + infix.size() + 16 + extension.size() || !name.starts_with(stem) ||
      !name.ends_with(extension) || name.substr(stem.size(), infix.size()) != infix)
    return false;
  for (const char c : name.substr(stem.size() + infix.size(), 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  return true;
}

// A plain file of the pattern that no writer holds and that has not changed
// for a while: the age covers the moment between a writer's create and lock.
bool isStale(int folder, const char* name, std::int64_t now) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that happens to have a matching name.
  UniqueFd file(openRetrying(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1)
    return false;
  if (now - static_cast<std::int64_t>(info.st_mtim.tv_sec) < 10)
    return false;
  // A shared lock is enough to clash with the writer's exclusive one, and it works on a descriptor
  // opened for reading only.
  if (tryLockRange(file.get(), 0, 1, false) != LockResult::acquired)
    return false;
  // The name may have been given to another file since the open, so it must still lead to the one
  // examined.
  struct stat named {};
  return ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == info.st_dev &&
         named.st_ino == info.st_ino;
}

} // namespace

void removeStalePendingFiles(const std::filesystem::path& target) noexcept {
  try {
    const std::string stem = target.stem().string();
    const std::string extension = target.extension().string();
    if (stem.empty())
      return;
    const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : ".";
    UniqueFd folder(openRetrying(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
      return;
    // closedir closes the descriptor it was given, so the listing gets a duplicate and folder
    // stays usable for the deletions.
    const int listed = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (entries == nullptr) {
      if (listed >= 0)
        ::close(listed);
      return;
    }
    std::vector<std::string> stale;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    int examined = 0;
    while (const dirent* entry = ::readdir(entries)) {
      if (++examined > 65536)
        break;
      if (isPendingNameOf(entry->d_name, stem, extension) && isStale(folder.get(), entry->d_name, now))
        stale.emplace_back(entry->d_name);
    }
    ::closedir(entries);
    for (const auto& name : stale)
      ::unlinkat(folder.get(), name.c_str(), 0);
  } catch (...) {
    // Housekeeping: whatever is left waits for the next write.
  }
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& text) {
  // The bytes reach the disk before the new name does.
  {
    UniqueFd source(openRetrying(AT_FDCWD, from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (source.get() < 0 || ::fsync(source.get()) != 0)
      fail(text);
  }
  if (::rename(from.c_str(), to.c_str()) != 0)
    fail(text);
  // Syncing the folder makes the rename itself durable. A failure here is thrown although `to`
  // already holds the new file.
  const std::filesystem::path parent = to.has_parent_path() ? to.parent_path() : ".";
  UniqueFd folder(openRetrying(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || ::fsync(folder.get()) != 0)
    fail(text);
}

void replaceFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                           const AtomicFileTexts& texts, bool verify, mode_t mode) {
  // If a step before the rename throws, pending's destructor removes the new file and the target
  // keeps its old content.
  PendingFile pending(target, texts, mode);
  pending.write(bytes);
  pending.flush();
  if (verify)
    pending.verify(bytes);
  pending.commit();
}

} // namespace sorvane::platform
