/*
 * Checks that an archive is expanded only when it agrees with its inventory, that an archive file
 * is compared with its descriptor, and how a component's file list becomes an inventory. The
 * fixture writes zip bytes built in memory to a temporary folder and hands out fresh destinations.
 * Failures are compared as text, where an empty string means success. Most refusals start from a
 * matching archive and inventory and alter one of them, so that the expected reason is the one
 * that applies.
 */
#include "release/updater/ArchiveExpansion.h"

#include "release/DependencyStore.h"
#include "release/LifecycleStorage.h"
#include "tests/release/ReleaseFixtures.h"
#include "tests/release/updater/ZipFixture.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace unified = sorvane::update::unified;
using sorvane::test::failureOf;
using sorvane::test::makeZip;
using sorvane::test::TempFolderTest;
using sorvane::test::ZipEntry;
using sorvane::test::zipTree;

namespace {

class Expansion : public TempFolderTest {
protected:
  // One counter numbers both archives and destinations, so no name is used twice within a test.
  fs::path writeArchive(const std::string& bytes) {
    const auto path = temp / ("archive-" + std::to_string(++count) + ".zip");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path emptyDestination() {
    const auto path = temp / ("out-" + std::to_string(++count));
    sorvane::update::lifecycle::createDirectories(path);
    return path;
  }

  // Returns the failure text, or an empty string when the expansion succeeded. The empty braces
  // pass no cancellation callback.
  std::string expand(const std::vector<ZipEntry>& entries, const std::vector<unified::InventoryEntry>& inventory,
                     const fs::path& destination) {
    const auto archive = writeArchive(makeZip(entries));
    return failureOf(
        [&] { unified::expandArchive(archive, destination, inventory, {}, unified::releaseInventoryLimits); });
  }

  int count = 0;
};

} // namespace

TEST_F(Expansion, ExpandsExactlyTheInventoryWithModesFromIt) {
  auto tree = zipTree({{"bin/tool", "tool bytes"}, {"lib/data.txt", "data"}, {"empty.txt", ""}}, {"bin"});
  // "lib" has no entry of its own: its file's parent creates it.
  tree.inventory.push_back({"lib", true, 0, "", false});
  // The added folder stands at the end of the list; sorting puts "lib" ahead of "lib/data.txt" and
  // restores the order by path.
  std::sort(tree.inventory.begin(), tree.inventory.end(), [](auto& a, auto& b) { return a.path < b.path; });
  // Only the inventory is changed here, not the zip entries, so the modes checked below must
  // follow from this flag: 0700 for the tool and 0600 for the data file.
  for (auto& entry : tree.inventory)
    entry.executable = entry.path == "bin/tool";
  const auto destination = emptyDestination();
  EXPECT_EQ(expand(tree.entries, tree.inventory, destination), "");
  EXPECT_EQ(sorvane::test::readFile(destination / "bin/tool").size(), 10u);
  struct stat status {};
  // A fatal check, because status would hold nothing useful after a failed stat.
  ASSERT_EQ(::stat((destination / "bin/tool").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((destination / "lib/data.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // A file without bytes must still be created, although there is no content to write for it.
  EXPECT_TRUE(fs::is_regular_file(destination / "empty.txt"));
}

TEST_F(Expansion, RefusesUnsafeAndMismatchedArchives) {
  const auto base = zipTree({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::vector<unified::InventoryEntry> inventory;
    std::string reason;
  };
  // Works on a copy and appends, so base stays intact for the other cases and the bad entry comes
  // after two good ones.
  auto with = [&](std::vector<ZipEntry> extra) {
    auto entries = base.entries;
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  auto changed = base.entries;
  // The length stays at five bytes, so a size comparison cannot notice the change and the digest
  // has to.
  changed[0].bytes = "alphA";
  auto emptyFile = base;
  // The inventory lists an empty file that the archive lacks. Its absence changes no byte total,
  // unlike that of "b.txt" in the "missing file" case, and it has its own message.
  emptyFile.inventory.push_back({"c.txt", false, 0, sorvane::dependencies::sha256Hex(""), false});
  auto asDirectory = base.inventory;
  // Index 1 is "b.txt"; the archive holds it as a file while the inventory now calls it a folder.
  asDirectory[1] = {"b.txt", true, 0, "", false};
  const std::vector<Case> cases = {
      {"parent step", with({{"../escape.txt", "x", ZipEntry::Type::file, ""}}), base.inventory,
       "unsafe or duplicate archive path"},
      {"absolute name", with({{"/tmp/escape.txt", "x", ZipEntry::Type::file, ""}}), base.inventory,
       "unsafe or duplicate archive path"},
      {"duplicate name", with({{"a.txt", "alpha", ZipEntry::Type::file, ""}}), base.inventory,
       "unsafe or duplicate archive path"},
      {"symbolic link", with({{"link", "", ZipEntry::Type::symlink, "/etc/passwd"}}), base.inventory,
       "unsafe archive entry"},
      {"unlisted entry", with({{"c.txt", "charlie", ZipEntry::Type::file, ""}}), base.inventory,
       "additional archive entry"},
      {"changed byte", changed, base.inventory, "extracted archive digest mismatch"},
      {"missing file", {base.entries[0]}, base.inventory, "incomplete archive inventory"},
      {"missing empty file", base.entries, emptyFile.inventory, "missing archive file"},
      {"file listed as folder", base.entries, asDirectory, "archive metadata mismatch"},
  };
  for (const auto& c : cases) {
    // Each case needs its own folder: a refused archive may have left files behind, and a
    // destination that is not empty is refused for that reason alone.
    const auto destination = emptyDestination();
    EXPECT_EQ(expand(c.entries, c.inventory, destination), "Unified release: " + c.reason) << c.name;
  }
  // Destinations lie directly under temp, so "../escape.txt" would have landed here if the path
  // had been followed.
  EXPECT_FALSE(fs::exists(temp / "escape.txt"));
  EXPECT_FALSE(fs::exists("/tmp/escape.txt"));
}

TEST_F(Expansion, NeedsAnEmptyFolderAndStopsWhenCancelled) {
  const auto tree = zipTree({{"a.txt", "alpha"}});
  const auto archive = writeArchive(makeZip(tree.entries));
  const auto used = emptyDestination();
  // A single unrelated file is enough to make the folder unusable; the archive itself is in order.
  std::ofstream(used / "old") << "x";
  EXPECT_EQ(
      failureOf([&] { unified::expandArchive(archive, used, tree.inventory, {}, unified::releaseInventoryLimits); }),
      "Unified release: extraction destination must be empty");
  // The callback answers false twice and true from the third poll on. The cancellation thus
  // arrives once the work has begun, and the expansion must keep polling to notice it.
  int polls = 0;
  EXPECT_EQ(failureOf([&] {
              unified::expandArchive(
                  archive, emptyDestination(), tree.inventory, [&] { return ++polls > 2; },
                  unified::releaseInventoryLimits);
            }),
            "Unified release: operation cancelled");
}

TEST_F(Expansion, ArchiveFileMustMatchItsSignedSizeAndDigest) {
  const std::string bytes = makeZip(zipTree({{"a.txt", "alpha"}}).entries);
  const auto path = writeArchive(bytes);
  // Size and digest are taken from the very bytes written to the file, so this descriptor matches
  // and each later copy differs in one field.
  const unified::ArchiveDescriptor right{"https://example.test/a.zip", sorvane::dependencies::sha256Hex(bytes),
                                         bytes.size()};
  EXPECT_EQ(failureOf([&] { unified::verifyArchiveFile(path, right, {}); }), "");
  auto shorter = right;
  // The file is now one byte shorter than described. The digest is still right, so the size alone
  // must cause the refusal.
  shorter.size += 1;
  EXPECT_EQ(failureOf([&] { unified::verifyArchiveFile(path, shorter, {}); }),
            "Unified release: archive size mismatch");
  auto otherDigest = right;
  // A well-formed digest of 64 hex digits that belongs to other content, so it fails by comparison
  // and not by its form.
  otherDigest.sha256 = std::string(64, 'a');
  EXPECT_EQ(failureOf([&] { unified::verifyArchiveFile(path, otherDigest, {}); }),
            "Unified release: archive digest mismatch");
  // The link leads to the matching archive. Its content would pass, so the refusal concerns the
  // link itself.
  fs::create_symlink(path, temp / "link.zip");
  EXPECT_NE(failureOf([&] { unified::verifyArchiveFile(temp / "link.zip", right, {}); }), "");
}

TEST_F(Expansion, DependencyInventoryImpliesFoldersAndRefusesCollisions) {
  auto component = sorvane::test::makeComponent("runtime", {{"lib/one.so", "1"}, {"lib/sub/two.so", "2"}});
  // The component declares files only. Their parent folders are added, each once even though "lib"
  // is a parent of both files, and the result is in path order.
  const auto inventory = unified::dependencyInventory(component);
  std::vector<std::string> paths;
  // The slash marks folders, so one list of strings checks path, kind and order together.
  for (const auto& entry : inventory)
    paths.push_back(entry.path + (entry.directory ? "/" : ""));
  EXPECT_EQ(paths, (std::vector<std::string>{"lib/", "lib/one.so", "lib/sub/", "lib/sub/two.so"}));

  // Declared in these orders the two collide differently.
  auto collision = component;
  // "lib" is taken as a file first; "lib/two.so" then needs a folder of the same name, which is
  // the collision.
  collision.files = {{"lib", std::string(64, 'a'), 4, false}, {"lib/two.so", std::string(64, 'b'), 1, false}};
  EXPECT_EQ(failureOf([&] { unified::dependencyInventory(collision); }),
            "Unified release: dependency file/directory collision");
  auto duplicate = component;
  // In reverse order "lib/two.so" has already implied the folder "lib", so the file "lib" meets an
  // existing entry and counts as a duplicate. Both orders are refused, with different texts.
  duplicate.files = {collision.files[1], collision.files[0]};
  EXPECT_EQ(failureOf([&] { unified::dependencyInventory(duplicate); }), "Unified release: duplicate dependency entry");
}
