/*
 * Runs revealInFileManager against a fake xdg-open whose script prints what it receives, then
 * compares the printed lines. The tests cover the argument handed over, the environment passed on
 * and the result when no program can start. Two of them change this process's own environment and
 * put it back afterwards.
 */
#include "platform/Reveal.h"
#include "tests/support/FakeXdgOpen.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace sorvane::platform {
namespace {

using test::FakeXdgOpen;

TEST(Reveal, HandsTheFolderToXdgOpenAsOneArgumentWithoutAShell) {
  test::TempFolder temp;
  const FakeXdgOpen xdgOpen(temp.path(), "for a in \"$@\"; do printf '%s\\n' \"$a\"; done");

  // Through a shell, the two substitutions would create files, and the spaces would split the name
  // into several printed lines.
  const auto folder = temp.path() / "Kits $(touch pwned) `touch pwned2` \"q\"";
  std::filesystem::create_directories(folder);
  const auto file = folder / "kit.sorvane";
  std::ofstream(file) << "x";
  EXPECT_TRUE(revealInFileManager(file));
  EXPECT_EQ(xdgOpen.lines(), std::vector<std::string>{folder.string()});
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned2"));
}

TEST(Reveal, TheFileManagerGetsNoLoaderVariables) {
  test::TempFolder temp;
  const FakeXdgOpen xdgOpen(temp.path(), "env");
  ::setenv("LD_SORVANE_REVEAL_TEST", "x", 1);
  ::setenv("GLIBC_TUNABLES", "glibc.malloc.perturb=0", 1);
  ::setenv("SORVANE_REVEAL_TEST", "kept", 1);
  EXPECT_TRUE(revealInFileManager(temp.path()));
  const auto environment = xdgOpen.lines();
  ::unsetenv("LD_SORVANE_REVEAL_TEST");
  ::unsetenv("GLIBC_TUNABLES");
  ::unsetenv("SORVANE_REVEAL_TEST");
  // The surviving variable shows that the environment is filtered, not emptied.
  EXPECT_THAT(environment, testing::Contains("SORVANE_REVEAL_TEST=kept"));
  for (const auto& entry : environment)
    EXPECT_FALSE(entry.starts_with("LD_") || entry.starts_with("GLIBC_TUNABLES=")) << entry;
}

TEST(Reveal, ReportsAProgramThatCannotStart) {
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  const std::string oldPath = std::getenv("PATH");
  test::TempFolder empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  EXPECT_FALSE(revealInFileManager(empty.path()));
  ::setenv("PATH", oldPath.c_str(), 1);
}

} // namespace
} // namespace sorvane::platform
