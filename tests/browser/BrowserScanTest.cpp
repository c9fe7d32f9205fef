// The browser's folder scans and saved-location checks: what is listed and
// in which order, links never followed, batches while a large folder is
// walked, stale work dropped, and metadata read for wanted files only.
#include "browser/BrowserScan.h"

#include "tests/support/TempFolder.h"
#include "tests/support/TempoTagFixtures.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sorvane::prototype {
namespace {

juce::File asFile(const std::filesystem::path& path) {
  return juce::File(juce::String(path.string()));
}

// A slash marks directories, so one comparison covers order, names and kind.
std::vector<std::string> names(const std::vector<BrowserEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries)
    out.push_back(entry.name.toStdString() + (entry.isDirectory ? "/" : ""));
  return out;
}

// 480 mono frames at 48 kHz, or 10 ms, with an "acid" chunk carrying 128 BPM. The metadata test
// expects exactly these values, so change them together.
std::vector<std::uint8_t> smallWav() {
  std::vector<std::int32_t> values(480, 1000);
  return test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::wave)
      .chunk("fmt ", test::waveFormatBody(1, 1, 48000, 16))
      .chunk("acid", test::acidBody(128.0f))
      .chunk("data", test::pcmBytes(values, 16, false))
      .bytes();
}

class BrowserScanTest : public test::TempFolderTest {
protected:
  BrowserScanMailbox mailbox;
  // Raises the mailbox's generation and returns the new value, which makes the caller's request
  // the current one and outdates the numbers handed out before.
  std::uint64_t next() { return ++mailbox.generation; }
};

TEST_F(BrowserScanTest, ThisFolderListsSubfoldersFirstThenSampleFilesAndNoLinks) {
  std::filesystem::create_directories(temp / "Drums" / "inner");
  temp.write("Drums/inner/deep.wav", "x");
  // The upper-case extension checks that file types are matched without regard to case.
  temp.write("b.WAV", "x");
  temp.write("A.flac", "x");
  temp.write("notes.txt", "x");
  temp.write("elsewhere/hidden.wav", "x");
  // Both kinds of link point to things that would be listed if followed: a folder holding a sound
  // file, and a sound file itself.
  std::filesystem::create_directory_symlink(temp / "elsewhere", temp / "linked");
  std::filesystem::create_symlink(temp / "b.WAV", temp / "link.wav");

  // With false the subfolders are rows of their own and are not entered, so "inner" and deep.wav
  // are absent.
  const auto flat = scanFolders({asFile(temp.path())}, false, next(), mailbox);
  EXPECT_EQ(names(flat.entries), (std::vector<std::string>{"Drums/", "elsewhere/", "A.flac", "b.WAV"}));
  EXPECT_TRUE(flat.final);
  EXPECT_FALSE(flat.append);
  EXPECT_TRUE(flat.message.isEmpty());

  // With true the folders are walked instead of listed, so files alone remain. hidden.wav appears
  // once, through "elsewhere"; following "linked" would list it a second time.
  const auto deep = scanFolders({asFile(temp.path())}, true, next(), mailbox);
  EXPECT_EQ(names(deep.entries), (std::vector<std::string>{"A.flac", "b.WAV", "deep.wav", "hidden.wav"}));
  for (const auto& entry : deep.entries)
    EXPECT_FALSE(entry.file.getFullPathName().contains("linked")) << entry.file.getFullPathName();
}

// Names are bytes: one that is not well-formed UTF-8 (a stray byte, an
// overlong form, a surrogate) is neither listed nor walked into, while a
// well-formed accent is kept.
TEST_F(BrowserScanTest, EntriesWhoseNamesAreNotUtf8AreSkipped) {
  temp.write("bad\xff.wav", "x");
  // C0 AF is an overlong spelling of "/", which a lax decoder would turn into a path separator. In
  // the next name, ED A0 80 spells the surrogate U+D800.
  temp.write("slash\xc0\xaf.wav", "x");
  temp.write("half\xed\xa0\x80.wav", "x");
  temp.write("caf\xc3\xa9.wav", "x");
  // The file inside has a good name, so its absence from the deep scan shows that the folder was
  // not entered.
  temp.write("odd\xfe/inside.wav", "x");
  temp.write("fine/deep.wav", "x");

  const auto flat = scanFolders({asFile(temp.path())}, false, next(), mailbox);
  EXPECT_EQ(names(flat.entries), (std::vector<std::string>{"fine/", "caf\xc3\xa9.wav"}));
  // Six top-level entries are visited and two listed. The count covers skipped entries as well,
  // and skipping them leaves the message empty.
  EXPECT_EQ(flat.entriesVisited, 6u) << "skipped entries were still looked at";
  EXPECT_TRUE(flat.message.isEmpty());

  const auto deep = scanFolders({asFile(temp.path())}, true, next(), mailbox);
  EXPECT_EQ(names(deep.entries), (std::vector<std::string>{"caf\xc3\xa9.wav", "deep.wav"}));
}

TEST_F(BrowserScanTest, ARootThatIsALinkOrMissingSaysWhy) {
  std::filesystem::create_directories(temp / "real");
  std::filesystem::create_directory_symlink(temp / "real", temp / "link");
  // The link leads to a real folder, so the refusal is about the link itself. It has its own text,
  // different from that of a missing folder.
  EXPECT_EQ(scanFolders({asFile(temp / "link")}, false, next(), mailbox).message,
            "Symbolic-link folders are not browsed. Choose the original folder.");
  EXPECT_EQ(scanFolders({asFile(temp / "gone")}, false, next(), mailbox).message,
            "This folder is missing or is not a directory: gone");
  // With several roots the bad one is passed over without a word.
  const auto several = scanFolders({asFile(temp / "gone"), asFile(temp / "real")}, true, next(), mailbox);
  EXPECT_TRUE(several.message.isEmpty());
}

TEST_F(BrowserScanTest, AThousandFilesArriveInBatchesOf256AndAFinalOne) {
  // Counting from 1000 gives the numbers equal width, so order by text is also order by number and
  // the first and last names are known.
  for (int i = 0; i < 1000; ++i)
    temp.write("many/s" + std::to_string(1000 + i) + ".wav", "x");
  const auto generation = next();
  const auto last = scanFolders({asFile(temp / "many")}, false, generation, mailbox);
  // Nobody took the batches, so the three published ones were merged.
  ASSERT_NE(mailbox.pending, nullptr);
  // Three full batches of 256 make 768 entries in the mailbox. The other 232 are returned to the
  // caller, not published, so both parts are needed for the full 1,000.
  EXPECT_EQ(mailbox.pending->entries.size(), 768u);
  EXPECT_EQ(mailbox.pending->entriesVisited, 768u);
  EXPECT_FALSE(mailbox.pending->final);
  // The merged batch begins with the first one, which replaces the old listing, so append must
  // stay false. The returned rest continues that listing and has it set.
  EXPECT_FALSE(mailbox.pending->append);
  EXPECT_EQ(last.entries.size(), 232u);
  EXPECT_TRUE(last.append);
  EXPECT_EQ(last.entriesVisited, 1000u);

  // The job folds the last batch into the waiting one; sorted, it is whole.
  mailbox.pending.reset();
  BrowserScanRequest request;
  request.folder = asFile(temp / "many");
  request.generation = next();
  // The mailbox is a member of the fixture, so the shared pointer gets a deleter that does
  // nothing; the default one would delete an object that was not made with new.
  request.mailbox = std::shared_ptr<BrowserScanMailbox>(&mailbox, [](BrowserScanMailbox*) {});
  runBrowserScanJob(request);
  ASSERT_NE(mailbox.pending, nullptr);
  EXPECT_TRUE(mailbox.pending->final);
  EXPECT_FALSE(mailbox.pending->append);
  auto all = mailbox.pending->entries;
  ASSERT_EQ(all.size(), 1000u);
  // Batches arrive in the order the folder is walked, which the file system decides, so the
  // entries are sorted before the ends are checked.
  sortBrowserEntries(all);
  EXPECT_EQ(all.front().name, "s1000.wav");
  EXPECT_EQ(all.back().name, "s1999.wav");
}

TEST_F(BrowserScanTest, AStaleScanPublishesNothing) {
  // 600 files fill two batches of 256, so a scan that ignored its generation would have something
  // to publish on the way.
  for (int i = 0; i < 600; ++i)
    temp.write("many/s" + std::to_string(i) + ".wav", "x");
  const auto old = next();
  next(); // a newer request
  const auto result = scanFolders({asFile(temp / "many")}, false, old, mailbox);
  EXPECT_EQ(mailbox.pending, nullptr);
  EXPECT_TRUE(result.entries.empty());

  // The same stale number goes through the whole job, which must not deliver a final result
  // either.
  BrowserScanRequest request;
  request.folder = asFile(temp / "many");
  request.generation = old;
  request.mailbox = std::shared_ptr<BrowserScanMailbox>(&mailbox, [](BrowserScanMailbox*) {});
  runBrowserScanJob(request);
  EXPECT_EQ(mailbox.pending, nullptr);
}

TEST_F(BrowserScanTest, SavedLocationsShowWhyTheyAreUnavailable) {
  temp.write("kick.wav", "x");
  std::filesystem::create_directories(temp / "folder");
  std::filesystem::create_symlink(temp / "kick.wav", temp / "link.wav");
  // Locations and kinds are matched by position, so the two lists must keep the same order and
  // length.
  const std::vector<juce::File> locations{asFile(temp / "kick.wav"), asFile(temp / "folder"), asFile(temp / "deleted"),
                                          asFile(temp / "link.wav")};
  const std::vector<LocationKind> kinds{LocationKind::file, LocationKind::folder, LocationKind::folder,
                                        LocationKind::unknown};
  const auto favorites = classifyLocations(locations, true, next(), mailbox, kinds);
  ASSERT_EQ(favorites.entries.size(), 4u);
  EXPECT_TRUE(favorites.entries[0].available);
  EXPECT_TRUE(favorites.entries[1].available);
  EXPECT_TRUE(favorites.entries[1].isDirectory);
  EXPECT_FALSE(favorites.entries[2].available);
  EXPECT_EQ(favorites.entries[2].problem, "Missing or unreadable location");
  // Nothing on disk tells what a deleted path was; the remembered kind does, so the row still
  // counts as a folder.
  EXPECT_TRUE(favorites.entries[2].isDirectory);
  EXPECT_EQ(favorites.entries[3].problem, "Symbolic links are not opened");

  // With false a folder is no longer acceptable, so the same path that was available as a favorite
  // now has a problem.
  const auto recent = classifyLocations(locations, false, next(), mailbox, {});
  EXPECT_FALSE(recent.entries[1].available);
  EXPECT_EQ(recent.entries[1].problem, "Not a regular file");

  // All saved folders: the missing favourite folder stays visible.
  BrowserScanRequest request;
  request.scope = BrowserSearchScope::allSavedFolders;
  request.favorites = locations;
  request.favoriteKinds = kinds;
  request.generation = next();
  request.mailbox = std::shared_ptr<BrowserScanMailbox>(&mailbox, [](BrowserScanMailbox*) {});
  temp.write("folder/snare.wav", "x");
  runBrowserScanJob(request);
  ASSERT_NE(mailbox.pending, nullptr);
  // The saved folder is replaced by its contents, snare.wav, while the missing folder and the link
  // keep rows of their own. The saved file kick.wav does not appear in this folder search.
  EXPECT_EQ(names(mailbox.pending->entries), (std::vector<std::string>{"deleted/", "link.wav", "snare.wav"}));
  EXPECT_EQ(mailbox.pending->savedLocations.size(), 2u);
}

TEST_F(BrowserScanTest, TheFilterKeepsFoldersAndUnavailableRows) {
  // An entry counts as available exactly when no problem text is given.
  const auto entry = [&](const std::string& name, bool directory, const juce::String& problem = {}) {
    BrowserEntry e;
    e.file = asFile(temp / name);
    e.name = name;
    e.isDirectory = directory;
    e.available = problem.isEmpty();
    e.problem = problem;
    return e;
  };
  const BrowserEntry folder = entry("Loops", true);
  const BrowserEntry wav = entry("kick.wav", false);
  const BrowserEntry flac = entry("hat.flac", false);
  const BrowserEntry missing = entry("gone.aif", false, "Missing or unreadable location");
  // The expected values stand in the order folder, wav, flac, missing. Neither "Loops" nor
  // "gone.aif" contains one of the filter words, so those two show because of what they are, not
  // by a match.
  const struct {
    const char* filter;
    std::vector<bool> shown;
  } cases[] = {{"", {true, true, true, true}},
               {"WAV", {true, true, false, true}},
               {" kick", {true, false, false, true}},
               {"hat", {true, false, true, true}}};
  for (const auto& c : cases) {
    const std::vector<bool> shown{browserFilterShows(folder, c.filter), browserFilterShows(wav, c.filter),
                                  browserFilterShows(flac, c.filter), browserFilterShows(missing, c.filter)};
    EXPECT_EQ(shown, c.shown) << c.filter;
  }
}

TEST_F(BrowserScanTest, MetadataIsReadOnlyForWantedFilesOfTheCurrentGeneration) {
  const auto kick = temp.write("kick.wav", smallWav());
  const auto snare = temp.write("snare.wav", smallWav());
  const auto generation = next();
  // Both files are in the batch below but just this one is wanted, so a single result must come
  // back.
  mailbox.wantedFiles = {asFile(kick)};
  file_browser_metadata::readMetadataBatch(mailbox, generation, {asFile(kick), asFile(snare)});
  ASSERT_EQ(mailbox.metadataResults.size(), 1u);
  const auto& entry = mailbox.metadataResults[0];
  EXPECT_TRUE(entry.metadataDone);
  ASSERT_TRUE(entry.tempo.has_value());
  EXPECT_NEAR(*entry.tempo, 128.0, 1e-6);
  EXPECT_EQ(entry.frames, 480u);
  EXPECT_EQ(entry.sampleRate, 48000u);
  EXPECT_EQ(entry.channels, 1u);
  ASSERT_TRUE(entry.stamp.has_value());
  EXPECT_TRUE(mailbox.metadataBatchDone);

  mailbox.metadataResults.clear();
  mailbox.metadataBatchDone = false;
  // The batch below still carries the earlier number, so it is outdated before it starts. It must
  // also leave metadataBatchDone false, or the end of old work would pass for the end of the
  // current batch.
  next();
  file_browser_metadata::readMetadataBatch(mailbox, generation, {asFile(kick)});
  EXPECT_TRUE(mailbox.metadataResults.empty());
  EXPECT_FALSE(mailbox.metadataBatchDone);
}

} // namespace
} // namespace sorvane::prototype
