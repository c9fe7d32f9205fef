#include "stems/cache/StemProcessingText.h"
#include "decoding/json/BoundedJson.h"
#include "stems/cache/StemDependencyManifest.h"
#include "stems/cache/StemIdentity.h"
#include "tests/stems/cache/StemCacheFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

using test::fileOf;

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
    return juce::JSON::parse(test::verifiedReceipt(*source, root, folder, "p/1").receiptText());
  };
  const auto sourceText = samplerSourceIdentity(source->source);
  struct Case {
    const char* name;
    std::function<void(juce::var&)> change;
    const char* text;
  };
  const Case cases[] = {
      {"as written", [](juce::var&) {}, "p/1"},
      {"another source", [](juce::var& r) { r.getDynamicObject()->setProperty("source", "other"); }, ""},
      {"three stems", [](juce::var& r) { r["stems"].getArray()->remove(3); }, ""},
      {"another bass path",
       [](juce::var& r) { r["stems"][2].getDynamicObject()->setProperty("path", "Stem Audio/x/stems/bass.wav"); }, ""},
      {"no processing", [](juce::var& r) { r.getDynamicObject()->setProperty("processing", ""); }, ""},
      {"not an object", [](juce::var& r) { r = juce::var(3); }, ""},
  };
  for (const auto& c : cases) {
    auto parsed = receipt();
    ASSERT_TRUE(parsed.isObject());
    c.change(parsed);
    EXPECT_EQ(matchStemReceipt(parsed, sourceText, files, root), juce::String(c.text)) << c.name;
  }
}

// A number is no path, even where its decimal text would name the stem.
TEST_F(StemProcessingText, AStemPathThatIsANumberIsRefused) {
  const juce::String text = test::verifiedReceipt(*source, root, folder, "p/1").receiptText();
  auto parsed = prototype::parseBoundedJson(text.toRawUTF8(), text.getNumBytesAsUTF8(), 16384);
  ASSERT_EQ(matchStemReceipt(parsed, samplerSourceIdentity(source->source), files, root), "p/1");
  const juce::String path = parsed["stems"][0]["path"].toString();
  const juce::String written = text.replace("\"" + path.replace("\\", "\\\\") + "\"", "0e0");
  ASSERT_NE(written, text);
  parsed = prototype::parseBoundedJson(written.toRawUTF8(), written.getNumBytesAsUTF8(), 16384);
  SamplerStemFiles named = files;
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
  EXPECT_EQ(findStemProcessing(*source, other, root, stems::DemucsPreset::normal), own);
}

} // namespace
} // namespace sorvane
