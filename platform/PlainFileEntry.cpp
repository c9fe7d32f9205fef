#include "platform/PlainFileEntry.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace sorvane::platform {

bool isPlainFileEntry(const std::filesystem::path& path) noexcept {
  if (path.empty())
    return false;
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) != 0)
    return false;
  if ((info.stx_mask & STATX_TYPE) == 0 || !S_ISREG(info.stx_mode))
    return false;
  // A bind mount over a file stands where a junction would.
  return (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 || (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
}

} // namespace sorvane::platform
