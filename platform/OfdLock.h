#pragma once

#include <cstdint>

namespace sorvane::platform {

enum class LockResult { acquired, busy, failed };

// Locks `length` bytes at `offset` of an open file with an open-file-
// description lock, without waiting: shared (F_RDLCK) or exclusive
// (F_WRLCK, the descriptor must be open for writing). The lock belongs to the
// open file description, so it holds across threads, is not dropped when
// another descriptor of the file closes, and ends when the last descriptor of
// this description closes. Busy means another description holds a
// conflicting lock (EAGAIN or EACCES).
LockResult tryLockRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive) noexcept;

// The same lock, waiting until it is granted (F_OFD_SETLKW, EINTR retried):
// acquired or failed.
LockResult waitLockRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive) noexcept;

} // namespace sorvane::platform
