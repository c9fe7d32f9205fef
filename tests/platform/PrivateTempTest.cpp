/*
 * Checks the temporary folder that each process gets below the cache home, the files made in it,
 * and the cleanup of folders left by ended processes. privateTempFolder makes the folder again
 * when it is gone but throws when a link has taken its place, and PrivateTempFile then throws as
 * well. Free space for a folder is checked at the end.
 */
#include "platform/PrivateTemp.h"
#include "platform/FreeSpace.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::platform {
namespace {

std::uint32_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PrivateTemp, FolderIsPrivateAndBelowTheCacheHome) {
  const auto folder = privateTempFolder();
  const char* cache = std::getenv("XDG_CACHE_HOME");
  ASSERT_NE(cache, nullptr);
  // The folder path has its links resolved, so the cache home must be resolved before comparing.
  // realpath allocates the result, which is freed once copied.
  char* real = ::realpath(cache, nullptr);
  ASSERT_NE(real, nullptr);
  const std::filesystem::path base(real);
  std::free(real);
  const auto ticks = processStartTicks(::getpid());
  ASSERT_TRUE(ticks.has_value());
  // The name is pid, dash, start ticks, for instance 4242-98765. Pids are reused, so the start
  // time is needed to tell this process from an earlier one.
  EXPECT_EQ(folder, base / "Sorvane" / "tmp" / (std::to_string(::getpid()) + "-" + std::to_string(*ticks)));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder.parent_path()), 0700u);
  // Removed behind our back, it comes back on the next use.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(privateTempFolder(), folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(PrivateTemp, RefusesAFolderReplacedByALink) {
  const auto folder = privateTempFolder();
  test::TempFolder elsewhere;
  std::filesystem::remove_all(folder);
  // The link leads to a real directory, so a check that followed it would find nothing wrong.
  std::filesystem::create_directory_symlink(elsewhere.path(), folder);
  EXPECT_THROW(privateTempFolder(), std::system_error);
  EXPECT_THROW(PrivateTempFile(".x"), std::system_error);
  // The folder's path is the same for the whole process, so a link left here would make the later
  // tests throw.
  std::filesystem::remove(folder);
}

TEST(PrivateTemp, FileIsExclusiveOwnerOnlyAndGoesWithItsObject) {
  std::filesystem::path kept;
  {
    PrivateTempFile file(".sorvane-pcm");
    kept = file.path();
    EXPECT_EQ(kept.parent_path(), privateTempFolder());
    const auto name = kept.filename().string();
    EXPECT_EQ(name.substr(0, 5), "temp_");
    // 5 for "temp_", 16 for the part that sets names apart and 12 for ".sorvane-pcm", 33 in all.
    EXPECT_EQ(name.size(), 5u + 16u + 12u);
    EXPECT_EQ(modeOf(kept), 0600u);
    ASSERT_TRUE(file.writeAll("abc", 3));
    EXPECT_EQ(std::filesystem::file_size(kept), 3u);
    PrivateTempFile other(".sorvane-pcm");
    EXPECT_NE(other.path(), kept);
    PrivateTempFile moved(std::move(other));
    // The file must survive the move, which hands its removal over to the new object.
    EXPECT_TRUE(std::filesystem::exists(moved.path()));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(PrivateTemp, StaleFoldersOfEndedProcessesAreRemoved) {
  const auto own = privateTempFolder();
  const auto tmp = own.parent_path();
  // A pid that cannot exist, and this process with other start ticks.
  std::filesystem::create_directory(tmp / "2147483646-5");
  std::filesystem::create_directory(tmp / (std::to_string(::getpid()) + "-1"));
  std::filesystem::create_directory(tmp / "not-a-process-folder");
  // Counts the impossible pid and this pid with start ticks of 1. The folder whose name does not
  // have the pid and ticks form is left alone, as is the one in use.
  EXPECT_EQ(removeStaleTempFolders(), 2u);
  EXPECT_TRUE(std::filesystem::is_directory(own));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "not-a-process-folder"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "2147483646-5"));
}

TEST(PrivateTemp, StartTicksOfMissingProcessIsUnknown) {
  EXPECT_FALSE(processStartTicks(2147483646).has_value());
  // value_or(0) turns an unknown start time into a failure of this check.
  EXPECT_GT(processStartTicks(::getpid()).value_or(0), 0u);
}

TEST(FreeSpace, KnownForAFolderUnknownForAMissingPath) {
  test::TempFolder folder;
  const auto free = freeBytes(folder.path());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(freeBytes(folder / "missing" / "deeper").has_value());
}

} // namespace
} // namespace sorvane::platform
