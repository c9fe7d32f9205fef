/*
 * Tells a missing entry from a failed lookup with one lstat.
 */
#include "platform/EntryExists.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace sorvane::platform {

bool entryExists(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0)
    return true;
  // ENOTDIR means a parent component is not a folder, so nothing can exist below it.
  if (errno == ENOENT || errno == ENOTDIR)
    return false;
  throw std::filesystem::filesystem_error("symlink_status", path, std::error_code(errno, std::generic_category()));
}

} // namespace sorvane::platform
