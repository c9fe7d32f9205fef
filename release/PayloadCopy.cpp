/*
 * Copies a folder tree into a folder that must not exist yet, refusing whatever is neither a
 * directory nor a regular file with a single link. copyPayloadTree checks both paths, creates the
 * target and calls itself for subfolders, so every level repeats the checks. Files go to
 * copyPayloadFile, which streams through descriptors and compares the source's state before and
 * after.
 */
#include "release/PayloadCopy.h"

#include "platform/UniqueFd.h"
#include "release/LifecycleStorage.h"
#include "release/RelativeLongPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace sorvane::update::lifecycle {

namespace {

[[noreturn]] void failText(const char* text) {
  throw std::runtime_error(text);
}

constexpr std::size_t chunk = 65536;

ssize_t readRetrying(int fd, char* buffer, std::size_t size) {
  ssize_t got;
  do
    got = ::read(fd, buffer, size);
  while (got < 0 && errno == EINTR);
  return got;
}

// ctime is compared as well as mtime: a program can set mtime back, but a change of contents, mode
// or link count moves ctime.
bool sameContent(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

void copyPayloadFile(const fs::path& source, const fs::path& target) {
  platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in)
    failWithLastError("Cannot open lifecycle payload source.");
  struct stat before {};
  // Examines the descriptor rather than the path, so the answer concerns the very file that will
  // be read.
  if (::fstat(in.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_nlink != 1)
    failText("Invalid lifecycle payload source.");
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  validateStoragePath(target);
  std::error_code error;
  const auto status = fs::symlink_status(target, error);
  // An existing regular file passes this test but fails the exclusive open below, so it is not
  // overwritten.
  if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular)
    failText("Invalid lifecycle file type.");
  platform::UniqueFd out;
  try {
    out = openLifecycleFile(target, O_WRONLY | O_CREAT | O_EXCL);
  } catch (const std::system_error&) {
    failText("Cannot open lifecycle file.");
  }
  // Only the owner's execute bit carries over, as mode 0700; fchmod is not narrowed by the umask.
  if ((before.st_mode & S_IXUSR) != 0 && ::fchmod(out.get(), 0700) != 0)
    failWithLastError("Cannot copy lifecycle payload.");

  std::vector<char> buffer(chunk, 0);
  std::uint64_t remaining = static_cast<std::uint64_t>(before.st_size);
  while (remaining > 0) {
    // Never asks for more than the size seen at the start, so a growing source cannot prolong the
    // loop.
    const std::size_t want = remaining < chunk ? static_cast<std::size_t>(remaining) : chunk;
    const ssize_t got = readRetrying(in.get(), buffer.data(), want);
    if (got < 0)
      failWithLastError("Cannot read lifecycle payload source.");
    if (got == 0)
      failText("Lifecycle payload source changed while copying.");
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(got)) {
      const ssize_t put = ::write(out.get(), buffer.data() + written, static_cast<std::size_t>(got) - written);
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0) {
        // A write of zero bytes sets no errno, so EIO stands in for the reason.
        if (put == 0)
          errno = EIO;
        failWithLastError("Cannot copy lifecycle payload.");
      }
      written += static_cast<std::size_t>(put);
    }
    remaining -= static_cast<std::uint64_t>(got);
  }
  char extra = 0;
  const ssize_t more = readRetrying(in.get(), &extra, 1);
  if (more < 0)
    failWithLastError("Cannot finish lifecycle payload copy.");
  // Nothing denies writers here: a file that grew, or was written to while
  // it was copied, shows it in its size or its times.
  struct stat after {};
  if (more > 0 || ::fstat(in.get(), &after) != 0 || !sameContent(before, after))
    failText("Lifecycle payload source changed while copying.");
  // Closed by hand because a destructor could not report a failed close; release() prevents a
  // second one.
  const int closing = out.release();
  if (::close(closing) != 0)
    failWithLastError("Cannot copy lifecycle payload.");
}

void copyPayloadTree(const fs::path& source, const fs::path& target) {
  validateStoragePath(source);
  validateStoragePath(target);
  // For source /a/src, target /a/src/new gives "new" and is refused, while /a/dst gives "../dst"
  // and passes. A target inside the source would make the walk below meet its own copies.
  const fs::path relative = unified::relativeLongPath(fs::absolute(target), fs::absolute(source));
  if (relative.empty() || *relative.begin() != "..")
    failText("Lifecycle payload target must be outside its source.");
  if (!fs::is_directory(fs::symlink_status(source)))
    failText("Lifecycle payload source is not a directory.");
  if (fs::symlink_status(target).type() != fs::file_type::not_found)
    failText("Lifecycle payload target already exists.");
  createDirectories(target);
  for (const auto& entry : fs::directory_iterator(source)) {
    validateStoragePath(entry.path());
    const auto status = entry.symlink_status();
    const fs::path inner = target / entry.path().filename();
    if (fs::is_directory(status)) {
      copyPayloadTree(entry.path(), inner);
    } else if (fs::is_regular_file(status)) {
      // Refuses a linked file before its target is created; copyPayloadFile tests the count again
      // on the open descriptor.
      if (fs::hard_link_count(entry.path()) != 1)
        failText("Linked lifecycle payload source.");
      copyPayloadFile(entry.path(), inner);
    } else {
      failText("Unsafe lifecycle payload file.");
    }
  }
}

} // namespace sorvane::update::lifecycle
