#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sorvane::platform {

// The caller's sentences for each stage of an atomic replacement. Failures of
// a system call come out as std::system_error(errno, generic_category(), text).
struct AtomicFileTexts {
  std::string create = "Could not create the temporary file";
  std::string write = "Could not write the temporary file";
  std::string flush = "Could not flush the temporary file";
  std::string verify = "The written bytes failed verification";
  std::string replace = "Could not replace the file";
};

// A new file in the target's folder that replaces the target in one rename.
// Created with O_EXCL | O_NOFOLLOW, so it is never a file someone else made;
// removed by the destructor unless it was committed.
class PendingFile {
public:
  // `mode` passes through the umask, as for any new file.
  PendingFile(const std::filesystem::path& target, AtomicFileTexts texts, mode_t mode = 0600);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // The new file's path: the target's stem, "_temp", 16 random hex digits and
  // the target's extension. The file is locked (byte 0) while the object
  // lives.
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }

  // Appends all bytes (short writes continued, EINTR retried).
  void write(std::span<const std::uint8_t> bytes);

  // fsync and close; required before readBack and commit.
  void flush();

  // Opens the new file again by name (no links followed), checks that it is
  // the file written here and returns its bytes; more than `maxBytes` throws
  // std::runtime_error with the verify text.
  std::vector<std::uint8_t> readBack(std::size_t maxBytes) const;

  // readBack, compared with `expected`; a difference throws
  // std::runtime_error with the verify text.
  void verify(std::span<const std::uint8_t> expected) const;

  // Renames the new file over the target and fsyncs the folder.
  void commit();

private:
  std::filesystem::path target_;
  std::filesystem::path path_;
  std::string name_;
  std::string targetName_;
  AtomicFileTexts texts_;
  int folder_ = -1;
  int fd_ = -1;
  int lock_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool flushed_ = false;
  bool committed_ = false;
};

// Removes what pending files for `target` left behind when their process
// died: plain files of exactly their name pattern, unchanged for at least
// ten seconds, whose lock no live writer holds. Never fails.
void removeStalePendingFiles(const std::filesystem::path& target) noexcept;

// fsyncs `from`, renames it over `to` (same folder or at least the same file
// system) and fsyncs the folder of `to`; failures throw std::system_error with
// `text`.
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& text);

// Writes, flushes, optionally re-reads and compares, then replaces the target.
void replaceFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                           const AtomicFileTexts& texts, bool verify, mode_t mode = 0600);

} // namespace sorvane::platform
