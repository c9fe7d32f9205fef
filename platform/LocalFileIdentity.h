#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvane::platform {

// A file time as whole seconds and the nanoseconds past them (0 to 999,999,999).
struct FileTime {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;

  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// What identifies one regular file on a local volume without reading it.
// Inode numbers are reused, so the times belong to the identity too.
struct LocalFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  FileTime modified;
  FileTime changed;
  // Zero where the file system keeps no birth time.
  FileTime born;
  std::uint32_t mode = 0;

  friend bool operator==(const LocalFileIdentity&, const LocalFileIdentity&) = default;
};

// The identity of the regular file at `absolutePath`, or nothing. Every
// component is opened from the root without following links, so a path that
// passes through a symbolic link anywhere gives nothing, as do relative paths,
// empty, "." or ".." components, anything but a regular file at the end, a
// file system outside the local allow-list, a file that someone else holds
// open for writing, and a file that changes while it is examined.
std::optional<LocalFileIdentity> readLocalFileIdentity(std::string_view absolutePath) noexcept;

namespace local_file_identity_detail {

// True for the local file systems whose identities are trusted: ext2/3/4,
// xfs, btrfs, tmpfs and overlayfs (magic numbers from statfs).
bool isAllowedFileSystem(std::int64_t type) noexcept;

// How the "open for writing by others" probe answered.
enum class WriterProbe { none, writer, unknown };

// Asks with a brief read lease on `readFd` (opened read-only) whether any
// process holds the file open for writing; `unknown` when leases are not
// available here (not the owner, or the file system refuses them), and the
// caller falls back to comparing the file's status before and after.
WriterProbe probeWriters(int readFd) noexcept;

// Makes probeWriters answer `unknown` while set, so tests reach the fallback
// although they run as root.
void forceLeaseFallback(bool on) noexcept;

} // namespace local_file_identity_detail

} // namespace sorvane::platform
