/*
 * Checks the life of a staging folder and of the owner file beside it, from creation to removal.
 * Creating one claims its owner file, and the end of the returned object's scope removes both,
 * unless the folder holds something unexpected. Creation also sweeps abandoned folders in the same
 * parent, so the tests plant leftovers first and then create another folder to set the sweep off.
 * A forked process plays the worker that dies, because its claim has to belong to a process other
 * than the test's.
 */
#include "stems/staging/TemporaryStemDirectory.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvane::stems {
namespace {

namespace fs = std::filesystem;
using sorvane::test::TempFolderTest;

class TemporaryStemDirectoryTest : public TempFolderTest {};

TEST_F(TemporaryStemDirectoryTest, CreatesAClaimedEmptyFolderAndRemovesBoth) {
  // Declared outside the inner scope, because the paths are checked after the object that removes
  // them is gone.
  fs::path folder;
  fs::path owner;
  {
    auto dir = createTemporaryStemDirectory(temp / "parent/deeper", false);
    folder = dir.path;
    owner = folder.string() + ".owner";
    const auto name = folder.filename().string();
    // 16 characters of prefix and 32 that tell one folder from another.
    ASSERT_EQ(name.size(), 16u + 32u);
    EXPECT_EQ(name.rfind(".sorvane-demucs-", 0), 0u);
    EXPECT_TRUE(fs::is_empty(folder));
    const auto bytes = sorvane::test::readFile(owner);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), stagingIdentityText(name));
    // Another process's claim on the owner file fails while we hold it.
    EXPECT_FALSE(ExclusiveOwnerFile(owner, false).valid());
    // Creating a second folder sweeps the shared parent too. The first one is still claimed and
    // must survive, as the files written into it next require.
    auto second = createTemporaryStemDirectory(temp / "parent/deeper", false);
    EXPECT_NE(second.path, folder);
    for (const char* file : {"vocals.wav", "schedule.jsonl"})
      std::ofstream(folder / file) << "x";
    // A scratch folder holding just canonical.wav is among the contents that removal accepts
    // unforced.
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
                  // The name bass.wav is an expected one; it is the second link to the same file,
                  // outside the folder, that must stop the removal.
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
    // The scope's end tries the removal again through the destructor, and must give up in the same
    // way.
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(folder.string() + ".owner"));
    // Forced removal takes anything.
    TemporaryStemDirectory record;
    // This record carries only the path and no claim on the owner file, so force alone decides.
    record.path = folder;
    EXPECT_TRUE(removeTemporaryStemDirectory(record, true));
    // Cleared so that the record's own end finds no folder left to remove.
    record.path.clear();
    EXPECT_FALSE(fs::exists(folder));
  }
}

// A worker that died leaves its folder and owner file; the next staging
// folder made in the same parent sweeps them, but never a live worker's.
TEST_F(TemporaryStemDirectoryTest, AbandonedFoldersAreSweptOnceTheirWorkerIsGone) {
  const fs::path parent = temp / "stems";
  // Over ready the child sends its folder's name; over release the parent tells it when to die.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t worker = ::fork();
  ASSERT_GE(worker, 0);
  if (worker == 0) {
    auto dir = createTemporaryStemDirectory(parent, false);
    std::ofstream(dir.path / "vocals.wav") << "x";
    const std::string name = dir.path.filename().string();
    (void)!::write(ready[1], name.data(), name.size());
    char byte;
    (void)!::read(release[0], &byte, 1);
    ::_exit(0); // dies without tidying up
  }
  char name[64] = {};
  // The name is 16 + 32 = 48 characters. The zeroed buffer of 64 keeps it terminated.
  ASSERT_EQ(::read(ready[0], name, 48), 48);
  const fs::path abandoned = parent / name;
  const fs::path abandonedOwner = abandoned.string() + ".owner";

  // A stranger's owner file of the right name but other text, and a plain
  // folder of the staging shape without an owner file.
  const std::string strangerName = ".sorvane-demucs-" + std::string(32, 'a');
  fs::create_directory(parent / strangerName);
  std::ofstream(parent / (strangerName + ".owner")) << "someone else\n";
  fs::create_directory(parent / (".sorvane-demucs-" + std::string(32, 'b')));

  { auto whileAlive = createTemporaryStemDirectory(parent, false); }
  EXPECT_TRUE(fs::exists(abandoned / "vocals.wav"));
  EXPECT_TRUE(fs::exists(abandonedOwner));

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  // The sweep may only be tried once the worker has really ended, since until then its claim can
  // still stand.
  ASSERT_EQ(::waitpid(worker, &status, 0), worker);
  { auto afterDeath = createTemporaryStemDirectory(parent, false); }
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_FALSE(fs::exists(abandonedOwner));
  // The right name alone is not enough to be swept: a foreign text in the owner file, or no owner
  // file at all, keeps a folder.
  EXPECT_TRUE(fs::exists(parent / strangerName));
  EXPECT_TRUE(fs::exists(parent / (".sorvane-demucs-" + std::string(32, 'b'))));
  for (int fd : {ready[0], ready[1], release[0], release[1]})
    ::close(fd);
}

} // namespace
} // namespace sorvane::stems
