#pragma once

#include "release/ReleaseManifest.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sorvane::test {

struct ZipEntry {
  enum class Type { file, directory, symlink };
  std::string path;
  std::string bytes;
  Type type = Type::file;
  // Symbolic link target.
  std::string target;
};

// A zip made with libarchive's writer, entries in the given order.
std::string makeZip(const std::vector<ZipEntry>& entries, bool stored = true);

// Zip entries and the inventory for the given files and folders.
struct ZipTree {
  std::vector<ZipEntry> entries;
  std::vector<update::unified::InventoryEntry> inventory;
};
ZipTree zipTree(const std::vector<std::pair<std::string, std::string>>& files,
                const std::vector<std::string>& directories = {});

} // namespace sorvane::test
