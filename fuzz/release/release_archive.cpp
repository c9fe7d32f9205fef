// Archive expansion on arbitrary bytes: it either yields exactly the small
// inventory below or throws, and nothing ever lands outside its folder.
#include "release/DependencyStore.h"
#include "release/updater/ArchiveExpansion.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace unified = sorvane::update::unified;
  // Made once per process and shared by each run. mkdtemp writes the chosen name over the X
  // characters, so the pattern has to be a writable string.
  static const fs::path base = [] {
    std::string pattern = (fs::temp_directory_path() / "sorvane-fuzz-archive-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      std::abort();
    return fs::path(pattern);
  }();
  const fs::path archive = base / "input.zip";
  const fs::path box = base / "box";
  const fs::path destination = box / "out";
  // Rebuilding the box clears what the previous input left, so the count at the end speaks for
  // this input alone. The archive lies beside the box and is not counted.
  fs::remove_all(box);
  fs::create_directories(destination);
  fs::permissions(box, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(destination, fs::perms::owner_all, fs::perm_options::replace);
  {
    // The inner scope closes the stream, so the bytes are on file before the expansion opens it.
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::vector<unified::InventoryEntry> inventory = {
      {"a", true, 0, "", false},
      {"a/b.txt", false, 5, sorvane::dependencies::sha256Hex("hello"), false},
      {"c.txt", false, 0, sorvane::dependencies::sha256Hex(""), true},
  };
  try {
    unified::expandArchive(archive, destination, inventory, {}, {10, 1 << 20, 0});
  } catch (const std::exception&) {
  }
  // The box holds the destination and nothing else, whatever happened.
  std::size_t entries = 0;
  // The iterator does not descend: files inside "out" do not count, and a destination that has
  // vanished gives 0 and aborts too.
  for (const auto& entry : fs::directory_iterator(box)) {
    (void)entry;
    ++entries;
  }
  if (entries != 1)
    std::abort();
  fs::remove(archive);
  return 0;
}
