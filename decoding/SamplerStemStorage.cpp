/*
 * Guards stem folders with a small marker file whose lock tells other processes that the folder is
 * in use. openIndexLease and leaseStemFiles first work out and check the folder, then leave the
 * marker to openLease. That opens it, inspects the open descriptor, takes the lock and only then
 * writes or compares the text. The descriptor passes to the Lease, whose destructor closes it and
 * so lets the lock go. Failures come back as an empty pointer, so callers must test the result.
 */
#include "decoding/SamplerStemStorage.h"

#include "decoding/paths/ExtendedLengthPath.h"
#include "platform/OfdLock.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorvane {
namespace {

namespace fs = std::filesystem;

// Closing on the way out of a failed step also drops any lock taken.
class Handle {
public:
  explicit Handle(int fd) noexcept : fd_(fd) {}
  ~Handle() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_;
};

// A path that cannot be examined, a missing one included, counts as a link and is refused. The
// mount root bit is believed only when the file system reports that it supports it.
bool isLinkOrMountRoot(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) != 0)
    return true;
  if (S_ISLNK(info.stx_mode))
    return true;
  return (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

bool writeAll(int fd, const std::string& text) {
  const ssize_t written = ::write(fd, text.data(), text.size());
  return written == static_cast<ssize_t>(text.size());
}

// A failed fstat gives the largest 64-bit value, which cannot equal a marker's length, so the
// comparisons in openLease fail as they should.
std::uint64_t sizeOf(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : ~std::uint64_t{0};
}

fs::path pathOf(const juce::File& file) {
  return stems::extendedLengthPathOf(file);
}

} // namespace

SamplerStemStorage::Lease::~Lease() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool isRetainedFolderName(const juce::String& name) {
  return name.length() == 32 && name.containsOnly("0123456789abcdef");
}

// With a 32-digit folder name the longest text is the diagnostics one: 37 + 12 + 33 = 82 bytes.
// The locked byte at offset 128 therefore lies behind the content.
std::string SamplerStemStorage::markerText(Kind kind, const std::string& folderName) {
  const char* kindLine = kind == Kind::audio ? "audio\n" : kind == Kind::diagnostics ? "diagnostics\n" : "index\n";
  return std::string("Sorvane recomputable stem storage v1\n") + kindLine + folderName + "\n";
}

std::shared_ptr<SamplerStemStorage::Lease> SamplerStemStorage::openLease(const juce::File& folder, Kind kind,
                                                                         bool exclusive, bool create) {
  try {
    const juce::String name = folder.getFileName();
    if (!isRetainedFolderName(name) && !(kind == Kind::index && name == "index"))
      return {};
    const fs::path folderPath = pathOf(folder);
    if (isLinkOrMountRoot(folderPath))
      return {};
    const std::string text = markerText(kind, name.toStdString());
    const fs::path marker = folderPath / markerName;

    // O_EXCL makes creation fail when a marker is already there, so an existing one is never
    // overwritten. O_NOFOLLOW refuses a marker that is a symbolic link.
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    int fd;
    do
      fd = ::open(marker.c_str(), flags, 0600);
    while (fd < 0 && errno == EINTR);
    Handle handle(fd);
    if (handle.get() < 0)
      return {};
    if (!create && sizeOf(handle.get()) != text.size())
      return {};
    struct stat info {};
    if (::fstat(handle.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1)
      return {};
    if (platform::tryLockRange(handle.get(), lockedByte, 1, exclusive) != platform::LockResult::acquired)
      return {};
    if (create) {
      if (!writeAll(handle.get(), text) || ::fsync(handle.get()) != 0)
        return {};
    } else {
      // Measured again now that the lock is held, since the marker may have changed after the
      // first look.
      if (sizeOf(handle.get()) != text.size())
        return {};
      // The buffer is longer than any marker text, so extra content makes the count differ instead
      // of being cut off unseen.
      std::vector<char> content(lockedByte);
      const ssize_t got = ::pread(handle.get(), content.data(), content.size(), 0);
      if (got != static_cast<ssize_t>(text.size()) || std::string(content.data(), text.size()) != text)
        return {};
    }
    // Retention ages folders by this time: a shared lease marks the folder
    // as just used. A failure only makes the folder look older.
    if (!exclusive)
      ::futimens(handle.get(), nullptr);
    return std::make_shared<Lease>(stems::fileFromExtendedLengthPath(folderPath), handle.release());
  } catch (...) {
    return {};
  }
}

std::shared_ptr<SamplerStemStorage::Lease> SamplerStemStorage::openIndexLease(const juce::File& renderRoot) {
  try {
    const fs::path cache = pathOf(renderRoot) / "Stem Cache";
    std::error_code error;
    // A missing cache folder is fine and gets created below. Existence has to be tested first
    // because isLinkOrMountRoot also answers true for a missing path.
    if (fs::exists(fs::symlink_status(cache, error)) && isLinkOrMountRoot(cache))
      return {};
    const fs::path index = cache / "index";
    fs::create_directories(index, error);
    if (error || !fs::is_directory(fs::symlink_status(index, error)))
      return {};
    const auto folder = stems::fileFromExtendedLengthPath(index);
    // Tries to create the marker first; if that fails, for instance because it exists, the second
    // call opens the existing one. A lock held elsewhere makes both fail.
    if (auto lease = openLease(folder, Kind::index, true, true))
      return lease;
    return openLease(folder, Kind::index, true, false);
  } catch (...) {
    return {};
  }
}

std::shared_ptr<SamplerStemStorage::Lease> SamplerStemStorage::leaseStemFiles(const std::array<juce::File, 4>& files,
                                                                              const juce::File& renderRoot) {
  try {
    // For <root>/Stem Audio/<id>/stems/a.wav the lease goes on <id>, the folder with the marker,
    // not on stems. The first file sets the folder that the other three must share.
    const fs::path stemsFolder = pathOf(files[0]).parent_path();
    const fs::path stemFolder = stemsFolder.parent_path();
    if (stemFolder.parent_path() != pathOf(renderRoot) / "Stem Audio" || stemsFolder != stemFolder / "stems")
      return {};
    for (const auto& file : files)
      if (pathOf(file).parent_path() != stemsFolder)
        return {};
    return openLease(stems::fileFromExtendedLengthPath(stemFolder), Kind::audio, false, false);
  } catch (...) {
    return {};
  }
}

} // namespace sorvane
