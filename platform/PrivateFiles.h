#pragma once

#include "platform/UniqueFd.h"

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace sorvane::platform {

// fsync, started again when a signal interrupts it: 0, or -1 with errno.
int syncRetrying(int fd) noexcept;

// open(2) that follows no link in the last element and never reaches a child
// program, started again after EINTR. A file it creates asks for `mode`;
// callers that need the mode exact set it by fchmod, since the umask applies.
UniqueFd openNoFollow(const std::filesystem::path& path, int flags, mode_t mode = 0600) noexcept;

// Who may own a trusted entry. The stores create everything they hold, so
// only this user will do; a release payload or dependency source brought to
// the installer may also be the system's (root), which could change anything
// anyway. Nobody else may own or write to either.
enum class OwnerRule { currentUser, currentUserOrRoot };
enum class EntryTrust { trusted, unexpectedOwner, writableByOthers };

// The owner and the group and other write bits of an entry's status.
EntryTrust entryTrust(const struct stat& status, OwnerRule owners) noexcept;

// Creates the absolute folder and its missing ancestors, each 0700 by fchmod
// (so the umask has no say), and returns the folders it made, the outermost
// first; a folder another process makes meanwhile counts as there. Neither
// checks nor syncs anything: the callers do that by their own rules. A folder
// that cannot be made goes to `fail` (folder, errno), which must throw, so
// that each store keeps its own error.
using DirectoryFailure = std::function<void(const std::filesystem::path&, int)>;
std::vector<std::filesystem::path> makePrivateDirectories(const std::filesystem::path& absolute,
                                                          const DirectoryFailure& fail);

} // namespace sorvane::platform
