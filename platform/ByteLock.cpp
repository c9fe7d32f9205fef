#include "platform/ByteLock.h"

#include <utility>

namespace sorvane::platform {

ByteLock::ByteLock(UniqueFd file, bool exclusive, bool wait) noexcept {
  if (!file)
    return;
  result_ = wait ? waitLockRange(file.get(), 0, 1, exclusive) : tryLockRange(file.get(), 0, 1, exclusive);
  // Closing the only descriptor of the description releases the lock.
  if (result_ == LockResult::acquired)
    fd_ = std::move(file);
}

} // namespace sorvane::platform
