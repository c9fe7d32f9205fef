/*
 * Checks how the processing text of a set of stems is recovered from a stored receipt. The fixture
 * writes a WAV source and a stem folder under a temporary render root. Two tests parse a receipt's
 * text, alter it and pass it to matchStemReceipt, where an empty result means no match. The last
 * test asks findStemProcessing before and after a commit puts a receipt on disk.
 */
#include "stems/cache/StemProcessingText.h"
#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonFields.h"
#include "stems/cache/StemDependencyManifest.h"
#include "stems/cache/StemIdentity.h"
#include "tests/stems/cache/StemCacheFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

using prototype::JsonNode;
using test::fileOf;

JsonNode readReceiptText(const juce::String& text) {
  return prototype::readBoundedJson(text.toRawUTF8(), text.getNumBytesAsUTF8(), 16384);
}

// The member of that name, which the case changes in place.
JsonNode& memberOf(JsonNode& object, std::string_view key) {
  for (auto& member : object.members)
    if (member.key == key)
      return member.value;
  // A missing key ends the case here, so it cannot run on with an unchanged receipt.
  throw std::logic_error("no such member");
}

class StemProcessingText : public test::TempFolderTest {
protected:
  void SetUp() override {
    root = fileOf(temp / "renders");
    test::writeWav(temp / "source.wav", 48000, 2, 4800);
    source.emplace(test::sourceOf(temp / "source.wav"));
    folder = test::makeStemFolder(root, 4410);
    files = test::stemFilesOf(folder);
  }

  juce::File root, folder;
  std::optional<prototype::LoadedSample> source;
  SamplerStemFiles files;
  const std::atomic<bool> noCancel{false};
};

TEST_F(StemProcessingText, AReceiptCountsOnlyForTheSameSourceStemsAndAProcessing) {
  const auto receipt = [&] {
    return readReceiptText(test::verifiedReceipt(*source, root, folder, "p/1").receiptText());
  };
  const auto sourceText = samplerSourceIdentity(source->source);
  struct Case {
    const char* name;
    std::function<void(JsonNode&)> change;
    // The expected result: the receipt's own processing text on a match, an empty text on a
    // refusal.
    const char* text;
  };
  const Case cases[] = {
      {"as written", [](JsonNode&) {}, "p/1"},
      {"another source", [](JsonNode& r) { r.set("source", JsonNode::ofText("other")); }, ""},
      {"three stems", [](JsonNode& r) { memberOf(r, "stems").elements.pop_back(); }, ""},
      {"another bass path",
       [](JsonNode& r) {
         memberOf(r, "stems").elements[2].set("path", JsonNode::ofText("Stem Audio/x/stems/bass.wav"));
       },
       ""},
      {"no processing", [](JsonNode& r) { r.set("processing", JsonNode::ofText("")); }, ""},
      {"a number as processing", [](JsonNode& r) { r.set("processing", JsonNode::ofInteger(1)); }, ""},
      {"not an object", [](JsonNode& r) { r = JsonNode::ofInteger(3); }, ""},
  };
  for (const auto& c : cases) {
    // Parsed anew for each case, since the change edits the tree in place and would otherwise
    // carry over into the next case.
    auto parsed = receipt();
    ASSERT_TRUE(parsed.isObject());
    c.change(parsed);
    EXPECT_EQ(matchStemReceipt(parsed, sourceText, files, root), juce::String(c.text)) << c.name;
  }
}

// A number is no path, even where its decimal text would name the stem.
TEST_F(StemProcessingText, AStemPathThatIsANumberIsRefused) {
  const juce::String text = test::verifiedReceipt(*source, root, folder, "p/1").receiptText();
  auto parsed = readReceiptText(text);
  ASSERT_EQ(matchStemReceipt(parsed, samplerSourceIdentity(source->source), files, root), "p/1");
  const juce::String path = json::text(parsed["stems"].element(0)["path"]);
  // The parsed path has single backslashes while the JSON text has them doubled, so they are
  // doubled again to find the quoted path. The unquoted 0e0 put in its place is a JSON number
  // equal to zero.
  const juce::String written = text.replace("\"" + path.replace("\\", "\\\\") + "\"", "0e0");
  ASSERT_NE(written, text);
  parsed = readReceiptText(written);
  SamplerStemFiles named = files;
  // Names the first stem file after the decimal text of 0.0, so a reader that turned the number
  // into a text would find a match here.
  named.files[0] = root.getChildFile(juce::var(0.0).toString());
  EXPECT_EQ(matchStemReceipt(parsed, samplerSourceIdentity(source->source), named, root), "");
}

TEST_F(StemProcessingText, TheRecordedProcessingWinsOverThePresetsOwn) {
  const auto own = juce::String(stems::currentStemProcessingIdentity(stems::DemucsPreset::normal));
  EXPECT_EQ(findStemProcessing(*source, files, root, stems::DemucsPreset::normal), own);
  ASSERT_TRUE(test::verifiedReceipt(*source, root, folder, "recorded/2").commit(noCancel));
  EXPECT_EQ(findStemProcessing(*source, files, root, stems::DemucsPreset::normal), "recorded/2");
  // Other stems of the source fall back to the preset's own processing.
  auto other = test::stemFilesOf(test::makeStemFolder(root, 4410, 1));
  // The committed record is still on disk, so the stem files decide here and not the source alone.
  EXPECT_EQ(findStemProcessing(*source, other, root, stems::DemucsPreset::normal), own);
}

} // namespace
} // namespace sorvane
