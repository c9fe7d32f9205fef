#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <sys/types.h>
#include <vector>

namespace sorvane::platform {

// A file that did not exist before this call: opened O_WRONLY | O_CREAT |
// O_EXCL | O_NOFOLLOW | O_CLOEXEC, so it is never a file or a link someone
// else placed there, with the mode set by fchmod whatever the umask. Writes
// go through a buffer of the given size. Failures throw
// std::system_error(errno, generic_category(), text); an existing path
// gives EEXIST. The destructor only closes: removing an unfinished file is
// the owner's decision.
class NewFile {
public:
  explicit NewFile(const std::filesystem::path& path, std::size_t bufferBytes = 65536, mode_t mode = 0600);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

  void write(std::span<const std::uint8_t> bytes);
  void write(const void* bytes, std::size_t count) { write({static_cast<const std::uint8_t*>(bytes), count}); }
  // Writes out the buffer, fsyncs and closes. Required for the file to count
  // as written; nothing may be written afterwards.
  void finish();

private:
  void drain();

  std::filesystem::path path_;
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};

// fsync of a folder, so that a new or renamed entry in it survives a crash.
// Throws std::system_error.
void syncFolder(const std::filesystem::path& folder);

} // namespace sorvane::platform
