/*
 * Holds the low-level steps for private storage: fsync and open calls that survive signals, an
 * ownership and permission test, and the creation of missing folders.
 */
#include "platform/PrivateFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sorvane::platform {

int syncRetrying(int fd) noexcept {
  int result;
  do
    result = ::fsync(fd);
  while (result != 0 && errno == EINTR);
  return result;
}

UniqueFd openNoFollow(const fs::path& path, int flags, mode_t mode) noexcept {
  int fd;
  do
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

// The owner is tested first, so an entry failing both tests reports unexpectedOwner. With an
// accepted owner, mode 0644 is trusted and 0664 is writableByOthers.
EntryTrust entryTrust(const struct stat& status, OwnerRule owners) noexcept {
  const bool owned = status.st_uid == ::geteuid() || (owners == OwnerRule::currentUserOrRoot && status.st_uid == 0);
  if (!owned)
    return EntryTrust::unexpectedOwner;
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return EntryTrust::writableByOthers;
  return EntryTrust::trusted;
}

std::vector<fs::path> makePrivateDirectories(const fs::path& absolute, const DirectoryFailure& fail) {
  std::vector<fs::path> missing;
  // Collects from the innermost folder outward and stops at the first entry that exists. For
  // /a/b/c with only /a present, missing holds /a/b/c, then /a/b, and the reverse loop below
  // creates /a/b first.
  for (fs::path at = absolute; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    std::error_code error;
    const auto type = fs::symlink_status(at, error).type();
    if (type != fs::file_type::not_found) {
      if (error && error != std::errc::not_a_directory)
        throw fs::filesystem_error("exists", at, error);
      break;
    }
    missing.push_back(at);
  }
  std::vector<fs::path> made;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      // Such a folder is left out of the result and its mode stays untouched.
      if (errno == EEXIST)
        continue;
      fail(*it, errno);
      throw std::system_error(errno, std::generic_category(), "create_directories");
    }
    // The mode is set through a descriptor opened without following links, so a link put in the
    // folder's place is not changed instead.
    const UniqueFd folder = openNoFollow(*it, O_RDONLY | O_DIRECTORY);
    if (!folder || ::fchmod(folder.get(), 0700) != 0) {
      fail(*it, errno == 0 ? EIO : errno);
      throw std::system_error(EIO, std::generic_category(), "create_directories");
    }
    made.push_back(*it);
  }
  return made;
}

} // namespace sorvane::platform
