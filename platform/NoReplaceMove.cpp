/*
 * Renames without overwriting, falls back to link and unlink for regular files, then syncs the
 * destination folder.
 */
#include "platform/NoReplaceMove.h"

#include "platform/NewFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvane::platform {
namespace {

[[noreturn]] void fail(int error, const std::string& text) {
  throw std::system_error(error, std::generic_category(), text);
}

} // namespace

void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& text) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    if (error != EINVAL)
      fail(error, text);
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
      fail(errno, text);
    // Hard links to folders are not possible, so other types keep the original EINVAL.
    if (!S_ISREG(info.st_mode))
      fail(EINVAL, text);
    // link never replaces either; the source name goes only once the
    // destination holds the file.
    if (::link(from.c_str(), to.c_str()) != 0)
      fail(errno, text);
    // If this fails, the file stays reachable under both names.
    if (::unlink(from.c_str()) != 0)
      fail(errno, text);
  }
  try {
    // The move has already happened when this fails. A bare name such as "a.bin" has an empty
    // parent, hence ".".
    syncFolder(to.parent_path().empty() ? std::filesystem::path(".") : to.parent_path());
  } catch (const std::system_error& error) {
    fail(error.code().value(), text);
  }
}

} // namespace sorvane::platform
