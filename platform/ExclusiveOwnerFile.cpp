/*
 * Opens the owner file, checks and locks the opened descriptor, and builds the text that
 * identifies a staging folder.
 */
#include "platform/ExclusiveOwnerFile.h"

#include "platform/OfdLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane {

ExclusiveOwnerFile::ExclusiveOwnerFile(std::filesystem::path path, bool create) : path_(std::move(path)) {
  // O_EXCL makes creation fail when the name is already taken, so `create` never adopts an
  // existing file.
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
  int fd;
  do
    fd = ::open(path_.c_str(), flags, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
      platform::tryLockRange(fd, 0, 1, true) != platform::LockResult::acquired) {
    ::close(fd);
    return;
  }
  // Set last, so a claim that failed at an earlier step leaves -1 here and valid() false.
  fd_ = fd;
}

ExclusiveOwnerFile::~ExclusiveOwnerFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

namespace stems {

std::string stagingIdentityText(const std::string& stagingFolderName) {
  return "Sorvane stem staging v1\n" + stagingFolderName + "\n";
}

} // namespace stems

} // namespace sorvane
