#include "stems/staging/TemporaryStemDirectory.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace sorvane::stems {
namespace {

namespace fs = std::filesystem;
using sorvane::test::TempFolderTest;

class TemporaryStemDirectoryTest : public TempFolderTest {};

TEST_F(TemporaryStemDirectoryTest, CreatesAClaimedEmptyFolderAndRemovesBoth) {
  fs::path folder;
  fs::path owner;
  {
    auto dir = createTemporaryStemDirectory(temp / "parent/deeper", false);
    folder = dir.path;
    owner = folder.string() + ".owner";
    const auto name = folder.filename().string();
    ASSERT_EQ(name.size(), 16u + 32u);
    EXPECT_EQ(name.rfind(".sorvane-demucs-", 0), 0u);
    EXPECT_TRUE(fs::is_empty(folder));
    const auto bytes = sorvane::test::readFile(owner);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), stagingIdentityText(name));
    // Another process's claim on the owner file fails while we hold it.
    EXPECT_FALSE(ExclusiveOwnerFile(owner, false).valid());
    auto second = createTemporaryStemDirectory(temp / "parent/deeper", false);
    EXPECT_NE(second.path, folder);
    for (const char* file : {"vocals.wav", "schedule.jsonl"})
      std::ofstream(folder / file) << "x";
    fs::create_directory(folder / ".canonical-12-3");
    std::ofstream(folder / ".canonical-12-3/canonical.wav") << "x";
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(owner));
}

TEST_F(TemporaryStemDirectoryTest, UnexpectedEntriesKeepTheFolderAndItsOwnerFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  for (const auto& c : {
           Case{"other file", [](const fs::path& f) { std::ofstream(f / "notes.txt") << "x"; }},
           Case{"hard link",
                [](const fs::path& f) {
                  std::ofstream(f / "bass.wav") << "x";
                  fs::create_hard_link(f / "bass.wav", f.parent_path() / "outside");
                }},
           Case{"link", [](const fs::path& f) { fs::create_symlink("/etc/passwd", f / "drums.wav"); }},
           Case{"folder", [](const fs::path& f) { fs::create_directory(f / "sub"); }},
           Case{"scratch with more",
                [](const fs::path& f) {
                  fs::create_directory(f / ".canonical-1-2");
                  std::ofstream(f / ".canonical-1-2/other.wav") << "x";
                }},
       }) {
    SCOPED_TRACE(c.name);
    fs::path folder;
    {
      auto dir = createTemporaryStemDirectory(temp.path(), false);
      folder = dir.path;
      c.plant(folder);
      EXPECT_FALSE(removeTemporaryStemDirectory(dir, false));
      EXPECT_TRUE(fs::exists(folder));
    }
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(folder.string() + ".owner"));
    // Forced removal takes anything.
    TemporaryStemDirectory record;
    record.path = folder;
    EXPECT_TRUE(removeTemporaryStemDirectory(record, true));
    record.path.clear();
    EXPECT_FALSE(fs::exists(folder));
  }
}

} // namespace
} // namespace sorvane::stems
