/*
 * Builds small zip archives in memory, and the inventory that goes with them. makeZip runs
 * libarchive's writer with a callback that appends to a string, so no disk file is involved.
 * zipTree fills both halves of a ZipTree from the same lists; its entries can then go to makeZip
 * while its inventory says what the archive should hold.
 */
#include "tests/release/updater/ZipFixture.h"

#include "release/DependencyStore.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>

namespace sorvane::test {

namespace {

// Reports the full size back, since libarchive reads the return value as the number of bytes
// taken.
la_ssize_t appendBytes(archive*, void* user, const void* data, std::size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

void check(int result, archive* writer) {
  // libarchive's codes fall below zero as they get worse, so ARCHIVE_OK and ARCHIVE_WARN pass
  // while ARCHIVE_FAILED and ARCHIVE_FATAL throw.
  if (result < ARCHIVE_WARN)
    throw std::runtime_error(std::string("zip fixture: ") + archive_error_string(writer));
}

} // namespace

std::string makeZip(const std::vector<ZipEntry>& entries, bool stored) {
  std::string out;
  archive* writer = archive_write_new();
  check(archive_write_set_format_zip(writer), writer);
  if (stored)
    check(archive_write_set_option(writer, "zip", "compression", "store"), writer);
  check(archive_write_open(writer, &out, nullptr, appendBytes, nullptr), writer);
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    // A fixed time keeps the clock out of the archive.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (item.type) {
    case ZipEntry::Type::file:
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(item.bytes.size()));
      break;
    case ZipEntry::Type::directory:
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
      break;
    case ZipEntry::Type::symlink:
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_symlink(entry, item.target.c_str());
      break;
    }
    check(archive_write_header(writer, entry), writer);
    if (item.type == ZipEntry::Type::file && !item.bytes.empty())
      archive_write_data(writer, item.bytes.data(), item.bytes.size());
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory through appendBytes, so out is complete only after
  // this call.
  check(archive_write_close(writer), writer);
  archive_write_free(writer);
  return out;
}

ZipTree zipTree(const std::vector<std::pair<std::string, std::string>>& files,
                const std::vector<std::string>& directories) {
  ZipTree tree;
  for (const auto& directory : directories) {
    // Folder names end in a slash in the zip but not in the inventory.
    tree.entries.push_back({directory + "/", "", ZipEntry::Type::directory, ""});
    tree.inventory.push_back({directory, true, 0, "", false});
  }
  for (const auto& [path, bytes] : files) {
    tree.entries.push_back({path, bytes, ZipEntry::Type::file, ""});
    tree.inventory.push_back({path, false, bytes.size(), dependencies::sha256Hex(bytes), false});
  }
  // Only the inventory is sorted; entries stay folders first, then files, in the caller's order.
  std::sort(tree.inventory.begin(), tree.inventory.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return tree;
}

} // namespace sorvane::test
