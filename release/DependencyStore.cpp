/*
 * Does the file-system work under the component store: it normalises paths, refuses links, creates
 * and syncs folders, moves finished entries into place, reads, hashes, writes and deletes files,
 * and polls for locks. Paths pass through ioPath before they reach a system call, and checks on an
 * opened file use its descriptor, so the status judged belongs to the file then used. Refusals are
 * thrown, but a non-waiting lock attempt comes back not held, which lets acquireLock try again.
 * The lock timeout is the one variable shared between calls.
 */
#include "release/DependencyStore.h"

#include "platform/Folders.h"
#include "platform/Hex.h"
#include "platform/NoReplaceMove.h"
#include "platform/PrivateFiles.h"
#include "platform/ReadFully.h"
#include "platform/Sha256.h"
#include "release/DependencyManifest.h"
#include "release/StoragePathStart.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace sorvane::dependencies {

namespace {

// Atomic because a test may set it while other threads take locks. acquireLock loads it once at
// its start, so a new value leaves a wait in progress unchanged.
std::atomic<std::int64_t> lockTimeoutMs{30000};

using platform::openNoFollow;
using platform::syncRetrying;

// Judges the opened descriptor rather than the path, so the folder cannot be exchanged between the
// open and the check. O_DIRECTORY makes the open fail for anything but a folder.
void requireTrustedFolder(const fs::path& folder) {
  const platform::UniqueFd fd = openNoFollow(folder, O_RDONLY | O_DIRECTORY);
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0)
    throw fs::filesystem_error("create_directories", folder, std::error_code(errno, std::generic_category()));
  requireTrustedEntry(status, platform::OwnerRule::currentUser, "component store");
}

} // namespace

void fail(const std::string& text) {
  throw std::runtime_error("Stem dependencies: " + text);
}

void checkCancelled(const CancellationPredicate& cancelled) {
  if (cancelled && cancelled())
    fail("operation cancelled");
}

// Creates nothing. A root that does not exist yet (ENOENT or ENOTDIR) is accepted, and its folders
// appear when createComponentDirectories first needs them; any other lstat error is thrown.
Store::Store(fs::path rootPath) : root(std::move(rootPath)) {
  if (!root.is_absolute())
    fail("store root must be absolute");
  requireNoLinks(root);
  struct stat status {};
  if (::lstat(ioPath(root).c_str(), &status) == 0)
    requireTrustedEntry(status, platform::OwnerRule::currentUser, "component store");
  else if (errno != ENOENT && errno != ENOTDIR)
    throw fs::filesystem_error("symlink_status", root, std::error_code(errno, std::generic_category()));
}

void requireTrustedEntry(const struct stat& status, platform::OwnerRule owners, const std::string& what) {
  switch (platform::entryTrust(status, owners)) {
  case platform::EntryTrust::trusted:
    return;
  case platform::EntryTrust::unexpectedOwner:
    fail(what + " has an unexpected owner");
  case platform::EntryTrust::writableByOthers:
    fail(what + " is writable by other users");
  }
}

fs::path Store::componentPath(const fs::path& root, const Component& component) {
  // Both values become path elements, so this check keeps a separator or ".." in a declaration
  // from leading outside the root.
  if (!isComponentKind(component.kind) || !isSha256Hex(component.id))
    fail("invalid component path");
  return root / component.kind / component.id;
}

fs::path defaultStoreRoot() {
  try {
    return platform::folders::data() / "Dependencies" / "v1";
  } catch (const std::exception&) {
    fail("cannot locate LocalAppData");
  }
}

fs::path ioPath(const fs::path& path) {
  fs::path absolute = path;
  if (!absolute.is_absolute())
    absolute = fs::current_path() / path;
  if (!absolute.is_absolute())
    fail("cannot resolve component I/O path");
  // Purely textual: "/store/./locks/../model" becomes "/store/model" without a look at the disk.
  // Links are not resolved here, which is why requireNoLinks is a separate step.
  return absolute.lexically_normal();
}

void requireNoLinks(const fs::path& path) {
  switch (update::storage_detail::firstRedirection(ioPath(path))) {
  case update::storage_detail::Redirection::none:
  // A missing element passes because callers also check paths they are about to create.
  case update::storage_detail::Redirection::missing:
    return;
  case update::storage_detail::Redirection::link:
    fail("symbolic links are not permitted in the component store");
  case update::storage_detail::Redirection::mountPoint:
    fail("reparse points are not permitted in the component store");
  }
}

void createComponentDirectories(const fs::path& path) {
  requireNoLinks(path);
  const fs::path target = ioPath(path);
  const auto made = platform::makePrivateDirectories(target, [](const fs::path& folder, int error) {
    throw fs::filesystem_error("create_directories", folder, std::error_code(error, std::generic_category()));
  });
  // Checked again because an element may have been exchanged while the folders were being made.
  requireNoLinks(path);
  requireTrustedFolder(target);
  // Only folders made by this call are synced, so the loop does nothing when the target already
  // existed. Syncing the parent as well makes the new folder's own entry last.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    flushComponent(*it, true);
    flushComponent(it->parent_path(), true);
  }
}

void publishComponent(const fs::path& from, const fs::path& to) {
  const fs::path source = ioPath(from);
  const fs::path target = ioPath(to);
  try {
    platform::moveWithoutReplacing(source, target, "cannot publish component");
  } catch (const std::system_error&) {
    fail("cannot publish component");
  }
  // The rename touches two folders: the target's parent gains a name and the source's parent loses
  // one. Each must be synced for its change to last; a rename within one folder needs a single
  // sync.
  flushComponent(target.parent_path(), true);
  if (source.parent_path() != target.parent_path())
    flushComponent(source.parent_path(), true);
}

std::string readBoundedFile(const fs::path& path, std::size_t limit) {
  const fs::path file = ioPath(path);
  const auto missing = [&] { fail("missing or oversized file: " + file.string()); };
  std::error_code error;
  const auto status = fs::symlink_status(file, error);
  // A missing file may also set the error code. It is let through here so that it ends in the
  // "missing or oversized" message below.
  if (error && status.type() != fs::file_type::not_found)
    throw fs::filesystem_error("symlink_status", file, error);
  if (status.type() != fs::file_type::regular)
    missing();
  const platform::UniqueFd fd = openNoFollow(file, O_RDONLY);
  if (!fd)
    fail("cannot read " + file.string());
  // The path was checked before the open and may name another file by now, so type and size are
  // taken again from the descriptor. A size equal to the limit is accepted, and the test comes
  // before the buffer is allocated.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
    fail("cannot read " + file.string());
  if (static_cast<std::uint64_t>(opened.st_size) > limit)
    missing();
  // The extra byte reveals growth. For a file of 100 bytes, 101 are requested and exactly 100 must
  // arrive: 101 means it grew, 99 that it shrank. An empty result also compares unequal, so the
  // dereference below has a value.
  std::string bytes(static_cast<std::size_t>(opened.st_size) + 1, '\0');
  const auto done = platform::readFully(fd.get(), bytes.data(), bytes.size());
  if (done != static_cast<std::size_t>(opened.st_size))
    fail("file changed while reading");
  bytes.resize(*done);
  return bytes;
}

std::string sha256Hex(std::string_view bytes) {
  try {
    const auto digest = platform::Sha256::of({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return platform::toLowerHex(digest);
  } catch (const std::exception&) {
    throw std::runtime_error("Cannot compute component SHA256");
  }
}

// Reads blocks of up to 64 KiB, so memory use does not grow with the file. Cancellation is polled
// before the open, before each read, including one repeated after EINTR, and once more before the
// digest is returned.
std::string sha256File(const fs::path& path, const CancellationPredicate& cancelled) {
  checkCancelled(cancelled);
  const platform::UniqueFd fd = openNoFollow(ioPath(path), O_RDONLY);
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
    fail("cannot hash " + path.string());
  platform::Sha256 hasher;
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    checkCancelled(cancelled);
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR)
        continue;
      fail("component read failed");
    }
    if (got == 0)
      break;
    hasher.update(buffer.data(), static_cast<std::size_t>(got));
  }
  checkCancelled(cancelled);
  return platform::toLowerHex(hasher.finish());
}

void flushComponent(const fs::path& path, bool isDirectory) {
  const fs::path target = ioPath(path);
  // A folder is synced too: that is what makes a rename or new entry in it last.
  const platform::UniqueFd fd =
      isDirectory ? openNoFollow(target, O_RDONLY | O_DIRECTORY) : openNoFollow(target, O_WRONLY);
  if (!fd)
    fail("cannot open component for flush");
  if (syncRetrying(fd.get()) != 0)
    fail("cannot flush component");
}

void writeComponentRecord(const fs::path& path, std::string_view bytes) {
  const fs::path target = ioPath(path);
  createComponentDirectories(target.parent_path());
  requireNoLinks(target);
  bool created = true;
  // O_EXCL tells a file made here from one already there. The new file is set to 0600 whatever the
  // umask; an existing one must pass the owner rule instead.
  platform::UniqueFd fd = openNoFollow(target, O_WRONLY | O_CREAT | O_EXCL);
  if (!fd && errno == EEXIST) {
    created = false;
    fd = openNoFollow(target, O_WRONLY);
  }
  if (!fd)
    fail("cannot open component record");
  struct stat status {};
  // A link count above one means the same data is reachable under another name, and truncating it
  // would change that file too.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1)
    fail("invalid component record type");
  if (created ? ::fchmod(fd.get(), 0600) != 0
              : platform::entryTrust(status, platform::OwnerRule::currentUser) != platform::EntryTrust::trusted)
    fail("component record has an unexpected owner");
  // Comes after all the checks, so a refused file keeps its contents.
  if (::ftruncate(fd.get(), 0) != 0)
    fail("cannot truncate component record");
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than offered, so the loop advances by what was written. With
    // full writes, 2.5 MiB goes out as 1048576, 1048576 and 524288 bytes. Empty input skips the
    // loop and leaves an empty, synced file.
    const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 1048576);
    const ssize_t written = ::write(fd.get(), bytes.data() + done, piece);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      fail("cannot write component record");
    done += static_cast<std::size_t>(written);
  }
  if (syncRetrying(fd.get()) != 0)
    fail("cannot flush component record");
}

std::string readComponentIdentity(const fs::path& path, bool isDirectory) {
  requireNoLinks(path);
  const fs::path target = ioPath(path);
  // O_PATH refers to the entry without opening its contents, so no read permission on it is
  // needed; AT_EMPTY_PATH then makes statx describe this descriptor.
  const platform::UniqueFd fd = openNoFollow(target, O_PATH);
  if (!fd)
    fail("cannot inspect component identity");
  struct statx status {};
  if (::statx(fd.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0 || S_ISLNK(status.stx_mode) ||
      S_ISDIR(status.stx_mode) != isDirectory)
    fail("invalid component identity");
  const auto nanos = [](const statx_timestamp& t) {
    return std::to_string(static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec);
  };
  // Major number in the upper half, minor in the lower: 8 and 1 give 34359738369. Inode and size
  // are split the other way below, so inode 4294967298 is written as "1:2".
  const std::uint64_t device = (static_cast<std::uint64_t>(status.stx_dev_major) << 32) | status.stx_dev_minor;
  // Where the file system reports no birth time the field is a constant "0", so two readings of an
  // unchanged entry still match.
  const bool hasBirth = (status.stx_mask & STATX_BTIME) != 0;
  return std::to_string(device) + ":" + std::to_string(status.stx_ino >> 32) + ":" +
         std::to_string(status.stx_ino & 0xffffffffu) + ":" + std::to_string(status.stx_size >> 32) + ":" +
         std::to_string(status.stx_size & 0xffffffffu) + ":" + (hasBirth ? nanos(status.stx_btime) : "0") + ":" +
         nanos(status.stx_mtime) + ":" + nanos(status.stx_ctime) + ":" + std::to_string(status.stx_mode);
}

// A path that does not exist counts as removed. Pauses fall only between attempts, so ten attempts
// add at most nine waits of 10 ms; an error outside the three transient ones is thrown at once.
void removeComponentTree(const fs::path& path) {
  const fs::path target = ioPath(path);
  std::error_code error;
  for (int attempt = 1;; ++attempt) {
    error.clear();
    fs::remove_all(target, error);
    if (!error)
      return;
    const bool transient = error == std::errc::directory_not_empty || error == std::errc::permission_denied ||
                           error == std::errc::operation_not_permitted;
    if (!transient || attempt == 10)
      throw fs::filesystem_error("remove_all", target, error);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace store_detail {

fs::path lockPath(const fs::path& root, const Component& component) {
  return root / "locks" / (component.kind + "-" + component.id + ".lock");
}

namespace {

// Tries to create the file first and opens the existing one on EEXIST, so of two processes
// starting together one creates it and the other uses it. Failures give an empty descriptor;
// exceptions are passed on only to a waiting caller, since acquireLock must be able to poll again.
platform::UniqueFd openLockFile(const fs::path& path, bool wait) {
  try {
    const fs::path file = ioPath(path);
    createComponentDirectories(file.parent_path());
    requireNoLinks(file);
    platform::UniqueFd fd = openNoFollow(file, O_RDWR | O_CREAT | O_EXCL);
    if (fd) {
      if (::fchmod(fd.get(), 0600) != 0)
        return platform::UniqueFd();
      return fd;
    }
    if (errno != EEXIST)
      return platform::UniqueFd();
    fd = openNoFollow(file, O_RDWR);
    struct stat status {};
    if (fd && (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
               platform::entryTrust(status, platform::OwnerRule::currentUser) != platform::EntryTrust::trusted))
      return platform::UniqueFd();
    return fd;
  } catch (const std::exception&) {
    if (wait)
      throw;
    return platform::UniqueFd();
  }
}

} // namespace

// The base class takes an exclusive flag, hence the negated argument.
Lock::Lock(const fs::path& path, bool shared, bool wait) : ByteLock(openLockFile(path, wait), !shared, wait) {
  if (wait && !isHeld())
    fail("cannot lock component store");
}

std::shared_ptr<Lock> acquireLock(const fs::path& path, bool shared, const CancellationPredicate& cancelled) {
  const auto start = std::chrono::steady_clock::now();
  const auto timeout = std::chrono::milliseconds(lockTimeoutMs.load());
  while (!(cancelled && cancelled())) {
    auto lock = std::make_shared<Lock>(path, shared, false);
    if (lock->isHeld()) {
      // Cancellation may arrive during the attempt; throwing here drops the lock just obtained
      // instead of handing it to a caller that has given up.
      if (cancelled && cancelled())
        fail("operation cancelled");
      return lock;
    }
    // Tested after the attempt, so even a timeout of zero makes one try unless the call was
    // cancelled beforehand. The steady clock keeps the deadline unaffected by changes to the
    // system time.
    if (std::chrono::steady_clock::now() >= start + timeout)
      fail("component store remains busy or inaccessible");
    lock.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fail("operation cancelled");
}

void setLockTimeoutForTests(std::chrono::milliseconds timeout) {
  lockTimeoutMs = timeout.count();
}

} // namespace store_detail

} // namespace sorvane::dependencies
