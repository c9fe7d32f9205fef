/*
 * Tests the life of a staging folder: its generated name, its removal when the owning object goes
 * out of scope, and the removal function on its own. The name check and the generator are tested
 * against each other, so leftovers can be recognised by name and kind. The removal tests look at
 * what stays on disk as well as at the return value.
 */
#include "platform/StagingFolder.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace sorvane::platform {
namespace {

namespace fs = std::filesystem;

class StagingFolderTest : public test::TempFolderTest {};

TEST(StagingFolderName, IsTheKindAndThirtyTwoFreshLowercaseHexDigits) {
  const std::string name = stagingFolderName("collect");
  ASSERT_EQ(name.size(), std::string(".sorvane-collect-").size() + 32);
  EXPECT_TRUE(name.starts_with(".sorvane-collect-"));
  EXPECT_TRUE(isStagingFolderName(name, "collect"));
  // The digits are drawn anew for each call, so two names of the same kind differ.
  EXPECT_NE(stagingFolderName("collect"), name);

  const std::string digits(32, 'a');
  struct Case {
    std::string name;
    bool staging;
  };
  // Some wrong names have the full 48 characters, such as the one with X for the last dash or the
  // one without the leading dot and with 33 digits, so a check of the length alone would let them
  // pass.
  const Case cases[] = {
      {".sorvane-demucs-" + digits, true},
      {".sorvane-demucs-0123456789abcdef0123456789abcdef", true},
      {".sorvane-demucs-" + std::string(32, 'A'), false},
      {".sorvane-demucs-" + std::string(31, 'a'), false},
      {".sorvane-demucs-" + digits + "a", false},
      {".sorvane-demucs-" + digits + ".owner", false},
      {".sorvane-demucs-" + std::string(31, 'a') + "g", false},
      {".sorvane-collect-" + digits, false},
      {".sorvane-demucsX" + digits, false},
      {"sorvane-demucs-" + digits + "a", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isStagingFolderName(c.name, "demucs"), c.staging) << c.name;
}

TEST_F(StagingFolderTest, GoesWithEverythingInItUnlessKept) {
  fs::path gone;
  {
    const StagingFolder staging(temp.path(), "export", "exists");
    gone = staging.path();
    EXPECT_EQ(gone.parent_path(), temp.path());
    EXPECT_TRUE(isStagingFolderName(gone.filename().string(), "export"));
    ASSERT_TRUE(fs::is_directory(gone));
    EXPECT_TRUE(fs::is_empty(gone));
    // A nested file makes the removal recursive; removing just an empty folder would fail here.
    temp.write(gone.filename().string() + "/deeper/sound.wav", "audio");
  }
  // symlink_status does not follow links, so even a dangling link left at the path would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));

  fs::path kept;
  {
    StagingFolder staging(temp.path(), "export", "exists");
    kept = staging.path();
    staging.keep();
  }
  EXPECT_TRUE(fs::is_directory(kept));

  // A folder published under its final name meanwhile is not followed there.
  {
    const StagingFolder staging(temp.path(), "collect", "exists");
    fs::rename(staging.path(), temp / "Published");
  }
  EXPECT_TRUE(fs::is_directory(temp / "Published"));

  // A missing parent folder is an error; it is not created on the way.
  EXPECT_THROW(StagingFolder(temp / "missing", "export", "exists"), fs::filesystem_error);
}

TEST_F(StagingFolderTest, RemovalFollowsNoLinkAndTakesTheCallersRule) {
  // Nothing to remove counts as success, while a plain file or a link is refused and left in
  // place.
  EXPECT_TRUE(removeStagingFolder(temp / "nothing"));

  const auto file = temp.write("file", "x");
  EXPECT_FALSE(removeStagingFolder(file));
  EXPECT_TRUE(fs::exists(file));

  const auto target = temp.write("target/keep.txt", "x").parent_path();
  fs::create_directory_symlink(target, temp / "link");
  EXPECT_FALSE(removeStagingFolder(temp / "link"));
  EXPECT_TRUE(fs::exists(target / "keep.txt"));

  const auto folder = temp.write("staging/inner/file", "x").parent_path().parent_path();
  fs::path asked;
  const auto refuse = [&](const fs::path& path) {
    asked = path;
    return false;
  };
  // The rule is asked with the folder's path before anything is deleted, and false leaves the
  // whole tree untouched.
  EXPECT_FALSE(removeStagingFolder(folder, refuse));
  EXPECT_EQ(asked, folder);
  EXPECT_TRUE(fs::exists(folder / "inner/file"));
  EXPECT_TRUE(removeStagingFolder(folder, [](const fs::path&) { return true; }));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
}

} // namespace
} // namespace sorvane::platform
