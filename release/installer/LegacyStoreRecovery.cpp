/*
 * Moves an empty, root-owned store folder aside and creates a new one in its place. A first look
 * by path settles the cases with nothing to do; the real work then goes through descriptors for
 * every ancestor and for the folder itself, so that checks and rename concern the same objects.
 * Ownership, traces of an installation and emptiness are checked before the rename, and emptiness
 * once more after it. If that last check fails, the rename is undone where possible and the
 * failure is passed on.
 */
#include "release/installer/LegacyStoreRecovery.h"

#include "platform/Hex.h"
#include "platform/Random.h"
#include "platform/UniqueFd.h"
#include "release/LifecycleStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace sorvane::installer {

namespace {

// While empty, currentUser falls back to the effective user of the process.
std::optional<uid_t> userForTests;

enum class Owner { currentUser, administrators, other };

[[noreturn]] void failText(const std::string& text) {
  throw std::runtime_error(text);
}

[[noreturn]] void failSystem(const char* text) {
  // Uses the errno of the call that just failed, so nothing may run in between. A zero errno
  // becomes EIO, because code 0 would read as success.
  throw std::system_error(errno == 0 ? EIO : errno, std::generic_category(), text);
}

uid_t currentUser() {
  return userForTests.value_or(::geteuid());
}

Owner ownerOf(const struct stat& status) {
  // The current user is compared first: when running as user 0, a folder owned by 0 counts as the
  // user's own and needs no recovery.
  if (status.st_uid == currentUser())
    return Owner::currentUser;
  return status.st_uid == 0 ? Owner::administrators : Owner::other;
}

struct stat statOf(int fd, const char* text) {
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    failSystem(text);
  return status;
}

void requireLegacyDirectory(const struct stat& status) {
  if (!S_ISDIR(status.st_mode))
    failText("Legacy runtime recovery refuses links and non-directory paths.");
}

bool absent(const fs::path& path, const char* text) {
  struct stat status {};
  // lstat looks at the name itself, so a dangling link counts as present. Errors other than a
  // missing path throw instead of passing for absence.
  if (::lstat(path.c_str(), &status) == 0)
    return false;
  if (errno == ENOENT || errno == ENOTDIR)
    return true;
  failSystem(text);
}

// Every ancestor of the legacy folder, from "/" down to its parent, held
// open without following links, so that the names checked are the folders
// the rename acts in.
std::vector<platform::UniqueFd> holdAncestors(const fs::path& legacy) {
  std::vector<platform::UniqueFd> held;
  held.emplace_back(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!held.back())
    failSystem("Cannot hold legacy runtime parent directory.");
  const fs::path parent = legacy.parent_path();
  // Skips the first element, "/", which is already open. For /home/u/x/releases-v1 the loop opens
  // home, u and x, and the last descriptor is the parent used for the rename.
  for (auto element = std::next(parent.begin()); element != parent.end(); ++element) {
    if (element->empty())
      continue;
    // Each folder is opened relative to the one before it, so renaming an ancestor meanwhile
    // cannot lead the walk elsewhere.
    platform::UniqueFd next(
        ::openat(held.back().get(), element->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno == ELOOP || errno == ENOTDIR)
        failText("Legacy runtime recovery refuses links and non-directory paths.");
      failSystem("Cannot hold legacy runtime parent directory.");
    }
    held.push_back(std::move(next));
  }
  return held;
}

fs::path reserveRecoveryPath(const fs::path& legacy) {
  std::array<std::uint8_t, 16> bytes{};
  try {
    platform::randomBytes(bytes);
  } catch (const std::system_error&) {
    failText("Cannot reserve legacy runtime recovery path.");
  }
  // The 16 random bytes become 32 hex digits. Nothing is created here; a name already taken shows
  // up when the rename refuses to replace it.
  return legacy.parent_path() / ("releases-v1.failed-install-" + platform::toLowerHex(bytes));
}

void requireEmptyLegacyDirectory(int fd) {
  // Opening "." gives a separate read position, so the folder can be listed again later, and
  // closedir leaves the caller's descriptor open.
  const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0)
    failSystem("Cannot inspect legacy runtime directory.");
  DIR* folder = ::fdopendir(listing);
  if (folder == nullptr) {
    ::close(listing);
    failSystem("Cannot inspect legacy runtime directory.");
  }
  bool empty = true;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // be zero beforehand.
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      empty = false;
  }
  // Saved before closedir, which may change errno.
  const int error = errno;
  ::closedir(folder);
  if (error != 0) {
    errno = error;
    failSystem("Cannot inspect legacy runtime directory.");
  }
  if (!empty)
    failText("Legacy runtime directory is not empty; its data was preserved.");
}

// Renames the folder in hand, by its name in the held parent, once that name
// still shows this very folder; never replaces anything.
bool renameHeld(int parent, const std::string& from, const std::string& to, const struct stat& held) {
  struct stat named {};
  // Device and inode together identify the folder. If the name now shows another one, no system
  // call has failed, so ESTALE stands in when errno is still zero; callers that report errno clear
  // it first.
  if (::fstatat(parent, from.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino) {
    errno = errno == 0 ? ESTALE : errno;
    return false;
  }
  return ::renameat2(parent, from.c_str(), parent, to.c_str(), RENAME_NOREPLACE) == 0;
}

} // namespace

void installer_detail::setCurrentUserForTests(std::optional<uid_t> user) {
  userForTests = user;
}

bool recoverEmptyLegacyStore(const fs::path& profile) {
  if (!profile.is_absolute() || profile != profile.lexically_normal())
    failText("Legacy runtime recovery requires a normalized profile path.");
  const fs::path legacy = profile / "Sorvane" / "Updates" / "releases-v1";
  // The folder itself is judged below, so that a link in its place gets
  // the recovery's own refusal.
  update::lifecycle::validateStoragePath(legacy.parent_path());
  errno = 0;
  if (absent(legacy, "Cannot inspect incomplete installation."))
    return false;

  platform::UniqueFd first(::open(legacy.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!first) {
    if (errno == ELOOP || errno == ENOTDIR)
      failText("Legacy runtime recovery refuses links and non-directory paths.");
    failSystem("Cannot inspect legacy runtime directory.");
  }
  const struct stat firstStatus = statOf(first.get(), "Cannot inspect legacy runtime ownership.");
  requireLegacyDirectory(firstStatus);
  // Only a root-owned folder goes on; the user's own needs nothing, and any other owner is
  // refused.
  switch (ownerOf(firstStatus)) {
  case Owner::currentUser:
    return false;
  case Owner::other:
    failText("Legacy runtime recovery refuses unknown ownership.");
  case Owner::administrators:
    break;
  }
  // Closes the descriptor opened by full path. The folder is opened again through its held parent,
  // and since the name may have changed in between, type and owner are checked again.
  first = platform::UniqueFd();

  const std::vector<platform::UniqueFd> ancestors = holdAncestors(legacy);
  const int parent = ancestors.back().get();
  const fs::path recovery = reserveRecoveryPath(legacy);
  platform::UniqueFd folder(::openat(parent, "releases-v1", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    if (errno == ELOOP || errno == ENOTDIR)
      failText("Legacy runtime recovery refuses links and non-directory paths.");
    failSystem("Legacy runtime directory is busy; retry setup after it closes.");
  }
  const struct stat held = statOf(folder.get(), "Cannot inspect legacy runtime ownership.");
  requireLegacyDirectory(held);
  if (ownerOf(held) != Owner::administrators)
    failText("Legacy runtime ownership changed; its data was preserved.");

  const fs::path markers[] = {profile / "Sorvane" / "Installer" / "installed.json",
                              profile / "Sorvane" / "Dependencies" / "v1", profile / "Programs" / "Sorvane",
                              profile / "Programs" / "Common" / "VST3" / "Sorvane.vst3",
                              profile / "Programs" / "Common" / "VST3" / "Sorvane Private.vst3"};
  // One existing marker is enough to stop, even a dangling link, and at this point nothing has
  // been moved yet.
  for (const fs::path& marker : markers) {
    errno = 0;
    if (!absent(marker, "Cannot inspect incomplete installation."))
      failText("Existing installation requires manual recovery; its files were preserved.");
  }

  requireEmptyLegacyDirectory(folder.get());
  const std::string recoveryName = recovery.filename().string();
  if (recoveryName.size() > 255) {
    failText("Legacy runtime recovery path is too long.");
  }
  errno = 0;
  // The descriptor stays with the folder across the rename, so the check below lists the moved
  // folder and not whatever now has the old name.
  if (!renameHeld(parent, "releases-v1", recoveryName, held))
    failSystem("Cannot preserve the incomplete legacy runtime directory.");
  try {
    // Catches an entry added between the first listing and the rename, for example by a process
    // that still had the old path open.
    requireEmptyLegacyDirectory(folder.get());
  } catch (...) {
    // Moving back fails if something new already occupies the old name, as nothing is replaced;
    // the message then tells where the folder was left.
    if (!renameHeld(parent, recoveryName, "releases-v1", held))
      failText("Legacy runtime changed; preserved recovery directory: " + recovery.string());
    throw;
  }
  folder = platform::UniqueFd();
  // The rename has freed this path, so the store folder can be created anew.
  update::lifecycle::createDirectories(legacy);
  return true;
}

} // namespace sorvane::installer
