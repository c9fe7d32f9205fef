/*
 * Checks how stem receipts are written, read back and refused. SetUp builds a pending receipt for
 * one source and one stem folder. Its commit puts the same text into the stem folder, into the
 * Stem Cache folder under a name derived from source and processing, and into the current record
 * of the source. The tests read these files through SamplerStemCache, often after placing an
 * edited text at one of the paths, or look at which files a cancelled, oversized or otherwise
 * limited commit leaves behind.
 */
#include "decoding/paths/ExtendedLengthPath.h"
#include "stems/cache/SamplerStemCache.h"
#include "stems/cache/StemIdentity.h"
#include "tests/stems/cache/StemCacheFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace sorvane {
namespace {

using test::fileOf;

// Creates the parent folder first, so a record can be placed before any commit has run, and
// replaces what the file held. Binary mode keeps the \r\n line ends as they are given.
void writeText(const juce::File& file, const juce::String& text) {
  fs::create_directories(stems::extendedLengthPathOf(file.getParentDirectory()));
  std::ofstream out(stems::extendedLengthPathOf(file), std::ios::binary | std::ios::trunc);
  out << text.toStdString();
}

// Reports an edit that finds nothing to replace. Without this, a pattern that no longer fits the
// receipt would look like a reader that accepts a bad text.
juce::String replaced(const juce::String& text, const juce::String& from, const juce::String& to) {
  EXPECT_TRUE(text.contains(from)) << from;
  return text.replace(from, to);
}

class StemReceipts : public test::TempFolderTest {
protected:
  // Calls no commit: each test decides whether and when the receipt reaches the disk.
  void SetUp() override {
    root = fileOf(temp / "renders");
    test::writeWav(temp / "source.wav", 44100, 2, 3000);
    source = test::sourceOf(temp / "source.wav");
    folder = test::makeStemFolder(root, 3000);
    receipt = test::verifiedReceipt(*source, root, folder, "fake/processing/normal");
    sourceText = samplerSourceIdentity(source->source);
  }

  // Worked out from the fixture's receipt on each call, so it names the file for
  // receipt.processing and not for a copy with another processing text.
  juce::File cacheReceipt() const {
    return root.getChildFile("Stem Cache").getChildFile(stemReceiptIdentity(sourceText, receipt.processing) + ".json");
  }

  juce::File root;
  std::optional<prototype::LoadedSample> source;
  juce::File folder;
  SamplerStemCache::PendingReceipt receipt;
  juce::String sourceText;
};

TEST_F(StemReceipts, CommitWritesThreeEqualFilesThatTheReadersAccept) {
  const std::atomic<bool> cancel{false};
  ASSERT_TRUE(receipt.commit(cancel));
  const juce::String text = receipt.receiptText();
  EXPECT_TRUE(text.contains("\r\n"));
  // Four backslashes in the literal are two in the JSON text, which stand for a single one in the
  // stored path.
  EXPECT_TRUE(text.contains("Stem Audio\\\\" + folder.getFileName() + "\\\\stems\\\\vocals.wav"));
  EXPECT_EQ(folder.getChildFile("cache-receipt.json").loadFileAsString(), text);
  EXPECT_EQ(cacheReceipt().loadFileAsString(), text);
  EXPECT_EQ(currentStemsFile(root, sourceText).loadFileAsString(), text);
  EXPECT_TRUE(SamplerStemCache::readReceipt(cacheReceipt(), true).isObject());
  EXPECT_TRUE(SamplerStemCache::readCurrentRecord(root, sourceText).isObject());
  EXPECT_TRUE(SamplerStemCache::agreesWithCurrent(root, SamplerStemCache::readReceipt(cacheReceipt(), true)));
}

// Receipts already on disk were written in JUCE's multi-line layout, and
// their readers compare texts byte for byte: the text keeps that layout for
// names beyond ASCII, escapes and the cropped flag alike.
TEST_F(StemReceipts, TheTextKeepsTheLayoutOfStoredReceipts) {
  const juce::String odd = juce::String::fromUTF8("caf\xc3\xa9 \xf0\x9f\x8e\xb5");
  // Filled in by hand and not through verify: the stem files named below are not created, and the
  // text comes from the fields alone.
  SamplerStemCache::PendingReceipt pending;
  pending.renderRoot = root;
  pending.source = "source \"" + odd + "\" \\ /";
  pending.processing = "processing/" + odd;
  for (std::size_t i = 0; i < 4; ++i) {
    pending.stems.files[i] =
        root.getChildFile("Stem Audio").getChildFile(odd).getChildFile("stems").getChildFile(kStemFileNames[i]);
    pending.identities[i] = "identity " + juce::String(static_cast<int>(i));
  }
  for (const bool cropped : {false, true}) {
    SCOPED_TRACE(cropped ? "cropped" : "whole");
    pending.cropped = cropped;
    // The expected text is made by JUCE's own JSON writer from the same values, so the comparison
    // covers spacing, line ends and escapes together.
    juce::Array<juce::var> list;
    for (std::size_t i = 0; i < 4; ++i) {
      auto* element = new juce::DynamicObject();
      element->setProperty("path", "Stem Audio\\" + odd + "\\stems\\" + kStemFileNames[i]);
      element->setProperty("identity", pending.identities[i]);
      list.add(juce::var(element));
    }
    auto* object = new juce::DynamicObject();
    // Takes shared ownership of the object, so the raw pointer stays good while the properties are
    // set and until the end of this round.
    const juce::var expected(object);
    // JUCE writes the properties in the order they are set, so this order is part of the expected
    // layout.
    object->setProperty("kind", "Sorvane sampler stems");
    object->setProperty("version", 1);
    object->setProperty("source", pending.source);
    object->setProperty("processing", pending.processing);
    object->setProperty("stems", list);
    // For a whole source the member is left out, not written as false.
    if (cropped)
      object->setProperty("cropped", true);
    EXPECT_EQ(pending.receiptText(), juce::JSON::toString(expected, false, 15));
  }
}

// What the readers compare is the stored text itself: a receipt read and
// written again gives its own bytes, members the reader does not know
// included, in their order.
TEST_F(StemReceipts, AReadReceiptWritesItsOwnBytes) {
  const std::atomic<bool> cancel{false};
  ASSERT_TRUE(receipt.commit(cancel));
  const juce::String text = receipt.receiptText();
  EXPECT_EQ(stemReceiptJson(SamplerStemCache::readReceipt(cacheReceipt(), true)), text);
  EXPECT_EQ(stemReceiptJson(SamplerStemCache::readCurrentRecord(root, sourceText)), text);

  // Unknown names, sorting downwards, are kept and still read.
  juce::String unknown;
  // Runs from 499 down to 000 with three digits each, so text order equals number order and a
  // store that sorted its members by name would reverse them.
  for (int i = 499; i >= 0; --i)
    unknown << ",\r\n  \"unknown " << juce::String(i).paddedLeft('0', 3) << "\": " << i;
  // Cuts off the closing brace with its line break, appends the new members, each of which brings
  // its own leading comma, and closes the object again.
  const juce::String extended = text.upToLastOccurrenceOf("\r\n}", false, false) + unknown + "\r\n}";
  // Within the size limit, so the outcome rests on the extra members and not on the length.
  ASSERT_LE(extended.getNumBytesAsUTF8(), kStemReceiptBytes);
  writeText(cacheReceipt(), extended);
  const auto read = SamplerStemCache::readReceipt(cacheReceipt(), true);
  ASSERT_TRUE(read.isObject());
  EXPECT_EQ(stemReceiptJson(read), extended);
  // The current record holds no such names, so the two disagree.
  EXPECT_FALSE(SamplerStemCache::agreesWithCurrent(root, read));
}

TEST_F(StemReceipts, ReaderRulesForEachField) {
  const std::atomic<bool> cancel{false};
  ASSERT_TRUE(receipt.commit(cancel));
  const juce::String base = receipt.receiptText();
  // An identity is eight fields joined by colons, as the cases with seven and nine show by taking
  // one away or adding one. The second stem's identity stands in for the others.
  const juce::String identity = receipt.identities[1];
  // Written as it appears in the JSON text, with each backslash doubled, since the edits work on
  // the text and not on parsed values.
  const juce::String firstPath = "Stem Audio\\\\" + folder.getFileName() + "\\\\stems\\\\vocals.wav";
  struct Case {
    const char* name;
    std::function<juce::String(const juce::String&)> edit;
    bool accepted;
  };
  // Every edit starts from the same accepted text. Values count as they are written: 1.0 and the
  // text "1" are not version 1, and cropped may be absent or true but is refused as 0 or as the
  // text "true".
  const std::vector<Case> cases{
      {"as written", [](const juce::String& t) { return t; }, true},
      {"version 1.0", [](const juce::String& t) { return replaced(t, "\"version\": 1,", "\"version\": 1.0,"); }, false},
      {"version \"1\"", [](const juce::String& t) { return replaced(t, "\"version\": 1,", "\"version\": \"1\","); },
       false},
      {"version missing", [](const juce::String& t) { return replaced(t, "\"version\": 1,", ""); }, false},
      {"kind in other case",
       [](const juce::String& t) { return replaced(t, "Sorvane sampler stems", "Sorvane Sampler Stems"); }, false},
      {"cropped true",
       [](const juce::String& t) { return replaced(t, "\"version\": 1,", "\"version\": 1, \"cropped\": true,"); },
       true},
      {"cropped 0",
       [](const juce::String& t) { return replaced(t, "\"version\": 1,", "\"version\": 1, \"cropped\": 0,"); }, false},
      {"cropped \"true\"",
       [](const juce::String& t) { return replaced(t, "\"version\": 1,", "\"version\": 1, \"cropped\": \"true\","); },
       false},
      {"stems disordered",
       [](const juce::String& t) {
         // Exchanges two file names by way of a third: vocals becomes swap, drums becomes vocals,
         // swap becomes drums. The identities stay where they were.
         return replaced(replaced(t, "vocals.wav", "swap.wav"), "drums.wav", "vocals.wav")
             .replace("swap.wav", "drums.wav");
       },
       false},
      {"stems split over two folders",
       [&](const juce::String& t) {
         // Thirty-two a's are a well-formed folder name, so the refusal comes from the bass stem
         // lying in another folder than the rest.
         return replaced(t, folder.getFileName() + "\\\\stems\\\\bass.wav",
                         juce::String::repeatedString("a", 32) + "\\\\stems\\\\bass.wav");
       },
       false},
      {"folder not 32 hex digits",
       [&](const juce::String& t) { return t.replace(folder.getFileName(), "not-a-stem-folder"); }, false},
      {"identity of seven fields",
       [&](const juce::String& t) { return replaced(t, identity, identity.upToLastOccurrenceOf(":", false, false)); },
       false},
      {"identity of nine fields", [&](const juce::String& t) { return replaced(t, identity, identity + ":1"); }, false},
      {"identity with an upper-case digest",
       [&](const juce::String& t) {
         // Only the first 64 characters, the digest, change case; the other fields stay as they
         // were.
         return replaced(t, identity, identity.substring(0, 64).toUpperCase() + identity.substring(64));
       },
       false},
      {"identity with a signed count",
       [&](const juce::String& t) {
         // Keeps the last colon and puts +3000 after it: the number the stems were made with, now
         // with a sign in front.
         return replaced(t, identity, identity.upToLastOccurrenceOf(":", true, false) + "+3000");
       },
       false},
      {"path with ..",
       [&](const juce::String& t) { return replaced(t, firstPath, "Stem Audio\\\\..\\\\" + firstPath); }, false},
      {"path with a leading /", [&](const juce::String& t) { return replaced(t, firstPath, "/" + firstPath); }, false},
      {"path with a leading \\", [&](const juce::String& t) { return replaced(t, firstPath, "\\\\" + firstPath); },
       false},
      {"path with a drive colon", [&](const juce::String& t) { return replaced(t, firstPath, "C:" + firstPath); },
       false},
      {"path with / separators",
       [&](const juce::String& t) { return replaced(t, firstPath, firstPath.replace("\\\\", "/")); }, true},
  };
  for (const auto& c : cases) {
    // The current record's name depends on the source alone, so an edited text can be put there
    // without the name refusing it.
    writeText(currentStemsFile(root, sourceText), c.edit(base));
    EXPECT_EQ(SamplerStemCache::readCurrentRecord(root, sourceText).isObject(), c.accepted) << c.name;
  }
}

// A number where a text belongs is no text, even in a receipt filed under
// the name its decimal form would give.
TEST_F(StemReceipts, ANumberWhereATextBelongsIsRefused) {
  const std::atomic<bool> cancel{false};
  ASSERT_TRUE(receipt.commit(cancel));
  const juce::String base = receipt.receiptText();
  // Built without JSON escaping, which fits only while neither text needs any; replaced reports a
  // failure otherwise.
  const juce::String sourceField = "\"source\": \"" + sourceText + "\"";
  const juce::String processingField = "\"processing\": \"" + receipt.processing + "\"";
  const juce::String asText = juce::var(0.0).toString();
  const struct {
    const char* name;
    juce::String text;
    // What a reader would hold after turning the number into a text. The file name is made from
    // these, so the name test alone would not refuse the file.
    juce::String source, processing;
  } cases[]{
      {"source 0e0", replaced(base, sourceField, "\"source\": 0e0"), asText, receipt.processing},
      {"processing 0e0", replaced(base, processingField, "\"processing\": 0e0"), sourceText, asText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const juce::File named =
        root.getChildFile("Stem Cache").getChildFile(stemReceiptIdentity(c.source, c.processing) + ".json");
    writeText(named, c.text);
    EXPECT_FALSE(SamplerStemCache::readReceipt(named, true).isObject());
    // Read again without the name test, so the refusal has to come from the field itself.
    EXPECT_FALSE(SamplerStemCache::readReceipt(named, false).isObject());
  }
}

TEST_F(StemReceipts, NameTestBindsACacheReceiptToItsIdentity) {
  const std::atomic<bool> cancel{false};
  ASSERT_TRUE(receipt.commit(cancel));
  // The copy holds the same bytes, so only its name can make the two reads below differ.
  const juce::File renamed = cacheReceipt().getSiblingFile(juce::String::repeatedString("b", 64) + ".json");
  ASSERT_TRUE(cacheReceipt().copyFileTo(renamed));
  EXPECT_FALSE(SamplerStemCache::readReceipt(renamed, true).isObject());
  EXPECT_TRUE(SamplerStemCache::readReceipt(renamed, false).isObject());
}

TEST_F(StemReceipts, CancelAfterTheFolderReceiptLeavesNoCurrentRecord) {
  std::atomic<bool> cancel{false};
  // Runs inside commit once the folder receipt is written, and so cancels between the first record
  // and the other two.
  SamplerStemCache::PendingReceipt::setFolderReceiptHookForTests([&] { cancel = true; });
  EXPECT_FALSE(receipt.commit(cancel));
  // The hook is static and refers to the local cancel flag, so it must be cleared before the flag
  // goes out of scope.
  SamplerStemCache::PendingReceipt::setFolderReceiptHookForTests({});
  EXPECT_TRUE(folder.getChildFile("cache-receipt.json").existsAsFile());
  EXPECT_FALSE(currentStemsFile(root, sourceText).exists());
  EXPECT_FALSE(cacheReceipt().exists());
  // Nothing temporary is left beside the records.
  EXPECT_EQ(root.getChildFile("Stem Cache").findChildFiles(juce::File::findFiles, false).size(), 0);
}

TEST_F(StemReceipts, TextsOverTheLimitAreNotWritten) {
  const std::atomic<bool> cancel{false};
  auto sized = receipt;
  sized.processing = "p";
  const int base = static_cast<int>(sized.receiptText().getNumBytesAsUTF8());
  for (const auto& [bytes, written] : {std::pair{16384, true}, std::pair{16385, false}}) {
    // One p is already counted in base, hence the + 1. With a base of 1000 bytes, 15385 p's give
    // 16384. Each p is one byte and needs no escape, so the size grows by exactly one per letter.
    sized.processing = juce::String::repeatedString("p", bytes - base + 1);
    ASSERT_EQ(static_cast<int>(sized.receiptText().getNumBytesAsUTF8()), bytes);
    EXPECT_EQ(sized.commit(cancel), written) << bytes;
    // Spelled out because cacheReceipt() would use the processing text of the fixture's receipt,
    // not that of the copy.
    EXPECT_EQ(root.getChildFile("Stem Cache")
                  .getChildFile(stemReceiptIdentity(sourceText, sized.processing) + ".json")
                  .existsAsFile(),
              written);
  }
}

TEST_F(StemReceipts, StemsOutsideStemAudioGetOnlyACacheReceipt) {
  const juce::File loose = root.getChildFile("loose");
  ASSERT_TRUE(loose.createDirectory());
  SamplerStemFiles files;
  for (std::size_t i = 0; i < 4; ++i) {
    files.files[i] = loose.getChildFile(kStemFileNames[i]);
    ASSERT_TRUE(folder.getChildFile("stems").getChildFile(kStemFileNames[i]).copyFileTo(files.files[i]));
  }
  const std::atomic<bool> cancel{false};
  // Uses the same processing text as the fixture's receipt, so cacheReceipt() names the file this
  // commit writes.
  auto pending = SamplerStemCache::verify(*source, files, root, cancel, nullptr, {}, stems::DemucsPreset::normal,
                                          "fake/processing/normal", false);
  ASSERT_TRUE(pending);
  ASSERT_TRUE(pending->commit(cancel));
  EXPECT_TRUE(cacheReceipt().existsAsFile());
  EXPECT_FALSE(currentStemsFile(root, sourceText).exists());
  EXPECT_FALSE(folder.getChildFile("cache-receipt.json").exists());
}

TEST_F(StemReceipts, AnUnreadableCacheReceiptIsNeverOverwritten) {
  // Placed at the very path commit would write. The whole commit has to fail, and the old bytes
  // have to survive it.
  writeText(cacheReceipt(), "{ not json");
  const std::atomic<bool> cancel{false};
  EXPECT_FALSE(receipt.commit(cancel));
  EXPECT_EQ(cacheReceipt().loadFileAsString(), "{ not json");
}

} // namespace
} // namespace sorvane
