#pragma once

#include "platform/OfdLock.h"
#include "platform/UniqueFd.h"

namespace sorvane::platform {

// An open-file-description lock on byte 0 of an open lock file, shared or
// exclusive, held while the object (and so the descriptor) lives. Each store
// opens its lock files by its own checks and hands the descriptor over.
class ByteLock {
public:
  ByteLock() = default;
  // With `wait` the call blocks until the lock is granted; without it a lock
  // held elsewhere leaves the object not held (busy). An empty descriptor
  // fails.
  ByteLock(UniqueFd file, bool exclusive, bool wait) noexcept;
  ByteLock(const ByteLock&) = delete;
  ByteLock& operator=(const ByteLock&) = delete;

  bool isHeld() const noexcept { return result_ == LockResult::acquired; }
  LockResult result() const noexcept { return result_; }

private:
  UniqueFd fd_;
  LockResult result_ = LockResult::failed;
};

} // namespace sorvane::platform
