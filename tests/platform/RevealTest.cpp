#include "platform/Reveal.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace sorvane::platform {
namespace {

// A stand-in xdg-open first on PATH that writes its arguments to a file.
TEST(Reveal, HandsTheFolderToXdgOpenAsOneArgumentWithoutAShell) {
  test::TempFolder temp;
  const auto bin = temp.path() / "bin";
  std::filesystem::create_directories(bin);
  const auto log = temp.path() / "argv.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string oldPath = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

  const auto folder = temp.path() / "Kits $(touch pwned) `touch pwned2` \"q\"";
  std::filesystem::create_directories(folder);
  const auto file = folder / "kit.sorvane";
  std::ofstream(file) << "x";
  EXPECT_TRUE(revealInFileManager(file));
  for (int i = 0; i < 200 && !std::filesystem::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::setenv("PATH", oldPath.c_str(), 1);

  std::ifstream in(log);
  std::string line;
  std::vector<std::string> arguments;
  while (std::getline(in, line))
    arguments.push_back(line);
  EXPECT_EQ(arguments, std::vector<std::string>{folder.string()});
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned2"));
}

TEST(Reveal, ReportsAProgramThatCannotStart) {
  const std::string oldPath = std::getenv("PATH");
  test::TempFolder empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  EXPECT_FALSE(revealInFileManager(empty.path()));
  ::setenv("PATH", oldPath.c_str(), 1);
}

} // namespace
} // namespace sorvane::platform
