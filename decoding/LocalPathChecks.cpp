/*
 * Answers questions about a path from what statfs, lstat and statx report, without opening the
 * file. A failed call gives false, except that an interrupted statfs is repeated. The link check
 * runs only after the volume check has passed.
 */
#include "decoding/LocalPathChecks.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>

namespace sorvane {
namespace {

#ifndef OVERLAYFS_SUPER_MAGIC
#define OVERLAYFS_SUPER_MAGIC 0x794c7630
#endif

bool isAllowedType(unsigned long type) {
  switch (type) {
  case EXT4_SUPER_MAGIC: // also ext2 and ext3
  case XFS_SUPER_MAGIC:
  case BTRFS_SUPER_MAGIC:
  case TMPFS_MAGIC:
  case OVERLAYFS_SUPER_MAGIC:
    return true;
  default:
    return false;
  }
}

} // namespace

bool isLocalVolumePath(const std::filesystem::path& path) {
  if (path.empty() || path.native().front() != '/')
    return false;
  struct statfs info {};
  int result;
  do
    result = ::statfs(path.c_str(), &info);
  while (result != 0 && errno == EINTR);
  return result == 0 && isAllowedType(static_cast<unsigned long>(info.f_type));
}

bool isSafeLocalPath(const std::filesystem::path& path) {
  if (!isLocalVolumePath(path))
    return false;
  std::filesystem::path prefix = "/";
  // lstat spares only the last component from link resolution, so each longer prefix needs its own
  // check: /a/b tests /a, then /a/b.
  for (const auto& part : path.lexically_normal().relative_path()) {
    if (part.empty())
      continue;
    prefix /= part;
    struct stat info {};
    if (::lstat(prefix.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
      return false;
  }
  return true;
}

bool isRegularSingleLinkFile(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

bool isMountRoot(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0)
    return false;
  // The mask tells whether the attribute is reported at all; without it a clear bit would prove
  // nothing.
  return (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

} // namespace sorvane
