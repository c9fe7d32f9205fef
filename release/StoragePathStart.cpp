/*
 * Walks an absolute path element by element and reports the first link, mount point or gap below a
 * trusted prefix. The prefix comes from the parent of the user's data folder.
 */
#include "release/StoragePathStart.h"

#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace sorvane::update::storage_detail {

namespace {

// Worked out once per process; a failure leaves an empty path, and then just the root is trusted.
const std::filesystem::path& trustedBase() {
  static const std::filesystem::path base = [] {
    try {
      return platform::folders::data().parent_path();
    } catch (...) {
      return std::filesystem::path();
    }
  }();
  return base;
}

} // namespace

std::size_t trustedPrefixLength(const std::filesystem::path& absolute) {
  const auto& base = trustedBase();
  if (base.empty())
    return 1;
  auto a = absolute.begin();
  std::size_t matched = 0;
  // With base "/home/u/data", the path "/home/u/data/x" matches 4 elements and gives 4, while
  // "/home/v" differs at the third and gives 1.
  for (auto b = base.begin(); b != base.end(); ++b, ++a, ++matched) {
    if (b->empty())
      return 1;
    if (a == absolute.end() || *a != *b)
      return 1;
  }
  return std::max<std::size_t>(1, matched);
}

Redirection firstRedirection(const std::filesystem::path& absolute) {
  const std::size_t trusted = trustedPrefixLength(absolute);
  std::filesystem::path prefix;
  std::size_t index = 0;
  for (const auto& element : absolute) {
    prefix /= element;
    if (index++ < trusted || element.empty())
      continue;
    struct statx status {};
    if (::statx(AT_FDCWD, prefix.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &status) != 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG)
        return Redirection::missing;
      throw std::filesystem::filesystem_error("symlink_status", prefix,
                                              std::error_code(errno == 0 ? EIO : errno, std::generic_category()));
    }
    if (S_ISLNK(status.stx_mode))
      return Redirection::link;
    // The mask tells whether the mount attribute was reported at all; without it the attribute bit
    // means nothing.
    if ((status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
      return Redirection::mountPoint;
  }
  return Redirection::none;
}

} // namespace sorvane::update::storage_detail
