/*
 * Checks the helpers for private files: folder creation with mode 0700, the judgement of an
 * entry's owner and write bits, and shared or exclusive locks on a file. Failures of folder
 * creation go to a function supplied by the caller, while locks report theirs as a result.
 * openNoFollow supplies the descriptors that the locks use.
 */
#include "platform/PrivateFiles.h"
#include "platform/ByteLock.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace sorvane::platform {
namespace {

namespace fs = std::filesystem;
using sorvane::test::TempFolderTest;

using PrivateFilesTest = TempFolderTest;

// Looks at a link itself, not its target, and keeps the set-id and sticky bits, so an unexpected
// one would fail the comparison with 0700.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

TEST_F(PrivateFilesTest, FoldersAreMadePrivateWhateverTheUmaskAndReportedOutermostFirst) {
  const auto old = ::umask(0);
  const auto refuse = [](const fs::path& folder, int error) {
    throw std::runtime_error(folder.filename().string() + " " + std::to_string(error));
  };
  const auto made = makePrivateDirectories(temp / "a/b/c", refuse);
  ::umask(old);
  EXPECT_EQ(made, (std::vector<fs::path>{temp / "a", temp / "a/b", temp / "a/b/c"}));
  for (const auto& folder : made)
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  // Folders that already exist are not reported, so the returned list names only what this call
  // made.
  EXPECT_TRUE(makePrivateDirectories(temp / "a/b/c", refuse).empty());

  // A file where a folder must go reaches the caller's failure.
  std::ofstream(temp / "file") << "x";
  try {
    makePrivateDirectories(temp / "file/inner", refuse);
    ADD_FAILURE() << "a folder was made below a file";
  } catch (const std::runtime_error& error) {
    // The parent is a regular file, so making "inner" fails with ENOTDIR; the callback receives
    // that folder and the error number.
    EXPECT_EQ(std::string(error.what()), "inner " + std::to_string(ENOTDIR));
  }
}

TEST_F(PrivateFilesTest, TrustNeedsTheOwnerAndNoWriteBitsForOthers) {
  // The status is filled in by hand, so foreign owners can be tried without files that really
  // belong to them.
  struct stat status {};
  status.st_uid = ::geteuid();
  status.st_mode = S_IFREG | 0700;
  EXPECT_EQ(entryTrust(status, OwnerRule::currentUser), EntryTrust::trusted);
  // One write bit is enough: 0620 gives it to the group, 0602 to everyone else, 0777 to both.
  for (const mode_t mode : {0620u, 0602u, 0777u}) {
    status.st_mode = S_IFREG | mode;
    EXPECT_EQ(entryTrust(status, OwnerRule::currentUser), EntryTrust::writableByOthers) << mode;
  }
  status.st_mode = S_IFDIR | 0755;
  status.st_uid = ::geteuid() + 1;
  EXPECT_EQ(entryTrust(status, OwnerRule::currentUser), EntryTrust::unexpectedOwner);
  EXPECT_EQ(entryTrust(status, OwnerRule::currentUserOrRoot), EntryTrust::unexpectedOwner);
  status.st_uid = 0;
  EXPECT_EQ(entryTrust(status, OwnerRule::currentUserOrRoot), EntryTrust::trusted);
  // Under root the current user is uid 0 itself, so the expected answer depends on who runs the
  // tests.
  EXPECT_EQ(entryTrust(status, OwnerRule::currentUser),
            ::geteuid() == 0 ? EntryTrust::trusted : EntryTrust::unexpectedOwner);
}

TEST_F(PrivateFilesTest, ByteLocksShareOrExcludeAndAnEmptyFileFails) {
  const fs::path file = temp / "lock";
  std::ofstream(file) << "";
  // Every lock gets a descriptor from its own open. Classic POSIX record locks do not conflict
  // within one process, so the busy result below needs locks that belong to the open file.
  const auto open = [&] { return openNoFollow(file, O_RDWR); };
  {
    const ByteLock first(open(), false, true);
    const ByteLock second(open(), false, false);
    EXPECT_TRUE(first.isHeld());
    EXPECT_TRUE(second.isHeld());
    // Both shared locks are held by this same thread, so a request that waited for them would
    // never return; it has to give up at once.
    const ByteLock exclusive(open(), true, false);
    EXPECT_FALSE(exclusive.isHeld());
    EXPECT_EQ(exclusive.result(), LockResult::busy);
  }
  EXPECT_TRUE(ByteLock(open(), true, false).isHeld());
  // The empty descriptor causes this failure, not the empty file, which was locked without trouble
  // just above.
  EXPECT_EQ(ByteLock(UniqueFd(), true, true).result(), LockResult::failed);
  fs::create_symlink(file, temp / "link");
  EXPECT_FALSE(openNoFollow(temp / "link", O_RDWR));
}

} // namespace
} // namespace sorvane::platform
