/*
 * Creates a file that must not exist yet, collects small writes in a buffer and flushes them to
 * disk in finish. The descriptor marks the state: it is -1 after finish, and write and finish then
 * throw EBADF. Errors leave as std::system_error, and syncFolder separately makes the folder entry
 * durable.
 */
#include "platform/NewFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvane::platform {
namespace {

[[noreturn]] void fail(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Loops because write may accept only part of the bytes; a result of 0 becomes EIO so the loop
// cannot spin forever.
void writeAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      fail(errno, "Could not write the new file");
    }
    if (written == 0)
      fail(EIO, "Could not write the new file");
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

} // namespace

NewFile::NewFile(const std::filesystem::path& path, std::size_t bufferBytes, mode_t mode)
    : path_(path), buffer_(std::max<std::size_t>(bufferBytes, 1)) {
  int fd;
  do
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    fail(errno, "Could not create the new file");
  fd_ = fd;
  // The destructor does not run when a constructor throws, so the descriptor is closed by hand
  // here.
  if (::fchmod(fd_, mode & 0777) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    fail(error, "Could not create the new file");
  }
}

NewFile::~NewFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

void NewFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0)
    fail(EBADF, "Could not write the new file");
  if (bytes.size() >= buffer_.size()) {
    // Buffered bytes are older and must reach the file before a large block that bypasses the
    // buffer.
    drain();
    writeAll(fd_, bytes.data(), bytes.size());
    return;
  }
  if (bytes.size() > buffer_.size() - used_)
    drain();
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void NewFile::drain() {
  writeAll(fd_, buffer_.data(), used_);
  used_ = 0;
}

void NewFile::finish() {
  if (fd_ < 0)
    fail(EBADF, "Could not finish the new file");
  drain();
  int result;
  do
    result = ::fsync(fd_);
  while (result != 0 && errno == EINTR);
  // Saved before close, which may overwrite errno.
  const int error = result != 0 ? errno : 0;
  const int closed = ::close(fd_);
  fd_ = -1;
  if (error != 0)
    fail(error, "Could not finish the new file");
  // Linux has released the descriptor even when close reports EINTR, so that is no failure and
  // close is not repeated.
  if (closed != 0 && errno != EINTR)
    fail(errno, "Could not finish the new file");
}

void syncFolder(const std::filesystem::path& folder) {
  int fd;
  do
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    fail(errno, "Could not open the folder");
  int result;
  do
    result = ::fsync(fd);
  while (result != 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (result != 0)
    fail(error, "Could not flush the folder");
}

} // namespace sorvane::platform
