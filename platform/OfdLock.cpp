#include "platform/OfdLock.h"

#include <cerrno>
#include <fcntl.h>

namespace sorvane::platform {

LockResult tryLockRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive) noexcept {
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0; // required for OFD locks
  int result;
  do
    result = ::fcntl(fd, F_OFD_SETLK, &lock);
  while (result != 0 && errno == EINTR);
  if (result == 0)
    return LockResult::acquired;
  return errno == EAGAIN || errno == EACCES ? LockResult::busy : LockResult::failed;
}

} // namespace sorvane::platform
