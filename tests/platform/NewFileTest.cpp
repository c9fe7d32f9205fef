/*
 * Checks that NewFile creates a file for its owner only, keeps buffered and direct writes in
 * order, and refuses any name already taken. A last test pins the data and home folders to the
 * test environment.
 */
#include "platform/NewFile.h"

#include "platform/Folders.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace sorvane::platform {
namespace {

namespace fs = std::filesystem;
using sorvane::test::readFile;
using sorvane::test::TempFolderTest;

using NewFileTest = TempFolderTest;

TEST_F(NewFileTest, WritesThroughItsBufferAndSetsTheModeWhateverTheUmask) {
  // With a umask of 0 nothing is masked out, so the 0600 below must come from NewFile itself. The
  // umask belongs to the whole process and is put back afterwards.
  const auto old = ::umask(0);
  const auto path = temp / "new.bin";
  {
    // With a buffer of four, "ab" is held back, must go out before the six bytes that bypass the
    // buffer, and "i" is still waiting when finish() is called.
    NewFile file(path, 4);
    file.write("ab", 2);
    file.write("cdefgh", 6); // larger than the buffer: written straight through
    file.write("i", 1);
    file.finish();
  }
  ::umask(old);
  EXPECT_EQ(readFile(path), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(NewFileTest, NeverOpensAnExistingFileOrALink) {
  const auto existing = temp.write("existing.bin", "keep");
  fs::create_symlink(temp / "nowhere", temp / "dangling");
  fs::create_symlink(existing, temp / "link");
  for (const auto& name : {"existing.bin", "dangling", "link"}) {
    SCOPED_TRACE(name);
    try {
      NewFile file(temp / name);
      ADD_FAILURE() << "opened";
    } catch (const std::system_error& error) {
      // A dangling link counts as existing too. An ordinary create would follow it and make
      // "nowhere", which the last check rules out.
      EXPECT_EQ(error.code(), std::errc::file_exists);
    }
  }
  EXPECT_EQ(readFile(existing), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(fs::exists(temp / "nowhere"));
}

TEST(Folders, DataIsTheSorvaneFolderOfTheResolvedXdgDataHome) {
  const auto expected = fs::canonical(test::testRoot() / "data") / "Sorvane";
  EXPECT_EQ(folders::data(), expected);
  EXPECT_EQ(folders::home(), test::testRoot() / "home");
}

} // namespace
} // namespace sorvane::platform
