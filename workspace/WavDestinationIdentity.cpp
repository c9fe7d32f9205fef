/*
 * Takes a fingerprint of an export destination and later compares a fresh one with it.
 * identifyWavDestination reads the status of the path itself with lstat and fills in kind, file id
 * and, for regular files, size and write time. requireUnchangedDestination repeats that call and
 * throws when a field differs. An absent path has a fingerprint too, so absence can be expected
 * and checked like any other state.
 */
#include "workspace/WavDestinationIdentity.h"

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace sorvane {

WavDestinationIdentity identifyWavDestination(const std::filesystem::path& path, bool expectDirectory) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // These errors mean that no file is reachable under this path, so the result is the default
    // identity: kind notFound with zero fields.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG)
      return {};
    throw std::filesystem::filesystem_error("Could not examine the WAV export destination", path,
                                            std::error_code(errno, std::generic_category()));
  }
  WavDestinationIdentity identity;
  if (S_ISLNK(info.st_mode))
    identity.kind = WavDestinationKind::symbolicLink;
  else if (S_ISDIR(info.st_mode))
    identity.kind = WavDestinationKind::directory;
  else if (S_ISREG(info.st_mode))
    identity.kind = WavDestinationKind::regularFile;
  else
    identity.kind = WavDestinationKind::junction; // sockets, devices and pipes are refused alike
  if (identity.kind != (expectDirectory ? WavDestinationKind::directory : WavDestinationKind::regularFile))
    throw std::runtime_error(
        "The WAV export destination must be a regular file or folder, not a link or another file type.");
  // The volume and the file index together, as one number.
  identity.fileId = static_cast<std::uint64_t>(info.st_ino) ^ (static_cast<std::uint64_t>(info.st_dev) << 48) ^
                    (static_cast<std::uint64_t>(info.st_dev) >> 16);
  // Zero is the id of a notFound identity, so an existing file that yields it is refused.
  if (identity.fileId == 0)
    throw std::runtime_error("Could not identify the WAV export destination safely.");
  // A folder keeps zero size and time, because moving exported files into it changes its own write
  // time.
  if (identity.kind == WavDestinationKind::regularFile) {
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.lastWriteTime = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000ULL +
                             static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
  }
  return identity;
}

void requireUnchangedDestination(const std::filesystem::path& path, const WavDestinationIdentity& expected,
                                 bool expectDirectory) {
  if (identifyWavDestination(path, expectDirectory) != expected)
    throw std::runtime_error("The WAV export destination changed while exporting. Choose the destination again.");
}

} // namespace sorvane
