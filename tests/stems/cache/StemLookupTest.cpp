/*
 * Tests when separated stems may be reused for a source. A length and format rule is checked first
 * on plain numbers; then stems on disk go through verify(), which gives a pending receipt,
 * commit(), which records it, and findCurrent(), which finds the stems again from the records.
 * Several lookup tests commit a good stem folder, then change one thing on disk and expect no
 * result, so a refusal can be put down to that change. The StemLookup fixture sets up the source
 * and the processing text that the receipts are filed under.
 */
#include "decoding/ImportPhaseScope.h"
#include "stems/cache/SamplerStemCache.h"
#include "stems/cache/StemDependencyManifest.h"
#include "stems/cache/StemIdentity.h"
#include "tests/stems/cache/StemCacheFixture.h"
#include "tests/support/FifoWatchdog.h"
#include "tests/support/TempFolder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace sorvane {
namespace {

using test::fileOf;

TEST(StemAudioMatch, CanonicalAndCroppedLengths) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::uint64_t frames;
    std::uint32_t stemRate;
    std::uint16_t channels;
    std::uint64_t stemFrames;
    bool cropped;
    bool matches;
  };
  // Uncropped stems need one exact length: 48000 frames at 48 kHz become 48000 x 147 / 160 =
  // 44100. Cropped stems of a 44.1 kHz source may be two frames off, so 4998 and 5002 fit 5000
  // while 4997 and 5003 do not. In the long case single-precision floats are 8 apart, so the
  // expected length is 91875000 and not 91875002. The same 7999 Hz pair is refused uncropped and
  // accepted cropped.
  const Case cases[]{
      {"48 kHz, one second", 48000, 48000, 44100, 2, 44100, false, true},
      {"48 kHz, one frame more", 48000, 48000, 44100, 2, 44101, false, false},
      // 147 x n / 160 is 91875002.76; its nearest float is 91875000.
      {"48 kHz, long: the float step", 48000, 100000003, 44100, 2, 91875000, false, true},
      {"48 kHz, long: the exact quotient", 48000, 100000003, 44100, 2, 91875002, false, false},
      {"44.1 kHz, the source's length", 44100, 5000, 44100, 2, 5000, false, true},
      {"44.1 kHz, one frame", 44100, 1, 44100, 2, 1, false, false},
      {"7999 Hz", 7999, 7999, 44100, 2, 44100, false, false},
      {"192001 Hz", 192001, 192001, 44100, 2, 44100, false, false},
      {"7999 Hz, cropped", 7999, 7999, 44100, 2, 44100, true, true},
      {"beyond 2^32 frames", 44100, 4294967296ull, 44100, 2, 4294967296ull, false, false},
      {"cropped, two frames short", 44100, 5000, 44100, 2, 4998, true, true},
      {"cropped, two frames long", 44100, 5000, 44100, 2, 5002, true, true},
      {"cropped, three frames short", 44100, 5000, 44100, 2, 4997, true, false},
      {"cropped, three frames long", 44100, 5000, 44100, 2, 5003, true, false},
      {"cropped 48 kHz within a frame at each rate", 48000, 48000, 44100, 2, 44101, true, true},
      {"cropped 48 kHz beyond", 48000, 48000, 44100, 2, 44103, true, false},
      {"a 48 kHz stem", 48000, 48000, 48000, 2, 48000, false, false},
      {"a mono stem", 44100, 5000, 44100, 1, 5000, false, false},
      {"an empty stem", 44100, 5000, 44100, 2, 0, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stemAudioMatchesSource(c.rate, c.frames, c.stemRate, c.channels, c.stemFrames, c.cropped), c.matches)
        << c.name;
}

class StemLookup : public test::TempFolderTest {
protected:
  void SetUp() override {
    root = fileOf(temp / "renders");
    // 4800 frames at 48 kHz are 0.1 s, which is 4410 frames at 44.1 kHz, the default length of
    // stemFolder().
    test::writeWav(temp / "source.wav", 48000, 2, 4800);
    source.emplace(test::sourceOf(temp / "source.wav"));
    sourceText = samplerSourceIdentity(source->source);
    // findCurrent() is not handed this text, so receipts have to be committed under the identity
    // in force for the process, or the lookup would not find them.
    processing = juce::String(stems::currentStemProcessingIdentity(stems::DemucsPreset::normal));
  }

  juce::File stemFolder(std::uint64_t frames = 4410) { return test::makeStemFolder(root, frames); }

  juce::File root;
  std::optional<prototype::LoadedSample> source;
  juce::String sourceText;
  juce::String processing;
  const std::atomic<bool> noCancel{false};
};

TEST_F(StemLookup, VerifyRefusesStemsThatDoNotFit) {
  // An untouched folder passes first, which shows that the cases below fail through what spoil()
  // changes.
  const juce::File good = stemFolder();
  EXPECT_TRUE(SamplerStemCache::verify(*source, test::stemFilesOf(good), root, noCancel, nullptr, {},
                                       stems::DemucsPreset::normal, processing, false));
  struct Case {
    const char* name;
    std::function<void(const fs::path& stems)> spoil;
  };
  // Each case rewrites one stem and leaves the other three as they were; for the bass one extra
  // frame, 4411 against 4410, is enough.
  const Case cases[]{
      {"a 48 kHz stem", [](const fs::path& s) { test::writeWav(s / "drums.wav", 48000, 2, 4410); }},
      {"a longer bass stem", [](const fs::path& s) { test::writeWav(s / "bass.wav", 44100, 2, 4411); }},
      {"a mono stem", [](const fs::path& s) { test::writeWav(s / "other.wav", 44100, 1, 4410); }},
  };
  for (const auto& c : cases) {
    const juce::File folder = stemFolder();
    c.spoil(fs::path(folder.getChildFile("stems").getFullPathName().toStdString()));
    try {
      SamplerStemCache::verify(*source, test::stemFilesOf(folder), root, noCancel, nullptr, {},
                               stems::DemucsPreset::normal, processing, false);
      ADD_FAILURE() << c.name;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "The stem engine returned an unexpected duration or audio format.") << c.name;
    }
  }
  // The replaced stem has the right rate, channels and length, so its place outside the stem
  // folder is what gets it refused.
  SamplerStemFiles outside = test::stemFilesOf(good);
  outside.files[2] = fileOf(temp / "elsewhere.wav");
  test::writeWav(temp / "elsewhere.wav", 44100, 2, 4410);
  EXPECT_THROW(SamplerStemCache::verify(*source, outside, root, noCancel, nullptr, {}, stems::DemucsPreset::normal,
                                        processing, false),
               std::runtime_error);
}

TEST_F(StemLookup, FindCurrentReturnsVerifiedStemsAndRefusesChangedOnes) {
  const juce::File folder = stemFolder();
  ASSERT_TRUE(test::verifiedReceipt(*source, root, folder, processing).commit(noCancel));
  SamplerStemPreviews previews;
  std::optional<SamplerStemCache::PendingReceipt> pending;
  auto found = SamplerStemCache::findCurrent(*source, root, noCancel, &previews, stems::DemucsPreset::normal, &pending);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->lease);
  EXPECT_EQ(found->files[3].getFileName(), "other.wav");
  ASSERT_TRUE(previews[3]);
  EXPECT_EQ(previews[3]->frames(), 4410u);
  // Found through the current record: nothing left to record.
  EXPECT_FALSE(pending);
  // The extended preset has no stems of its own.
  EXPECT_FALSE(SamplerStemCache::findCurrent(*source, root, noCancel, nullptr, stems::DemucsPreset::extended, nullptr));

  // Other audio of the same length fails its identity.
  test::writeWav(fs::path(found->files[1].getFullPathName().toStdString()), 44100, 2, 4410, 9);
  // The rewritten stem still has 17684 bytes but its samples come from seed 9 instead of 1, so its
  // length cannot give it away. The reset drops the first result and its lease before the next
  // lookup.
  found.reset();
  EXPECT_FALSE(SamplerStemCache::findCurrent(*source, root, noCancel, nullptr, stems::DemucsPreset::normal, nullptr));
}

TEST_F(StemLookup, StemsFoundThroughACacheReceiptComeWithAPendingReceipt) {
  const juce::File folder = stemFolder();
  ASSERT_TRUE(test::verifiedReceipt(*source, root, folder, processing).commit(noCancel));
  // Without the current record the lookup has to go through the cache receipt, and committing the
  // receipt it hands back writes the current record again.
  ASSERT_TRUE(currentStemsFile(root, sourceText).deleteFile());
  std::optional<SamplerStemCache::PendingReceipt> pending;
  ASSERT_TRUE(SamplerStemCache::findCurrent(*source, root, noCancel, nullptr, stems::DemucsPreset::normal, &pending));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->source, sourceText);
  EXPECT_TRUE(pending->commit(noCancel));
  EXPECT_TRUE(currentStemsFile(root, sourceText).existsAsFile());
}

TEST_F(StemLookup, FindCurrentNeverThrows) {
  const juce::File folder = stemFolder();
  ASSERT_TRUE(test::verifiedReceipt(*source, root, folder, processing).commit(noCancel));
  // A cancel flag already set gives an empty result, not an exception.
  const std::atomic<bool> cancelled{true};
  EXPECT_FALSE(SamplerStemCache::findCurrent(*source, root, cancelled, nullptr, stems::DemucsPreset::normal, nullptr));
  // A stem that no longer decodes.
  ASSERT_TRUE(folder.getChildFile("stems").getChildFile("bass.wav").replaceWithText("not audio"));
  EXPECT_NO_THROW(EXPECT_FALSE(
      SamplerStemCache::findCurrent(*source, root, noCancel, nullptr, stems::DemucsPreset::normal, nullptr)));
  // A render root that is a file.
  ASSERT_TRUE(fileOf(temp / "plain").replaceWithText("x"));
  EXPECT_NO_THROW(EXPECT_FALSE(SamplerStemCache::findCurrent(*source, fileOf(temp / "plain"), noCancel, nullptr,
                                                             stems::DemucsPreset::normal, nullptr)));
}

// The stems read from inside the root only: a folder on their way that links
// elsewhere is refused, whatever the path says.
TEST_F(StemLookup, StemsBehindALinkOutOfTheRootAreRefused) {
  struct Case {
    const char* name;
    // The folder of the stem folder to move out and link back.
    std::function<fs::path(const fs::path& stemFolder)> linked;
  };
  const Case cases[]{
      {"the stems folder", [](const fs::path& f) { return f / "stems"; }},
      {"the stem folder", [](const fs::path& f) { return f; }},
      {"Stem Audio", [](const fs::path& f) { return f.parent_path(); }},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const juce::File folder = stemFolder();
    const auto files = test::stemFilesOf(folder);
    ASSERT_TRUE(test::verifiedReceipt(*source, root, folder, processing).commit(noCancel));
    // Shows that the stems are found before the move, so the later refusal is due to the link.
    ASSERT_TRUE(SamplerStemCache::findCurrent(*source, root, noCancel, nullptr, stems::DemucsPreset::normal, nullptr));

    const fs::path moved = c.linked(fs::path(folder.getFullPathName().toStdString()));
    const fs::path outside = temp / ("outside-" + std::to_string(++serial));
    // After the move the old path still leads to the same files through the link, so a check that
    // merely opened the path would accept them.
    fs::rename(moved, outside);
    fs::create_symlink(outside, moved);
    EXPECT_FALSE(SamplerStemCache::findCurrent(*source, root, noCancel, nullptr, stems::DemucsPreset::normal, nullptr));
    // The retention lease of a linked stem folder fails first; either way
    // nothing is read through the link.
    EXPECT_THROW(SamplerStemCache::verify(*source, files, root, noCancel, nullptr, {}, stems::DemucsPreset::normal,
                                          processing, false),
                 std::runtime_error);
    // remove() deletes the link and not the folder behind it. The folder then moves back and the
    // stem folder is deleted, so the next case starts without these stems.
    fs::remove(moved);
    fs::rename(outside, moved);
    fs::remove_all(fs::path(folder.getFullPathName().toStdString()));
  }
}

// The receipt names each stem's byte length: a stem of another length is
// refused before anything reads it, however large it is.
TEST_F(StemLookup, AStemOfAnotherLengthIsRefusedUnread) {
  const juce::File folder = stemFolder();
  ASSERT_TRUE(test::verifiedReceipt(*source, root, folder, processing).commit(noCancel));
  const fs::path vocals(folder.getChildFile("stems").getChildFile("vocals.wav").getFullPathName().toStdString());
  const auto original = fs::file_size(vocals);
  // Every stem read opens a preflight scope of the bound recorder; the
  // vocals are read first.
  const auto preflights = [&] {
    prototype::ImportPhaseRecorder recorder;
    // The recorder lives in this lambda, so the thread's earlier binding has to be restored before
    // it returns, or the thread would keep pointing at a dead recorder.
    const auto saved = prototype::import_phase_detail::bindThread(&recorder, prototype::ImportPhaseScope::request);
    const bool found =
        SamplerStemCache::findCurrent(*source, root, noCancel, nullptr, stems::DemucsPreset::normal, nullptr)
            .has_value();
    prototype::import_phase_detail::restoreThread(saved);
    const auto calls =
        recorder.cell(prototype::ImportPhaseScope::request, prototype::ImportPhaseScope::openingPreflight)
            ->calls.load();
    return std::pair{found, calls};
  };
  // The intact folder costs four preflights, one per stem, which shows that the counter works
  // before zero is expected of it.
  EXPECT_EQ(preflights(), std::pair(true, std::int64_t{4}));
  // One byte too long, 17685 instead of 17684, and then 3 GiB, which resize_file() reaches by
  // extending the file. A count of zero means that not even the read of the vocals, first in line,
  // was begun.
  for (const std::uint64_t length : {original + 1, std::uint64_t{3} << 30}) {
    SCOPED_TRACE(length);
    fs::resize_file(vocals, length);
    EXPECT_EQ(preflights(), std::pair(false, std::int64_t{0}));
  }
}

// Both records the lookup reads: the current record and the cache receipt.
TEST_F(StemLookup, AFifoOrALinkInPlaceOfAReceiptIsRefusedAtOnce) {
  const juce::File folder = stemFolder();
  ASSERT_TRUE(test::verifiedReceipt(*source, root, folder, processing).commit(noCancel));
  const fs::path current(currentStemsFile(root, sourceText).getFullPathName().toStdString());
  const fs::path cached(root.getChildFile("Stem Cache")
                            .getChildFile(stemReceiptIdentity(sourceText, processing) + ".json")
                            .getFullPathName()
                            .toStdString());
  const auto find = [&] {
    return std::string(
        SamplerStemCache::findCurrent(*source, root, noCancel, nullptr, stems::DemucsPreset::normal, nullptr)
            ? "found"
            : "refused");
  };
  ASSERT_EQ(find(), "found");
  // Both records move out before the loop, so in each pass the record under test is the one
  // present and the lookup cannot fall back on the other.
  fs::rename(current, temp / "current.json");
  fs::rename(cached, temp / "cached.json");
  for (const auto& record : {current, cached}) {
    SCOPED_TRACE(record.string());
    // Without a current record the lookup reads the cache receipt.
    const bool isCurrent = record == current;
    // Opening a FIFO for reading normally waits for a writer, so a lookup that did so could hang,
    // which is why this call runs under the watchdog.
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    EXPECT_EQ(test::withinFifoWatchdog(record, find), "refused");
    fs::remove(record);
    // The link leads to the valid record set aside earlier, so following it would find the stems.
    fs::create_symlink(temp / (isCurrent ? "current.json" : "cached.json"), record);
    EXPECT_EQ(find(), "refused");
    fs::remove(record);
  }
  // The same records, plain again, are found.
  fs::rename(temp / "cached.json", cached);
  // The cache receipt alone is enough; the current record stays moved away.
  EXPECT_EQ(find(), "found");
}

} // namespace
} // namespace sorvane
