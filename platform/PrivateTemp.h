#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace sorvane::platform {

// The process's own temporary folder, $XDG_CACHE_HOME/Sorvane/tmp/<pid>-<start ticks>/
// (default ~/.cache/...), mode 0700 and owned by us. Scratch copies of user
// audio live here instead of the shared /tmp, where other users could read
// them or plant links. Created (again, if it was removed) on every call;
// throws std::system_error when that fails.
std::filesystem::path privateTempFolder();

// Removes the temporary folders of processes that no longer run (their pid
// is gone or started at another time). Failures are ignored; returns how many
// folders were removed.
std::size_t removeStaleTempFolders() noexcept;

// Start ticks of a running process (field 22 of /proc/<pid>/stat) plus 1, so
// never 0; nothing when the process does not exist or is a zombie.
std::optional<std::uint64_t> processStartTicks(pid_t pid) noexcept;

// A new file in the private temporary folder, created exclusively with mode
// 0600 and deleted when the object goes. Written and read through fd().
class PrivateTempFile {
public:
  // The name is "temp_", 16 random hexadecimal digits and the suffix.
  explicit PrivateTempFile(std::string_view suffix = {});
  ~PrivateTempFile();
  PrivateTempFile(PrivateTempFile&& other) noexcept;
  PrivateTempFile& operator=(PrivateTempFile&& other) noexcept;
  PrivateTempFile(const PrivateTempFile&) = delete;
  PrivateTempFile& operator=(const PrivateTempFile&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  int fd() const noexcept { return fd_; }

  // Writes all bytes at the current offset; false on any failure (errno set).
  bool writeAll(const void* data, std::size_t count) noexcept;

private:
  void reset() noexcept;

  std::filesystem::path path_;
  int fd_ = -1;
};

} // namespace sorvane::platform
