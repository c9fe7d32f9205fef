/*
 * Turns a downloaded zip into a folder tree that matches a known inventory and refuses everything
 * else. A caller checks the whole file with verifyArchiveFile first, then expands it with
 * expandArchive, whose entry list comes from a manifest or from dependencyInventory. Names, types
 * and sizes in the archive are only compared with that list, and a file's digest is checked after
 * it is written. Failures leave as exceptions and whatever was already extracted stays on disk, so
 * the caller must clear the destination before another try.
 */
#include "release/updater/ArchiveExpansion.h"

#include "platform/PrivateFiles.h"
#include "release/DependencyStore.h"
#include "release/LifecycleStorage.h"
#include "release/PayloadVerifier.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvane::update::unified {

namespace fs = std::filesystem;

namespace {

// Used both as libarchive's read block and as the size of the one extraction buffer, so
// extractFile tests cancellation and free space at least once per 65536 bytes.
constexpr std::size_t blockSize = 65536;

// archive_read_free also closes a reader that is still open, so a throw in the middle of the
// archive releases the file.
struct ReaderFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

// Reads errno, so it has to run before any other call that could change it.
std::error_code lastError() {
  return {errno, std::generic_category()};
}

} // namespace

// An empty function means the operation cannot be cancelled.
void checkCancelled(const CancelFunction& cancel) {
  if (cancel && cancel())
    fail("operation cancelled");
}

bool isSha256Hex(std::string_view text) {
  return dependencies::isSha256Hex(text);
}

void verifyArchiveFile(const fs::path& path, const ArchiveDescriptor& archive, const CancelFunction& cancel) {
  checkCancelled(cancel);
  requireUnredirectedPath(path);
  struct stat status {};
  // lstat does not follow a final symbolic link, so a link fails the regular-file test below even
  // when its target has the right bytes.
  if (::lstat(path.c_str(), &status) != 0) {
    // A missing file counts as a size mismatch, while other errors, such as a denied permission,
    // keep their system error code.
    if (errno != ENOENT && errno != ENOTDIR)
      throw fs::filesystem_error("symlink_status", path, lastError());
    fail("archive size mismatch");
  }
  if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != archive.size)
    fail("archive size mismatch");
  // Hashing comes last because it reads the whole file; a wrong length is refused without it.
  if (dependencies::sha256File(path, cancel) != archive.sha256)
    fail("archive digest mismatch");
}

// The map keeps one entry per path in sorted order, so a folder shared by several files is listed
// once.
std::vector<InventoryEntry> dependencyInventory(const dependencies::Component& component) {
  std::map<std::string, InventoryEntry> entries;
  for (const auto& file : component.files) {
    // Also catches a file whose path an earlier file already implied as a folder: "a/b" followed
    // by "a" fails here, while "a" followed by "a/b" fails at the collision test below.
    if (entries.contains(file.path))
      fail("duplicate dependency entry");
    entries.emplace(file.path, InventoryEntry{file.path, false, file.size, file.sha256, file.executable});
    // Visits each folder above the file: "lib/x/y.so" yields "lib" and then "lib/x".
    for (auto slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1)) {
      const auto prefix = file.path.substr(0, slash);
      const auto found = entries.find(prefix);
      if (found == entries.end())
        entries.emplace(prefix, InventoryEntry{prefix, true, 0, "", false});
      else if (!found->second.directory)
        fail("dependency file/directory collision");
    }
  }
  std::vector<InventoryEntry> list;
  list.reserve(entries.size());
  for (auto& [path, entry] : entries)
    list.push_back(std::move(entry));
  // The returned lookup is dropped; the call is made for its checks under the release limits.
  parseInventory(list, releaseInventoryLimits);
  return list;
}

namespace {

// write may take fewer bytes than offered, so the loop goes on from the count already done.
void writeAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = ::write(fd, data + done, size - done);
    // A signal arrived before any byte was written; the same piece is tried again.
    if (written < 0 && errno == EINTR)
      continue;
    // Zero counts as failure too, otherwise the loop could spin without progress.
    if (written <= 0)
      fail("cannot write extracted file");
    done += static_cast<std::size_t>(written);
  }
}

// Streams the data of the entry whose header was just read. The caller must already have matched
// that header with the inventory entry.
void extractFile(archive* reader, const fs::path& destination, const fs::path& target, const InventoryEntry& entry,
                 const CancelFunction& cancel, const InventoryLimits& limits, std::vector<char>& buffer) {
  lifecycle::createDirectories(target.parent_path());
  requireUnredirectedPath(target.parent_path());
  platform::UniqueFd fd = createExtractedFile(target);
  // Changes the open file, not a path, and sets the exact mode whatever the process's umask is.
  if (entry.executable && ::fchmod(fd.get(), 0700) != 0)
    fail("cannot create extracted file");
  std::uint64_t written = 0;
  for (;;) {
    checkCancelled(cancel);
    // The full size was asked for before the first entry; here only the reserve is, since other
    // programs may fill the volume meanwhile.
    requireStorageHeadroom(destination, 0, limits.headroomReserve);
    const la_ssize_t n = archive_read_data(reader, buffer.data(), buffer.size());
    if (n < 0)
      fail("truncated or corrupt archive");
    if (n == 0)
      break;
    // The count written never exceeds the listed size, so the subtraction cannot wrap. With a size
    // of 100000 and 65536 written, 34464 remain, and a block of 34465 fails before it reaches the
    // disk.
    if (static_cast<std::uint64_t>(n) > entry.size - written)
      fail("oversized archive entry");
    writeAll(fd.get(), buffer.data(), static_cast<std::size_t>(n));
    written += static_cast<std::uint64_t>(n);
  }
  if (written != entry.size)
    fail("incomplete archive entry");
  if (platform::syncRetrying(fd.get()) != 0)
    fail("cannot flush extracted file");
  // The descriptor is closed explicitly so that a late write error reported by close is not lost.
  if (::close(fd.release()) != 0)
    fail("cannot close extracted file");
  // Hashes the file as stored, not the buffers, so the check covers the write as well.
  if (dependencies::sha256File(target, cancel) != entry.sha256)
    fail("extracted archive digest mismatch");
}

} // namespace

void expandArchive(const fs::path& archivePath, const fs::path& destination,
                   const std::vector<InventoryEntry>& inventory, const CancelFunction& cancel,
                   const InventoryLimits& limits) {
  checkCancelled(cancel);
  requireUnredirectedPath(archivePath);
  requireUnredirectedPath(destination);
  std::error_code error;
  // The error code is not tested: a failed lookup yields a type other than directory and is
  // refused, as is a symbolic link.
  const auto status = fs::symlink_status(destination, error);
  if (status.type() != fs::file_type::directory)
    fail("extraction destination must be empty");
  const bool empty = fs::is_empty(destination, error);
  if (error)
    throw fs::filesystem_error("is_empty", destination, error);
  if (!empty)
    fail("extraction destination must be empty");

  const auto lookup = parseInventory(inventory, limits);
  // Serves twice: first as the space the whole tree needs, then as a countdown that must reach
  // zero when the last file is done.
  std::uint64_t remaining = 0;
  for (const auto& [path, entry] : lookup)
    remaining += entry.size;
  requireStorageHeadroom(destination, remaining, limits.headroomReserve);

  // Zip is the only format enabled, so other archive types do not open. The seekable reader works
  // from the directory at the end of the file.
  std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
  if (!reader || archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK)
    fail("archive reader unavailable");
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), blockSize) != ARCHIVE_OK)
    fail("cannot open archive");

  std::set<std::string> seen;
  std::vector<char> buffer(blockSize);
  archive_entry* item = nullptr;
  int result = ARCHIVE_OK;
  // Any result but ARCHIVE_OK ends the loop, warnings included; the test after the loop accepts
  // only the end of the archive.
  while ((result = archive_read_next_header(reader.get(), &item)) == ARCHIVE_OK) {
    checkCancelled(cancel);
    if (!item || seen.size() >= limits.maxEntries || archive_entry_hardlink(item) != nullptr ||
        archive_entry_symlink(item) != nullptr || archive_entry_filetype(item) == AE_IFLNK)
      fail("unsafe archive entry");
    const char* name = archive_entry_pathname(item);
    if (!name)
      fail("missing archive path");
    std::string path = name;
    // Zip names folders with a trailing slash, "lib/", while the inventory lists "lib".
    if (!path.empty() && path.back() == '/')
      path.pop_back();
    // Inserting into the set fails for a repeated path, so a second copy is refused before
    // anything is written.
    if (!isSafeInventoryPath(path) || !seen.insert(path).second)
      fail("unsafe or duplicate archive path");
    const auto found = lookup.find(path);
    if (found == lookup.end())
      fail("additional archive entry");
    const InventoryEntry& entry = found->second;
    const auto type = archive_entry_filetype(item);
    const auto size = archive_entry_size(item);
    // The sign is tested before the cast, which would turn a negative size into a huge one.
    if (type != (entry.directory ? AE_IFDIR : AE_IFREG) || size < 0 || static_cast<std::uint64_t>(size) != entry.size ||
        archive_entry_is_encrypted(item))
      fail("archive metadata mismatch");
    const fs::path target = destination / path;
    if (entry.directory) {
      lifecycle::createDirectories(target);
      if (archive_read_data_skip(reader.get()) != ARCHIVE_OK)
        fail("invalid archive directory");
      continue;
    }
    extractFile(reader.get(), destination, target, entry, cancel, limits, buffer);
    // Reached only after the whole file was written and its digest matched.
    remaining -= entry.size;
  }
  if (result != ARCHIVE_EOF || remaining != 0 || archive_read_close(reader.get()) != ARCHIVE_OK)
    fail("incomplete archive inventory");
  // Only files must appear in the zip; a folder entry may be absent, because extracting a file
  // creates the folders above it.
  for (const auto& [path, entry] : lookup)
    if (!entry.directory && !seen.contains(path))
      fail("missing archive file");
  verifyRuntimeTree(destination, inventory);
  checkCancelled(cancel);
}

} // namespace sorvane::update::unified
