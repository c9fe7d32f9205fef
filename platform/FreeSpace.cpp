/*
 * Multiplies the volume's available blocks by their size, capping the result instead of letting it
 * wrap.
 */
#include "platform/FreeSpace.h"

#include <cerrno>
#include <limits>
#include <sys/statvfs.h>

namespace sorvane::platform {

std::optional<std::uint64_t> freeBytes(const std::filesystem::path& path) noexcept {
  struct statvfs info {};
  int result;
  do
    result = ::statvfs(path.c_str(), &info);
  while (result != 0 && errno == EINTR);
  // A zero block size is refused here because the overflow test below divides by it.
  if (result != 0 || info.f_frsize == 0)
    return std::nullopt;
  const std::uint64_t blocks = info.f_bavail;
  const std::uint64_t blockSize = info.f_frsize;
  if (blocks > std::numeric_limits<std::uint64_t>::max() / blockSize)
    return std::numeric_limits<std::uint64_t>::max();
  return blocks * blockSize;
}

} // namespace sorvane::platform
