/*
 * Takes open-file-description locks on byte ranges through fcntl; the trying and the waiting call
 * share one helper and differ in the command and in how they report a refusal.
 */
#include "platform/OfdLock.h"

#include <cerrno>
#include <fcntl.h>

namespace sorvane::platform {

namespace {

LockResult lockRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive, int command) noexcept {
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  // A length of 0 locks from the offset to the end of the file, however far it grows.
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0; // required for OFD locks
  int result;
  do
    result = ::fcntl(fd, command, &lock);
  while (result != 0 && errno == EINTR);
  if (result == 0)
    return LockResult::acquired;
  return errno == EAGAIN || errno == EACCES ? LockResult::busy : LockResult::failed;
}

} // namespace

LockResult tryLockRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive) noexcept {
  return lockRange(fd, offset, length, exclusive, F_OFD_SETLK);
}

LockResult waitLockRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive) noexcept {
  const LockResult result = lockRange(fd, offset, length, exclusive, F_OFD_SETLKW);
  // Busy has no meaning for a caller that asked to wait, so it is folded into failed.
  return result == LockResult::acquired ? result : LockResult::failed;
}

} // namespace sorvane::platform
