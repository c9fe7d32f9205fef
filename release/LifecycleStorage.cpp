/*
 * Reads, replaces, syncs and deletes the files of a lifecycle store, checking paths for links and
 * opened files for type, owner and link count. A record is replaced by writing a sibling file,
 * syncing it, renaming it over the old one and syncing the folder, so a reader finds either the
 * old or the new bytes. Publishing an admission record can fall back on a reserve file, which is
 * deleted to gain room when the disk is full. The state shared here is a pair of test hooks behind
 * one mutex; keeping writers of the same path apart is left to callers, who can hold a FileLock.
 */
#include "release/LifecycleStorage.h"

#include "platform/PrivateFiles.h"
#include "platform/ReadFully.h"
#include "release/StoragePathStart.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace sorvane::update {

OwnerSecurity makeOwnerSecurity() {
  return {};
}

} // namespace sorvane::update

namespace sorvane::update::lifecycle {

namespace {

// Guards both hooks and stays held while a hook runs. The mutex is not recursive, so a hook must
// not set hooks or write or sync through these functions.
std::mutex faultMutex;
std::function<void(const fs::path&)> writeFault;
std::function<bool(const fs::path&)> flushFault;

// An injected fault sets errno as a real failure would, because callers report it through
// failWithLastError. The lock is released before the real sync, so a slow disk does not block
// other threads at the hooks.
int syncChecked(int fd, const fs::path& path) {
  {
    std::lock_guard guard(faultMutex);
    if (flushFault && flushFault(path)) {
      errno = EIO;
      return -1;
    }
  }
  return platform::syncRetrying(fd);
}

[[noreturn]] void failWith(int error, const std::string& text) {
  throw std::system_error(error, std::generic_category(), text);
}

[[noreturn]] void invalidType() {
  throw std::runtime_error("Invalid lifecycle file type.");
}

// ENOTDIR counts as absent too: below a plain file, no entry can exist.
bool isAbsentError(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// The absolute form and how many of its leading elements need no link check.
std::pair<fs::path, std::size_t> walkStart(const fs::path& path) {
  fs::path absolute = fs::absolute(path);
  const std::size_t trusted = storage_detail::trustedPrefixLength(absolute);
  return {absolute, trusted};
}

// When `absent` comes back true the returned status is all zeros, so callers must look at the flag
// before the mode.
struct stat lstatOrAbsent(const fs::path& path, bool& absent, const std::string& text) {
  struct stat status {};
  absent = false;
  if (::lstat(path.c_str(), &status) != 0) {
    if (!isAbsentError(errno))
      failWith(errno, text);
    absent = true;
  }
  return status;
}

// Opens the folder that holds `absolute` element by element, never following
// a link, from the root (or the trusted base) down.
platform::UniqueFd openParentNoFollow(const fs::path& absolute, std::size_t trusted) {
  fs::path prefix;
  std::size_t index = 0;
  platform::UniqueFd current;
  std::vector<fs::path> elements(absolute.begin(), absolute.end());
  if (elements.empty())
    failWith(ENOENT, "Cannot open lifecycle file.");
  // Stops before the last element even if the prefix covers it, because that element is the file
  // itself and is opened by the caller.
  for (; index < trusted && index + 1 < elements.size(); ++index)
    prefix /= elements[index];
  current = platform::UniqueFd(::open(prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current)
    failWith(errno, "Cannot open lifecycle file.");
  for (; index + 1 < elements.size(); ++index) {
    // openat fails on an empty name, and "." would only reopen the same folder.
    if (elements[index].empty() || elements[index] == ".")
      continue;
    // Each step is relative to the folder already held open, so renaming an earlier folder during
    // the walk does not divert the rest. O_PATH suffices because the handle only serves as a base
    // for openat.
    platform::UniqueFd next(
        ::openat(current.get(), elements[index].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next)
      failWith(errno == ELOOP ? ELOOP : errno, "Cannot open lifecycle file.");
    current = std::move(next);
  }
  return current;
}

// A write may take fewer bytes than offered, so the loop continues from `done` until all are
// written. The hook runs before each attempt, including one repeated after EINTR, and may leave by
// throwing.
std::size_t writeAll(int fd, const fs::path& path, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    {
      std::lock_guard guard(faultMutex);
      if (writeFault)
        writeFault(path);
    }
    const std::size_t piece = std::min<std::size_t>(bytes.size() - done, maxRecordRead);
    const ssize_t written = ::write(fd, bytes.data() + done, piece);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      failWith(errno, "Cannot write lifecycle transaction.");
    }
    // Without this, a write that makes no progress would repeat forever.
    if (written == 0)
      failWith(EIO, "Cannot write lifecycle transaction.");
    done += static_cast<std::size_t>(written);
  }
  return done;
}

fs::path parentOf(const fs::path& path) {
  fs::path trimmed = path;
  // A trailing slash leaves an empty filename, and parent_path would then only drop the slash:
  // "/a/b/" is first trimmed to "/a/b", which gives "/a".
  while (!trimmed.empty() && !trimmed.has_filename() && trimmed != trimmed.root_path())
    trimmed = trimmed.parent_path();
  return trimmed.parent_path();
}

} // namespace

void lifecycle_detail::setWriteFaultForTests(std::function<void(const fs::path&)> fault) {
  std::lock_guard guard(faultMutex);
  writeFault = std::move(fault);
}

void lifecycle_detail::setFlushFaultForTests(std::function<bool(const fs::path&)> fault) {
  std::lock_guard guard(faultMutex);
  flushFault = std::move(fault);
}

void failWithLastError(const std::string& text) {
  failWith(errno == 0 ? EIO : errno, text);
}

void requireCurrentUserOwner(int fd, bool expectDirectory) {
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    failWithLastError("Cannot inspect lifecycle file.");
  const bool isDirectory = S_ISDIR(status.st_mode);
  // A second hard link would let the file be changed under another name, so regular files must
  // have exactly one. Folders are exempt, as subfolders can raise their count.
  if (isDirectory != expectDirectory || (!isDirectory && (!S_ISREG(status.st_mode) || status.st_nlink != 1)))
    invalidType();
  switch (platform::entryTrust(status, platform::OwnerRule::currentUser)) {
  case platform::EntryTrust::trusted:
    return;
  case platform::EntryTrust::unexpectedOwner:
    throw std::runtime_error("Lifecycle storage has an unexpected owner.");
  case platform::EntryTrust::writableByOthers:
    throw std::runtime_error("Lifecycle storage is writable by other users.");
  }
}

void validateStoragePath(const fs::path& path) {
  if (path.empty())
    throw std::runtime_error("Empty lifecycle storage path.");
  const auto refuseParent = [](const fs::path& element) {
    if (element == "..")
      throw std::runtime_error("Parent traversal is not allowed in lifecycle storage.");
  };
  for (const auto& element : path)
    refuseParent(element);
  const auto [absolute, trusted] = walkStart(path);
  fs::path prefix;
  std::size_t index = 0;
  for (const auto& element : absolute) {
    refuseParent(element);
    prefix /= element;
    // With a prefix length of 2, "/data/store/x" skips "/" and "/data", then checks "/data/store"
    // and "/data/store/x". The last element is thus checked as well.
    if (index++ < trusted || element.empty())
      continue;
    bool absent = false;
    const struct stat status = lstatOrAbsent(prefix, absent, "Cannot inspect lifecycle storage path.");
    // Absent elements pass, so a path can be validated before its folders or file are created.
    if (!absent && S_ISLNK(status.st_mode))
      throw std::runtime_error("Links are not allowed in lifecycle storage.");
  }
}

platform::UniqueFd openLifecycleFile(const fs::path& path, int flags) {
  validateStoragePath(path);
  bool absent = false;
  const struct stat status = lstatOrAbsent(path, absent, "Cannot open lifecycle file.");
  // Refused before the open, since opening a FIFO for reading could wait for a writer.
  if (!absent && !S_ISREG(status.st_mode))
    invalidType();
  const auto [absolute, trusted] = walkStart(path);
  const platform::UniqueFd parent = openParentNoFollow(absolute, trusted);
  const std::string name = absolute.filename().string();
  platform::UniqueFd fd;
  bool created = false;
  if ((flags & O_CREAT) != 0 && (flags & O_EXCL) == 0) {
    // Tell a new file from an existing one so only ours gets its mode set.
    fd = platform::UniqueFd(::openat(parent.get(), name.c_str(), flags | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    created = static_cast<bool>(fd);
    // The name was taken, so the existing file is opened without O_CREAT. If it vanishes in
    // between, the call fails instead of creating a file whose mode was not set.
    if (!fd && errno == EEXIST)
      fd = platform::UniqueFd(::openat(parent.get(), name.c_str(), (flags & ~O_CREAT) | O_NOFOLLOW | O_CLOEXEC));
  } else {
    fd = platform::UniqueFd(::openat(parent.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
    created = static_cast<bool>(fd) && (flags & O_CREAT) != 0;
  }
  if (!fd)
    failWithLastError("Cannot open lifecycle file.");
  // The mode given to openat is narrowed by the umask, so it is set again. An existing file keeps
  // its mode and is judged by the check below.
  if (created && ::fchmod(fd.get(), 0600) != 0)
    failWithLastError("Cannot open lifecycle file.");
  requireCurrentUserOwner(fd.get(), false);
  return fd;
}

namespace {

platform::UniqueFd openLockFile(const fs::path& path) {
  // The folder must exist first, because openLifecycleFile creates the file but not its parents.
  createDirectories(parentOf(fs::absolute(path)));
  validateStoragePath(path);
  return openLifecycleFile(path, O_RDWR | O_CREAT);
}

} // namespace

// The file is opened, and its folders made, while the base class is being constructed, so those
// errors leave before any lock is attempted.
FileLock::FileLock(const fs::path& path, bool tryOnly) : ByteLock(openLockFile(path), true, !tryOnly) {
  if (result() == platform::LockResult::failed)
    failWithLastError("Cannot lock lifecycle storage.");
}

void createDirectories(const fs::path& directory) {
  validateStoragePath(directory);
  const fs::path absolute = fs::absolute(directory).lexically_normal();
  const auto made = platform::makePrivateDirectories(
      absolute, [](const fs::path&, int error) { failWith(error, "Cannot create lifecycle directory."); });
  // Elements that were absent in the first check exist now and are inspected for links here.
  validateStoragePath(directory);
  const platform::UniqueFd fd = platform::openNoFollow(absolute, O_RDONLY | O_DIRECTORY);
  if (!fd)
    failWithLastError("Cannot inspect lifecycle directory.");
  requireCurrentUserOwner(fd.get(), true);
  // A new folder survives a crash only if its entry in the parent is synced too, so both are
  // flushed. Folders that already existed cause no sync of their own.
  for (const auto& folder : made) {
    flushDirectory(folder);
    flushDirectory(folder.parent_path());
  }
}

std::string readRecord(const fs::path& path, std::size_t limit) {
  if (limit > maxRecordRead)
    throw std::runtime_error("Lifecycle record limit is too large.");
  const platform::UniqueFd fd = openLifecycleFile(path, O_RDONLY);
  // The extra byte reveals an oversized file without asking for its size: with limit 4096, a file
  // of 5000 bytes fills all 4097 and is refused, while one of exactly 4096 is returned whole.
  std::string bytes(limit + 1, '\0');
  const auto done = platform::readFully(fd.get(), bytes.data(), bytes.size());
  if (!done)
    failWithLastError("Cannot read lifecycle record.");
  if (*done > limit)
    throw std::runtime_error("Oversized lifecycle record.");
  bytes.resize(*done);
  return bytes;
}

void flushFile(const fs::path& path) {
  const platform::UniqueFd fd = openLifecycleFile(path, O_WRONLY);
  if (syncChecked(fd.get(), path) != 0)
    failWithLastError("Cannot flush lifecycle file.");
}

void flushDirectory(const fs::path& directory) {
  validateStoragePath(directory);
  struct stat status {};
  // A missing folder throws a plain runtime_error, which writeRecordAtomically does not turn into
  // UnflushedRecord.
  if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    throw std::runtime_error("Cannot flush missing lifecycle directory.");
  // Renames and new entries last only once their folder is synced here.
  const platform::UniqueFd fd = platform::openNoFollow(directory, O_RDONLY | O_DIRECTORY);
  if (!fd)
    throw std::runtime_error("Cannot flush missing lifecycle directory.");
  if (syncChecked(fd.get(), directory) != 0)
    failWithLastError("Cannot flush lifecycle directory.");
}

void writeNewRecordFile(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes this fail if the name exists, so callers discard a leftover first. If writing
  // fails midway, the partial file stays until the next discardPendingFile.
  const platform::UniqueFd fd = openLifecycleFile(path, O_WRONLY | O_CREAT | O_EXCL);
  writeAll(fd.get(), path, bytes);
  if (platform::syncRetrying(fd.get()) != 0)
    failWithLastError("Cannot flush lifecycle transaction.");
}

// The file is opened once and closed again before removal, purely so that openLifecycleFile can
// refuse one with a wrong owner, mode or link count.
void discardPendingFile(const fs::path& path) {
  validateStoragePath(path);
  bool absent = false;
  const struct stat status = lstatOrAbsent(path, absent, "Cannot inspect lifecycle storage path.");
  if (absent)
    return;
  if (!S_ISREG(status.st_mode))
    throw std::runtime_error("Invalid lifecycle transaction file.");
  { const platform::UniqueFd proof = openLifecycleFile(path, O_RDONLY); }
  std::error_code error;
  // A false result without an error means the file was already gone, which is the wanted outcome.
  if (!fs::remove(path, error) && error)
    throw fs::filesystem_error("remove", path, error);
}

void writeRecordAtomically(const fs::path& path, std::string_view bytes) {
  if (bytes.size() > maxAtomicRecord)
    throw std::runtime_error("Oversized lifecycle transaction.");
  const fs::path parent = parentOf(fs::absolute(path));
  createDirectories(parent);
  validateStoragePath(path);
  bool absent = false;
  lstatOrAbsent(path, absent, "Cannot inspect lifecycle storage path.");
  // The bytes are dropped; reading serves to refuse the replacement when the existing record is
  // oversized or fails the ownership checks.
  if (!absent)
    readRecord(path, maxAtomicRecord);
  // The sibling name keeps both files in one folder, which rename needs to swap them in a single
  // step. The name is fixed, so two simultaneous writers of one record would disturb each other's
  // pending file.
  fs::path pending = path;
  pending += ".pending";
  discardPendingFile(pending);
  writeNewRecordFile(pending, bytes);
  if (::rename(pending.c_str(), path.c_str()) != 0)
    failWithLastError("Cannot replace lifecycle transaction.");
  // From here on the new record is visible, so a failure no longer means that the old one is in
  // place. The separate exception type lets callers tell the two cases apart.
  try {
    flushDirectory(parent);
  } catch (const std::system_error& error) {
    throw UnflushedRecord(error.code(), "Lifecycle transaction was replaced but could not be flushed.");
  }
}

std::int64_t lifecycleFileSize(const fs::path& path) {
  const platform::UniqueFd fd = openLifecycleFile(path, O_RDONLY);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0)
    failWithLastError("Cannot inspect lifecycle file size.");
  if (status.st_size < 0)
    throw std::runtime_error("Invalid lifecycle file size.");
  return static_cast<std::int64_t>(status.st_size);
}

void ensureAdmissionReserve(const fs::path& directory) {
  createDirectories(directory);
  const fs::path reserve = directory / "admission.reserve";
  validateStoragePath(reserve);
  std::error_code error;
  const bool present = fs::exists(fs::symlink_status(reserve, error));
  if (error && error != std::errc::no_such_file_or_directory)
    throw fs::filesystem_error("exists", reserve, error);
  // A reserve of the right size is only synced again; a missing one or one of another size is
  // written anew below.
  if (present && lifecycleFileSize(reserve) == static_cast<std::int64_t>(admissionReserveSize)) {
    flushFile(reserve);
    flushDirectory(directory);
    return;
  }
  fs::path pending = reserve;
  pending += ".pending";
  discardPendingFile(pending);
  // Real bytes are written because a file merely extended to this size could occupy no disk
  // blocks, and deleting it would free nothing.
  writeNewRecordFile(pending, std::string(admissionReserveSize, '\x52'));
  if (::rename(pending.c_str(), reserve.c_str()) != 0)
    failWithLastError("Cannot replace lifecycle transaction.");
  flushDirectory(directory);
}

// std::errc has no name for an exceeded quota, so EDQUOT is compared by number within the generic
// category.
bool isDiskFullError(const std::system_error& error) {
  return error.code() == std::errc::no_space_on_device ||
         (error.code().category() == std::generic_category() && error.code().value() == EDQUOT);
}

void publishAdmissionRecord(const fs::path& directory, const fs::path& path, std::string_view bytes) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (error && error != std::errc::no_such_file_or_directory)
    throw fs::filesystem_error("symlink_status", path, error);
  if (fs::exists(status)) {
    // Publishing the same bytes twice succeeds, while different bytes under the same name are a
    // conflict.
    if (readRecord(path, maxAtomicRecord) != bytes)
      throw std::runtime_error("Conflicting process admission.");
    // An earlier attempt may have renamed the record but failed to sync it, so file and folder are
    // flushed before reporting success.
    flushFile(path);
    flushDirectory(parentOf(fs::absolute(path)));
    return;
  }
  try {
    writeRecordAtomically(path, bytes);
    return;
  } catch (const std::system_error& first) {
    // Only a full disk or quota justifies spending the reserve; other errors go to the caller
    // unchanged.
    if (!isDiskFullError(first))
      throw;
    const fs::path reserve = directory / "admission.reserve";
    std::error_code reserveError;
    if (!fs::exists(fs::symlink_status(reserve, reserveError)))
      throw;
    if (lifecycleFileSize(reserve) != static_cast<std::int64_t>(admissionReserveSize))
      throw std::runtime_error("Invalid admission reserve size.");
    std::error_code removeError;
    const bool removed = fs::remove(reserve, removeError);
    if (removeError)
      throw fs::filesystem_error("remove", reserve, removeError);
    // Something else removed the reserve in the meantime, so nothing was gained here and the
    // original disk-full error is passed on.
    if (!removed)
      throw;
    flushDirectory(directory);
  }
  // Tried once more, with 1048576 bytes given up for a record of at most 65536. The reserve is not
  // rebuilt here; that takes a later ensureAdmissionReserve.
  writeRecordAtomically(path, bytes);
}

void removeTree(const fs::path& path) {
  std::error_code error;
  // The status of a link is its own, not its target's, so a link inside the tree is removed
  // without touching what it points to.
  const auto status = fs::symlink_status(path, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory)
      return;
    throw fs::filesystem_error("remove", path, error);
  }
  if (status.type() == fs::file_type::not_found)
    return;
  if (status.type() == fs::file_type::directory) {
    // Names are collected first, because removing entries during iteration leaves it unspecified
    // whether the iterator still reports the others correctly.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(path))
      entries.push_back(entry.path());
    for (const auto& entry : entries)
      removeTree(entry);
  }
  if (!fs::remove(path, error) && error)
    throw fs::filesystem_error("remove", path, error);
}

void removeTreeDurably(const fs::path& path) {
  validateStoragePath(path);
  removeTree(path);
  // The removal lasts through a crash only once the parent folder is synced. The parent must
  // therefore exist, even when the tree itself was already gone.
  flushDirectory(parentOf(fs::absolute(path)));
}

void flushTree(const fs::path& path) {
  validateStoragePath(path);
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0)
    throw std::runtime_error("Unsafe lifecycle payload file.");
  if (S_ISREG(status.st_mode)) {
    flushFile(path);
    return;
  }
  if (!S_ISDIR(status.st_mode))
    throw std::runtime_error("Unsafe lifecycle payload file.");
  // Contents are synced before the folder that lists them. An entry that is neither a regular file
  // nor a folder ends the whole flush with an exception.
  for (const auto& entry : fs::directory_iterator(path))
    flushTree(entry.path());
  flushDirectory(path);
}

} // namespace sorvane::update::lifecycle
