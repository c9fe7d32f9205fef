#pragma once

// Pins a runtime file for as long as an operation relies on it: the file is
// opened without following a link, identified and hashed through that one
// descriptor, and can later prove that the same file is still at its path.
// There are no deny-write share modes here, so the proof compares the
// file's identity (device, inode, size and modification time). The change
// time is left out: a new hard link or a mode change moves it, and neither
// changes the file.

#include "platform/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace sorvane::stems {

struct RuntimeFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  friend bool operator==(const RuntimeFileIdentity&, const RuntimeFileIdentity&) = default;
};

class RuntimeFileLock {
public:
  // Opens, identifies, hashes and verifies the file; throws std::runtime_error
  // "System runtime: " + the reason.
  explicit RuntimeFileLock(std::filesystem::path path);

  // Throws when the held file changed or its path now names another file.
  void verify() const;

  const std::filesystem::path& path() const noexcept { return path_; }
  const RuntimeFileIdentity& identity() const noexcept { return identity_; }
  const std::string& finalPath() const noexcept { return finalPath_; }
  const std::string& sha256() const noexcept { return sha256_; }
  int descriptor() const noexcept { return fd_.get(); }

private:
  std::filesystem::path path_;
  platform::UniqueFd fd_;
  RuntimeFileIdentity identity_;
  std::string finalPath_;
  std::string sha256_;
};

[[noreturn]] void systemRuntimeError(const std::string& message);

// The identity of an open regular file; throws "could not identify a regular
// runtime file." for anything else.
RuntimeFileIdentity identifyRuntimeFile(int fd);
// The path the descriptor names now (links resolved). A file whose name was
// removed or replaced keeps the name it had.
std::string resolveLockedFileName(int fd);
// 64 lower-case hexadecimal digits of the whole file, read from its start.
std::string runtimeFileSha256(int fd);

// The C library file this process really mapped.
std::filesystem::path systemRuntimeFilePath();

} // namespace sorvane::stems
