/*
 * Saves one seed's raw bytes as a binary file, replacing a file already there under the same name.
 */
#include "tests/support/FuzzSeeds.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace sorvane::test {

void writeFuzzSeed(const std::string& fuzzer, const std::string& name, std::span<const std::uint8_t> bytes) {
  const char* root = std::getenv("SORVANE_FUZZ_SEEDS");
  if (root == nullptr || *root == '\0')
    return;
  std::filesystem::path folder = std::filesystem::path(root) / fuzzer;
  // With an error code the call doesn't throw; if no folder results, the stream stays unopened and
  // writes nothing.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace sorvane::test
