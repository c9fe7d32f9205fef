// The saved-locations file: a strict reader that leaves any file it cannot
// read exactly as it was, coalesced saves on the store's own thread, and the
// merge of what was changed while the file was still loading.
#include "browser/BrowserLibraryStore.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace sorvane::prototype {
namespace {

using namespace std::chrono_literals;

// The two arguments are pasted in as they are, so a caller passes elements already quoted and
// joined by commas, or an empty string for an empty array. Nothing checks them, which lets a test
// build a file that is broken in one chosen place.
std::string validText(const std::string& favorites, const std::string& recent) {
  return "{\"schemaVersion\": 2, \"favorites\": [" + favorites + "], \"recent\": [" + recent + "]}";
}

// The path is not escaped: a tab in it lands raw inside the JSON string, and the unreadable
// "/a\tb" case depends on that.
std::string favoriteText(const std::string& path, const std::string& kind = "folder") {
  return "{\"path\": \"" + path + "\", \"kind\": \"" + kind + "\"}";
}

// The bytes go into the string one for one, so line endings and a byte-order mark take part in
// later comparisons.
std::string readText(const std::filesystem::path& path) {
  const auto bytes = test::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

juce::File asFile(const std::filesystem::path& path) {
  return juce::File(juce::String(path.string()));
}

// Polls until the store has loaded and its latest save reported.
void settle(BrowserLibraryStore& store) {
  // Saves run on another thread, so the wait needs an end: a store that hangs fails its test after
  // ten seconds instead of stopping the whole run.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    store.pollStatus();
    // The text is searched for "Saving" with that capital, so "Could not save browser settings."
    // counts as settled and a failed save ends the wait at once.
    if (!store.isLoading() && !store.statusText().contains("Saving"))
      return;
    std::this_thread::sleep_for(1ms);
  }
  // This failure does not stop the calling test, whose own checks still run and show what state
  // the store was left in.
  ADD_FAILURE() << "the store did not settle: " << store.statusText();
}

class BrowserLibraryStoreTest : public test::TempFolderTest {
protected:
  // Only names the path; nothing is created. Tests that need the folder make it themselves, and
  // the missing-file test relies on its absence.
  std::filesystem::path settings() const { return temp / "Fenwold" / "browser-library-v1.json"; }
};

TEST_F(BrowserLibraryStoreTest, UnreadableFilesAreLeftByteIdenticalAfterLaterChanges) {
  // The two lists go one past the limits: 1,025 favorites where 1,024 are accepted, and 33 recent
  // paths where 32 are kept.
  std::string manyFavorites, manyRecent;
  for (int i = 0; i < 1025; ++i)
    manyFavorites += (i ? "," : "") + favoriteText("/f" + std::to_string(i));
  // The std::string around the comma is needed because both operands of + would otherwise be plain
  // character pointers, which cannot be added.
  for (int i = 0; i < 33; ++i)
    manyRecent += std::string(i ? "," : "") + "\"/r" + std::to_string(i) + "\"";
  // Each text should be refused as a whole, not repaired. Version 20 catches a reader that stops
  // after the digit 2, and 2.0 one that compares numbers instead of spelling. The surrogate cases
  // are a low half alone and a high half followed by "x". The last entry is an empty file, which
  // is not treated like a missing one.
  const std::string cases[] = {
      "{\"schemaVersion\": 1, \"favorites\": [], \"recent\": []}",
      "{\"schemaVersion\": 3, \"favorites\": [], \"recent\": []}",
      "{\"schemaVersion\": 2.0, \"favorites\": [], \"recent\": []}",
      "{\"schemaVersion\": 20, \"favorites\": [], \"recent\": []}",
      "{\"schemaVersion\": 2, \"favorites\": [], \"recent\": [], \"extra\": 1}",
      "{\"schemaVersion\": 2, \"favorites\": [], \"favorites\": []}",
      "{\"schemaVersion\": 2, \"favorites\": []}",
      validText(manyFavorites, ""),
      validText("", manyRecent),
      validText(favoriteText("relative/path"), ""),
      validText("", "\"relative\""),
      validText(favoriteText("/a", "dir"), ""),
      validText(favoriteText("/a\tb"), ""),
      "\xEF\xBB\xBF" + validText("", ""),
      validText("", "\"/a\\q\""),
      validText("", "\"/a\\udc00\""),
      validText("", "\"/a\\ud800x\""),
      validText("", "\"/a\"") + " x",
      validText(favoriteText("/a") + "", "") + "\n}",
      "",
  };
  for (const auto& text : cases) {
    // The trace is cut to 80 characters because the two limit cases would otherwise flood the
    // failure output.
    SCOPED_TRACE(text.substr(0, 80));
    std::filesystem::create_directories(settings().parent_path());
    temp.write("Fenwold/browser-library-v1.json", text);
    {
      // The store lives in its own block because its destructor also writes pending changes;
      // comparing the file after the block catches a late write too.
      BrowserLibraryStore store(asFile(settings()));
      settle(store);
      EXPECT_TRUE(store.needsAttention());
      EXPECT_EQ(store.statusText(), "Settings unreadable; file preserved. Changes stay in this session.");
      // Changes are still accepted and visible in memory, which gives the store something it could
      // wrongly save over the unreadable file.
      EXPECT_TRUE(store.toggleFavorite(juce::File("/kept/in/memory"), LocationKind::folder));
      EXPECT_TRUE(store.addRecent(juce::File("/kept/too.wav")));
      EXPECT_TRUE(store.isFavorite(juce::File("/kept/in/memory")));
      settle(store);
    }
    EXPECT_EQ(readText(settings()), text);
  }
}

TEST_F(BrowserLibraryStoreTest, ReadsAnyLayoutEscapesAndSkipsRepeatedPaths) {
  const std::string text = "\r\n\t{ \"recent\" :[ \"/b\\u00e9\\/c\", \"/b\u00e9/c\", \"/x\\ud83c\\udfb5\" ],"
                           "\"favorites\":[{\"kind\":\"file\",\"path\":\"/k.wav\"}," +
                           favoriteText("/Kicks") + "," + favoriteText("/kicks", "unknown") + "," +
                           favoriteText("/Kicks", "file") + "," + favoriteText("/../~root/Kicks") +
                           "], \"schemaVersion\":2 } \n";
  const auto library = parseBrowserLibraryText(text);
  // Five favorites go in and four come out: the second "/Kicks" is dropped although its kind
  // differs, and the first one's kind, folder, is kept. "/kicks" stays as a path of its own.
  ASSERT_EQ(library.favorites.size(), 4u); // paths are case-sensitive here
  // A ".." above the root stays at the root, never in another home folder.
  EXPECT_EQ(library.favorites[3].getFullPathName(), "/~root/Kicks");
  EXPECT_EQ(library.favorites[0].getFullPathName(), "/k.wav");
  EXPECT_EQ(library.favoriteKinds[0], LocationKind::file);
  EXPECT_EQ(library.favoriteKinds[1], LocationKind::folder);
  EXPECT_EQ(library.favoriteKinds[2], LocationKind::unknown);
  ASSERT_EQ(library.recent.size(), 2u);
  EXPECT_EQ(library.recent[0].getFullPathName(), juce::String::fromUTF8("/b\xC3\xA9/c"));
  EXPECT_EQ(library.recent[1].getFullPathName(), juce::String::fromUTF8("/x\xF0\x9F\x8E\xB5"));

  // What is written reads back the same.
  const auto again = parseBrowserLibraryText(serialiseBrowserLibrary(library));
  EXPECT_EQ(again.favorites, library.favorites);
  EXPECT_EQ(again.favoriteKinds, library.favoriteKinds);
  EXPECT_EQ(again.recent, library.recent);
}

// UTF-8 is written as it stands, so the largest library the reader accepts
// (1,024 favorites of 2,045 two-byte characters each) is written back whole.
TEST_F(BrowserLibraryStoreTest, ALibraryOfWideUtf8PathsRoundTrips) {
  std::string wide;
  // 2,045 two-byte characters are 4,090 bytes. With the five bytes of a prefix such as "/0007" a
  // path has 4,095, just within the limit of 4,096.
  for (int i = 0; i < 2045; ++i)
    wide += "\xC3\xA9";
  std::string favorites;
  for (int i = 0; i < 1024; ++i) {
    char number[8];
    // The number makes the paths differ; repeated paths would be skipped and the library would
    // shrink to one favorite.
    std::snprintf(number, sizeof number, "/%04d", i);
    const std::string path = number + wide;
    ASSERT_LE(path.size(), BrowserLibrary::maxPathBytes);
    favorites += (i > 0 ? "," : "") + favoriteText(path);
  }
  const std::string text = validText(favorites, "\"/" + wide + "\"");
  ASSERT_LE(text.size(), BrowserLibrary::maxFileBytes);
  const auto library = parseBrowserLibraryText(text);
  ASSERT_EQ(library.favorites.size(), 1024u);

  const std::string written = serialiseBrowserLibrary(library);
  EXPECT_EQ(written.find("\\u"), std::string::npos);
  const auto again = parseBrowserLibraryText(written);
  EXPECT_EQ(again.favorites, library.favorites);
  EXPECT_EQ(again.favoriteKinds, library.favoriteKinds);
  EXPECT_EQ(again.recent, library.recent);

  // The store saves it back, and a further recent location still fits.
  std::filesystem::create_directories(settings().parent_path());
  temp.write("Fenwold/browser-library-v1.json", text);
  {
    BrowserLibraryStore store(asFile(settings()));
    settle(store);
    EXPECT_FALSE(store.needsAttention());
    EXPECT_TRUE(store.addRecent(juce::File("/recent.wav")));
    // The added recent path forces a save of the whole library, so a size refusal would show in
    // the status here.
    settle(store);
    EXPECT_FALSE(store.needsAttention()) << store.statusText();
  }
  const auto saved = parseBrowserLibraryText(readText(settings()));
  EXPECT_EQ(saved.favorites, library.favorites);
  // The new path comes first, followed by the wide one from the file.
  ASSERT_EQ(saved.recent.size(), 2u);
  EXPECT_EQ(saved.recent[0].getFullPathName(), "/recent.wav");
}

TEST_F(BrowserLibraryStoreTest, MissingFileLoadsEmptyAndTheFirstChangeCreatesIt) {
  BrowserLibraryStore store(asFile(settings()));
  settle(store);
  // A missing file is a normal first start, unlike an empty or unreadable one, so no attention is
  // asked for.
  EXPECT_FALSE(store.needsAttention());
  EXPECT_TRUE(store.favorites().empty());
  // The test has not made the parent folder, so the save has to create that as well as the file.
  EXPECT_TRUE(store.toggleFavorite(juce::File("/samples"), LocationKind::folder));
  settle(store);
  const auto written = parseBrowserLibraryText(readText(settings()));
  ASSERT_EQ(written.favorites.size(), 1u);
  EXPECT_EQ(written.favoriteKinds[0], LocationKind::folder);
  // The written layout is fixed too: CRLF line breaks, and the version ahead of the lists.
  EXPECT_TRUE(readText(settings()).find("\r\n") != std::string::npos);
  EXPECT_LT(readText(settings()).find("schemaVersion"), readText(settings()).find("favorites"));
}

TEST_F(BrowserLibraryStoreTest, ChangesDuringLoadingMergeWithTheLoadedFile) {
  std::filesystem::create_directories(settings().parent_path());
  temp.write("Fenwold/browser-library-v1.json", validText(favoriteText("/fav"), "\"/old1\", \"/new\", \"/old2\""));
  {
    BrowserLibraryStore store(asFile(settings()));
    // Nothing polls the store between its construction and settle, and these checks expect it to
    // stay in the loading state through the calls that follow.
    ASSERT_TRUE(store.isLoading());
    EXPECT_EQ(store.statusText(), "Loading browser settings...");
    // A toggle adds or removes depending on the present list, which is not known until the file is
    // in. It is refused, and the reason is put in front of the loading text.
    EXPECT_FALSE(store.toggleFavorite(juce::File("/other"), LocationKind::folder));
    EXPECT_EQ(store.statusText(), "Wait for favorites to finish loading. Loading browser settings...");
    EXPECT_FALSE(store.setFavoriteKind(juce::File("/fav"), LocationKind::file));
    // Recent paths can be taken during loading because they merge simply: "/new" goes first, then
    // the file's paths in their order without their own "/new", giving three entries and not four.
    EXPECT_TRUE(store.addRecent(juce::File("/new")));
    settle(store);
    ASSERT_EQ(store.recent().size(), 3u);
    EXPECT_EQ(store.recent()[0].getFullPathName(), "/new");
    EXPECT_EQ(store.recent()[1].getFullPathName(), "/old1");
    EXPECT_EQ(store.recent()[2].getFullPathName(), "/old2");
    EXPECT_TRUE(store.isFavorite(juce::File("/fav")));
  }
  // Read after the store is gone, so the merged list must have reached the file and not just
  // memory.
  EXPECT_EQ(parseBrowserLibraryText(readText(settings())).recent.size(), 3u);

  BrowserLibraryStore cleared(asFile(settings()));
  // Called before the first poll, while the file still holds three recent paths. The clear must
  // win over what loading brings in, and the favorite from the file must survive it.
  cleared.clearRecent();
  settle(cleared);
  EXPECT_TRUE(cleared.recent().empty());
  EXPECT_EQ(cleared.favorites().size(), 1u);
}

TEST_F(BrowserLibraryStoreTest, LimitsRefuseTheExtraFavoriteAndDropTheOldestRecent) {
  // An empty juce::File gives a store that has nothing to load, so changes are accepted at once
  // and no settle is needed.
  BrowserLibraryStore store{juce::File()};
  EXPECT_FALSE(store.isLoading());
  for (int i = 0; i < 1024; ++i)
    ASSERT_TRUE(store.toggleFavorite(juce::File("/f" + juce::String(i)), LocationKind::file));
  EXPECT_FALSE(store.toggleFavorite(juce::File("/one-too-many"), LocationKind::file));
  EXPECT_EQ(store.statusText(), "Favorites are full. Remove one before adding another.");
  EXPECT_TRUE(store.needsAttention());
  // "/f7" is already a favorite, so the toggle removes it: 1,024 becomes 1,023, and the message
  // about the full list goes away.
  EXPECT_TRUE(store.toggleFavorite(juce::File("/f7"), LocationKind::file)); // removal always works
  EXPECT_EQ(store.favorites().size(), 1023u);
  EXPECT_EQ(store.statusText(), "");

  // The slash and 4,096 letters make 4,097 bytes, one over the limit.
  const juce::File tooLong("/" + juce::String::repeatedString("a", 4096));
  EXPECT_FALSE(store.toggleFavorite(tooLong, LocationKind::file));
  EXPECT_EQ(store.statusText(), "Choose an absolute path no longer than 4096 UTF-8 bytes.");
  EXPECT_FALSE(store.addRecent(tooLong));

  // "/r0" to "/r32" are 33 paths for 32 places, so "/r0" falls out and "/r1" becomes the oldest.
  for (int i = 0; i < 33; ++i)
    ASSERT_TRUE(store.addRecent(juce::File("/r" + juce::String(i))));
  ASSERT_EQ(store.recent().size(), 32u);
  EXPECT_EQ(store.recent().front().getFullPathName(), "/r32");
  EXPECT_EQ(store.recent().back().getFullPathName(), "/r1");
  // Adding the path that is already in front changes nothing, so the call returns false and the
  // revision stays. "/r5" is further back, so adding it counts as a change, yet the list does not
  // grow.
  const auto revision = store.revision();
  EXPECT_FALSE(store.addRecent(juce::File("/r32")));
  EXPECT_EQ(store.revision(), revision);
  EXPECT_TRUE(store.addRecent(juce::File("/r5")));
  EXPECT_EQ(store.recent().size(), 32u);
}

TEST_F(BrowserLibraryStoreTest, ManyChangesWriteFewerTimesAndTheDestructorWritesTheLast) {
  {
    BrowserLibraryStore store(asFile(settings()));
    settle(store);
    for (int i = 0; i < 200; ++i)
      store.addRecent(juce::File("/r" + juce::String(i)));
    // Requests are counted per change, whether or not each leads to a write of its own.
    EXPECT_EQ(store.savesRequested(), 200u);
    // The last change goes out with the destructor, not a poll.
  }
  const auto written = parseBrowserLibraryText(readText(settings()));
  ASSERT_EQ(written.recent.size(), 32u);
  EXPECT_EQ(written.recent.front().getFullPathName(), "/r199");
}

TEST_F(BrowserLibraryStoreTest, SavesCoalesceToFewerWritesThanChanges) {
  BrowserLibraryStore store(asFile(settings()));
  settle(store);
  for (int i = 0; i < 500; ++i)
    store.addRecent(juce::File("/r" + juce::String(i)));
  settle(store);
  // The bounds are loose on purpose of timing: how many changes share one write depends on how
  // fast the store's thread runs. The final content does not, so the newest path is checked
  // exactly.
  EXPECT_GE(store.savesWritten(), 1u);
  EXPECT_LT(store.savesWritten(), 500u);
  const auto written = parseBrowserLibraryText(readText(settings()));
  EXPECT_EQ(written.recent.front().getFullPathName(), "/r499");
}

TEST_F(BrowserLibraryStoreTest, AFailedSaveKeepsTheOldFileAndSaysSo) {
  // Makes a folder at the very path where the settings file belongs.
  std::filesystem::create_directories(settings());
  BrowserLibraryStore store(asFile(settings()));
  settle(store);
  EXPECT_TRUE(store.needsAttention()); // a folder is no settings file
  const auto target = temp / "ro" / "browser-library-v1.json";
  std::filesystem::create_directories(target.parent_path());
  BrowserLibraryStore blocked(asFile(target));
  settle(blocked);
  // The file does not exist yet, so saving must create something in this folder, which is
  // impossible without write permission.
  std::filesystem::permissions(target.parent_path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  blocked.addRecent(juce::File("/a"));
  settle(blocked);
  // Restored before the checks, so that the retry below can write and the folder can be cleaned up
  // even if a check fails.
  std::filesystem::permissions(target.parent_path(), std::filesystem::perms::owner_all);
  // Root ignores permission bits, so under root the save succeeds and there is no failure to look
  // for.
  if (::geteuid() != 0) {
    EXPECT_EQ(blocked.statusText(), "Could not save browser settings. Another change will retry.");
    EXPECT_TRUE(blocked.needsAttention());
  }
  // The failed change is still in memory, so this one change writes both "/a" and "/b" and clears
  // the warning.
  blocked.addRecent(juce::File("/b"));
  settle(blocked);
  EXPECT_FALSE(blocked.needsAttention());
  EXPECT_EQ(parseBrowserLibraryText(readText(target)).recent.size(), 2u);
}

TEST_F(BrowserLibraryStoreTest, AFileBehindALinkIsNotReadOrReplaced) {
  const auto real = temp.write("real.json", validText(favoriteText("/fav"), ""));
  std::filesystem::create_directories(settings().parent_path());
  std::filesystem::create_symlink(real, settings());
  {
    BrowserLibraryStore store(asFile(settings()));
    settle(store);
    // The linked file is valid and holds a favorite, so an empty list shows that the link was not
    // followed.
    EXPECT_TRUE(store.favorites().empty());
    EXPECT_TRUE(store.needsAttention());
    // Leaves a change for the destructor to deal with. Writing through the link would alter the
    // real file, and renaming a new file into place would turn the link into a regular one; the
    // checks below cover both.
    store.addRecent(juce::File("/x"));
  }
  EXPECT_TRUE(std::filesystem::is_symlink(settings()));
  EXPECT_EQ(readText(real), validText(favoriteText("/fav"), ""));
}

} // namespace
} // namespace sorvane::prototype
