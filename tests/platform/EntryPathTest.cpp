/*
 * Checks that entryPath strips trailing slashes and "/." parts, so that a later lstat looks at the
 * link and not at its target.
 */
#include "platform/EntryPath.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

namespace sorvane::platform {
namespace {

namespace fs = std::filesystem;
using sorvane::test::TempFolderTest;

using EntryPathTest = TempFolderTest;

TEST_F(EntryPathTest, EveryWayOfWritingALinkIsSeenAsTheLinkItself) {
  fs::create_directory(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  const std::string link = (temp / "link").string();
  for (const std::string& form : {link, link + "/", link + "//", link + "/.", link + "/./", link + "/././/"}) {
    struct stat status {};
    // With a trailing slash or "/." the system resolves a final link even for lstat, so the
    // unstripped forms would report a directory here.
    ASSERT_EQ(::lstat(entryPath(form).c_str(), &status), 0) << form;
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << form;
    EXPECT_EQ(entryPath(form), link) << form;
  }
  // Only what makes the look follow a final link goes.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},       {"/.", "/"},      {"//", "/"},   {".", "."}, {"..", ".."},
      {"a/..", "a/.."}, {"a/.b", "a/.b"}, {"a./", "a."}, {"", ""},
  };
  // A dot goes only as a whole last component: "a/.b" stays and "a./" loses just its slash. "a/.."
  // must stay because it names another entry than "a".
  for (const auto& [form, expected] : cases)
    EXPECT_EQ(entryPath(form), fs::path(expected)) << form;
}

} // namespace
} // namespace sorvane::platform
