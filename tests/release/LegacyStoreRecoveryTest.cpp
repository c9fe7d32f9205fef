/*
 * Checks the recovery of an old release folder that belongs to the administrator instead of the
 * user. An empty one is moved aside under a new name and recreated, provided the profile shows no
 * trace of an installation; other cases either return false or fail with an exact message. The
 * fixture supplies an empty folder, and the tests then change its owner, content, type or
 * surroundings. Most steps need root, because only root can hand a folder to another user.
 */
#include "release/installer/LegacyStoreRecovery.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;
using sorvane::installer::recoverEmptyLegacyStore;
using sorvane::test::failureOf;
namespace detail = sorvane::installer::installer_detail;

namespace {

// The tests run as root, whose folders would be the user's own: another
// uid stands for the user, so that root's folders are the administrator's.
constexpr uid_t user = 4242;

class LegacyStoreRecovery : public sorvane::test::TempFolderTest {
protected:
  LegacyStoreRecovery() {
    fs::create_directories(legacy);
    // Without root the override stays empty and the real uid counts, so the folder made above is
    // the user's own.
    detail::setCurrentUserForTests(::geteuid() == 0 ? std::optional<uid_t>(user) : std::nullopt);
  }
  // The override is not part of the fixture and outlives it; left set, it would make later tests
  // in this process run as uid 4242.
  ~LegacyStoreRecovery() override { detail::setCurrentUserForTests(std::nullopt); }

  // Root-owned, as an older setup left it; skipped where the test cannot
  // hand a folder to root.
  bool ownedByAdministrators(const fs::path& path) const { return ::chown(path.c_str(), 0, 0) == 0; }
  std::vector<fs::path> besideLegacy() const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(legacy.parent_path()))
      names.push_back(entry.path().filename());
    return names;
  }

  const fs::path profile = temp.path();
  const fs::path legacy = profile / "Sorvane/Updates/releases-v1";
};

} // namespace

TEST_F(LegacyStoreRecovery, AnEmptyAdministratorFolderIsMovedAsideAndRecreated) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to hand a folder to root";
  ASSERT_TRUE(ownedByAdministrators(legacy));
  EXPECT_TRUE(recoverEmptyLegacyStore(profile));
  const auto names = besideLegacy();
  ASSERT_EQ(names.size(), 2u);
  // Directory order is not specified, so the moved folder may be listed first or second.
  const fs::path moved = names[0] == "releases-v1" ? names[1] : names[0];
  // 27 is the length of the releases-v1.failed-install- prefix, and 32 hexadecimal digits follow
  // it, 59 characters in all.
  EXPECT_EQ(moved.string().size(), 27u + 32u);
  EXPECT_TRUE(moved.string().starts_with("releases-v1.failed-install-"));
  EXPECT_EQ(moved.string().find_first_not_of("0123456789abcdef", 27), std::string::npos);
  EXPECT_TRUE(fs::is_empty(legacy.parent_path() / moved));
  struct stat status {};
  ASSERT_EQ(::stat(legacy.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_uid, ::geteuid());
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(LegacyStoreRecovery, NothingToDoOrNothingTouched) {
  // The user's own folder: nothing to do.
  detail::setCurrentUserForTests(std::nullopt);
  EXPECT_FALSE(recoverEmptyLegacyStore(profile));
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to hand folders to other users";
  detail::setCurrentUserForTests(user);
  fs::remove(legacy);
  EXPECT_FALSE(recoverEmptyLegacyStore(profile));
  EXPECT_EQ(besideLegacy().size(), 0u);

  fs::create_directories(legacy);
  ASSERT_EQ(::chown(legacy.c_str(), 777, 777), 0);
  EXPECT_EQ(failureOf([&] { recoverEmptyLegacyStore(profile); }), "Legacy runtime recovery refuses unknown ownership.");

  ASSERT_TRUE(ownedByAdministrators(legacy));
  std::ofstream(legacy / "left") << "data";
  EXPECT_EQ(failureOf([&] { recoverEmptyLegacyStore(profile); }),
            "Legacy runtime directory is not empty; its data was preserved.");
  // Emptied again so that only the markers stand in the way below.
  fs::remove(legacy / "left");

  const fs::path markers[] = {profile / "Sorvane/Installer/installed.json", profile / "Sorvane/Dependencies/v1",
                              profile / "Programs/Sorvane", profile / "Programs/Common/VST3/Sorvane.vst3",
                              profile / "Programs/Common/VST3/Sorvane Private.vst3"};
  for (const auto& marker : markers) {
    // Each marker is made as a folder, even installed.json, so its mere presence refuses recovery.
    // The remove at the end takes away only the last path part, which is enough to have one marker
    // at a time.
    fs::create_directories(marker);
    EXPECT_EQ(failureOf([&] { recoverEmptyLegacyStore(profile); }),
              "Existing installation requires manual recovery; its files were preserved.")
        << marker;
    fs::remove(marker);
  }
  // After all these refusals only the original folder is left, so none of them moved it aside
  // first.
  EXPECT_EQ(besideLegacy(), std::vector<fs::path>{"releases-v1"});

  fs::remove(legacy);
  fs::create_directories(profile / "elsewhere");
  fs::create_symlink(profile / "elsewhere", legacy);
  EXPECT_EQ(failureOf([&] { recoverEmptyLegacyStore(profile); }),
            "Legacy runtime recovery refuses links and non-directory paths.");
  fs::remove(legacy);
  std::ofstream(legacy) << "a file";
  EXPECT_EQ(failureOf([&] { recoverEmptyLegacyStore(profile); }),
            "Legacy runtime recovery refuses links and non-directory paths.");

  EXPECT_EQ(failureOf([&] { recoverEmptyLegacyStore("relative"); }),
            "Legacy runtime recovery requires a normalized profile path.");
  // Refused for its dot-dot part, although the path is absolute.
  EXPECT_EQ(failureOf([&] { recoverEmptyLegacyStore(profile / "a/.."); }),
            "Legacy runtime recovery requires a normalized profile path.");
}
