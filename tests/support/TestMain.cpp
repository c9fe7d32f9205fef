/*
 * Runs the tests inside a private folder tree. main creates the root and points the environment at
 * it before GoogleTest starts, then deletes it after the last test. The path lives in one static
 * object that main fills and testRoot() exposes read-only, so testRoot() is empty until main has
 * run its first step.
 */
#include "tests/support/BusyThreads.h"
#include "tests/support/TestEnvironment.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace sorvane::test {
namespace {

std::filesystem::path makeRoot() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  std::string pattern = (base / "sorvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;
}

// A function-local static is built on first use, so even a static initialiser in another source
// file can call testRoot().
std::filesystem::path& rootStorage() {
  static std::filesystem::path root;
  return root;
}

void isolateEnvironment(const std::filesystem::path& root) {
  const std::pair<const char*, const char*> folders[] = {{"HOME", "home"},
                                                         {"XDG_CONFIG_HOME", "config"},
                                                         {"XDG_DATA_HOME", "data"},
                                                         {"XDG_CACHE_HOME", "cache"},
                                                         {"XDG_RUNTIME_DIR", "runtime"}};
  for (const auto& [variable, name] : folders) {
    auto folder = root / name;
    std::filesystem::create_directories(folder);
    // Replaces the mode instead of adding to it, leaving access to the owner alone, as
    // XDG_RUNTIME_DIR requires.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ::setenv(variable, folder.c_str(), 1);
  }
}

} // namespace

const std::filesystem::path& testRoot() {
  return rootStorage();
}

} // namespace sorvane::test

int main(int argc, char** argv) {
  using namespace sorvane::test;
  rootStorage() = makeRoot();
  isolateEnvironment(rootStorage());
  testing::InitGoogleMock(&argc, argv);
  // SORVANE_TEST_BUSY_THREADS=<n> keeps every core busy with n threads each
  // for the whole run, so that the tests that wait on the program, the
  // display or JACK can be run on a loaded machine at will.
  std::optional<BusyThreads> busy;
  // The list_tests flag is only set once InitGoogleMock has parsed the arguments; a mere listing
  // starts no load.
  if (const char* perCore = std::getenv("SORVANE_TEST_BUSY_THREADS");
      perCore != nullptr && std::atoi(perCore) > 0 && !GTEST_FLAG_GET(list_tests))
    busy.emplace(static_cast<unsigned>(std::atoi(perCore)));
  int result = RUN_ALL_TESTS();
  // Ends the load before the folder tree is removed.
  busy.reset();
  std::error_code ignored;
  std::filesystem::remove_all(rootStorage(), ignored);
  return result;
}
