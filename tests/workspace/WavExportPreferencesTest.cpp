/*
 * Runs the WAV export choices through real XML files in a temporary folder. The read cases put
 * literal XML on disk and compare the parsed record with an expected one; a text that breaks a
 * rule must give exactly the defaults, not a partly filled record. The write cases go the other
 * way: they store a record, inspect the XML and read it back to the same values. The last test
 * covers a replace that fails and the clearing of a stale temporary file. An empty string from
 * writeWavExportPreferences means success, other results are the error text.
 */
#include "workspace/WavExportPreferences.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

// Compares field by field, so a field added to WavExportOptions stays unnoticed by these tests
// until it is compared here too.
bool same(const WavExportOptions& a, const WavExportOptions& b) {
  return a.bitDepth == b.bitDepth && a.sampleRate == b.sampleRate && a.includeEdits == b.includeEdits &&
         a.includeEffects == b.includeEffects && a.includePadEnvelope == b.includePadEnvelope &&
         a.includePadBalance == b.includePadBalance && a.includeMaster == b.includeMaster;
}

class WavExportPreferences : public TempFolderTest {
protected:
  // Only names the path and creates nothing. It matches the relative path in write(), so both
  // helpers speak of the same file.
  juce::File file() const { return juce::File((temp / "Sorvane" / "wav-export.xml").string()); }
  juce::File write(const std::string& text) const {
    return juce::File(temp.write("Sorvane/wav-export.xml", text).string());
  }
};

TEST_F(WavExportPreferences, ReadsOnlyExactValuesOfEachVersion) {
  const auto defaults = defaultWavExportOptions();
  EXPECT_EQ(defaults.bitDepth, 24);
  // Rate 0 is the in-memory form of "source": the write test below stores this default rate under
  // that word.
  EXPECT_EQ(defaults.sampleRate, 0u);
  EXPECT_FALSE(defaults.includeMaster);
  // Version 1 carries only depth and rate, so the expected record is a copy of the defaults with
  // those two changed; the flags must come back at their default values.
  auto sixteen48 = defaults;
  sixteen48.bitDepth = 16;
  sixteen48.sampleRate = 48000;
  // A depth of 32 is spelled "float32" in the file. Effects off and master on both differ from the
  // version 1 expectation, so this case shows that version 2 really reads its flags.
  auto floatHigh = defaults;
  floatHigh.bitDepth = 32;
  floatHigh.sampleRate = 96000;
  floatHigh.includeEffects = false;
  floatHigh.includeMaster = true;
  const std::pair<std::string, WavExportOptions> cases[] = {
      {R"(<SorvaneWavExport version="1" bitDepth="16" sampleRate="48000"/>)", sixteen48},
      // Version 1 cannot say float, high rates or flags: its extra attributes are not read.
      {R"(<SorvaneWavExport version="1" bitDepth="16" sampleRate="48000" includeMaster="1"/>)", sixteen48},
      {R"(<SorvaneWavExport version="1" bitDepth="float32" sampleRate="source"/>)", defaults},
      {R"(<SorvaneWavExport version="1" bitDepth="24" sampleRate="96000"/>)", defaults},
      {R"(<SorvaneWavExport version="2" bitDepth="float32" sampleRate="96000" includeEdits="1" includeEffects="0"
          includePadEnvelope="1" includePadBalance="1" includeMaster="1"/>)",
       floatHigh},
      // One flag outside "0" and "1" drops the whole record.
      {R"(<SorvaneWavExport version="2" bitDepth="16" sampleRate="48000" includeEdits="1" includeEffects="1"
          includePadEnvelope="1" includePadBalance="1" includeMaster="true"/>)",
       defaults},
      {R"(<SorvaneWavExport version="2" bitDepth="16" sampleRate="48000"/>)", defaults},
      // A repeated attribute makes the record ambiguous, whichever comes first.
      {R"(<SorvaneWavExport version="1" bitDepth="16" bitDepth="24" sampleRate="48000"/>)", defaults},
      {R"(<SorvaneWavExport version="1" bitDepth="16" sampleRate="48000" sampleRate="48000"/>)", defaults},
      {R"(<SorvaneWavExport version="2" bitDepth="float32" sampleRate="96000" includeEdits="1" includeEffects="0"
          includePadEnvelope="1" includePadBalance="1" includeMaster="1" includeMaster="0"/>)",
       defaults},
      {R"(<SorvaneWavExport version="1" bitDepth="16" sampleRate="48000"><Extra/></SorvaneWavExport>)", defaults},
      {R"(<SorvaneWavExport version="3" bitDepth="16" sampleRate="48000"/>)", defaults},
      {R"(<SorvaneWavExport version="1" bitDepth=" 16" sampleRate="48000"/>)", defaults},
      {R"(<SorvaneWavExport version="1" sampleRate="48000"/>)", defaults},
      {R"(<sorvanewavexport version="1" bitDepth="16" sampleRate="48000"/>)", defaults},
      {"", defaults},
      {"not xml", defaults},
  };
  // The cases share one path, one after the other. The XML is printed on failure because the loop
  // gives no other hint as to which case broke.
  for (const auto& [text, expected] : cases)
    EXPECT_TRUE(same(readWavExportPreferences(write(text)), expected)) << text;
  // No file is an ordinary situation, such as before the first save, and gives the defaults.
  EXPECT_TRUE(same(readWavExportPreferences(juce::File((temp / "missing.xml").string())), defaults));
  // A folder in the file's place is not a preference file.
  std::filesystem::create_directories(temp / "folder.xml");
  EXPECT_TRUE(same(readWavExportPreferences(juce::File((temp / "folder.xml").string())), defaults));
}

// 16 bit at 48000 with default flags fits version 1. One departure is enough for version 2: a
// changed flag, float depth with the source rate, or a rate of 176400. Each of the last three
// cases differs in a way version 1 is unable to say.
TEST_F(WavExportPreferences, WritesTheSmallestVersionThatHoldsTheRecord) {
  auto sixteen48 = defaultWavExportOptions();
  sixteen48.bitDepth = 16;
  sixteen48.sampleRate = 48000;
  auto master = sixteen48;
  master.includeMaster = true;
  auto floatSource = defaultWavExportOptions();
  floatSource.bitDepth = 32;
  auto high = defaultWavExportOptions();
  high.sampleRate = 176400;
  struct Case {
    WavExportOptions options;
    const char* version;
    // Version 1 has 3 attributes: version, bitDepth and sampleRate. Version 2 adds the five
    // include flags, which makes 8, and writes them all even when just one differs from its
    // default.
    int attributes;
    const char* bitDepth;
    const char* rate;
  };
  const Case cases[] = {
      {sixteen48, "1", 3, "16", "48000"},
      {master, "2", 8, "16", "48000"},
      {floatSource, "2", 8, "float32", "source"},
      {high, "2", 8, "24", "176400"},
  };
  for (const auto& c : cases) {
    // The file is replaced on each pass, so later cases also prove that writing over an existing
    // record works. A failure ends the test here, since the checks below would read the previous
    // case's file.
    ASSERT_EQ(writeWavExportPreferences(c.options, file()), "");
    const auto text = file().loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml")) << text;
    // Lines end in a bare line feed on every platform, so the stored text has no carriage return.
    EXPECT_FALSE(text.containsChar('\r')) << text;
    const auto root = juce::parseXML(text);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getStringAttribute("version"), c.version);
    EXPECT_EQ(root->getNumAttributes(), c.attributes);
    EXPECT_EQ(root->getAttributeName(0), "version");
    EXPECT_EQ(root->getStringAttribute("bitDepth"), c.bitDepth);
    EXPECT_EQ(root->getStringAttribute("sampleRate"), c.rate);
    // The round trip closes the loop: what was written must also satisfy the strict reader, flags
    // included.
    EXPECT_TRUE(same(readWavExportPreferences(file()), c.options)) << text;
  }
  // Nothing else is left in the folder.
  EXPECT_EQ(file().getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories |
                                                              juce::File::ignoreHiddenFiles),
            1);
  // Counted again with hidden files included, so a temporary file left under a hidden name would
  // show up here.
  EXPECT_EQ(file().getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

  // Each invalid record has one bad field and is otherwise the default, so the refusal can come
  // only from the depth of 8 here and only from the rate of 22050 below.
  auto invalid = defaultWavExportOptions();
  invalid.bitDepth = 8;
  EXPECT_EQ(writeWavExportPreferences(invalid, file()), "Invalid WAV export choices.");
  invalid = defaultWavExportOptions();
  invalid.sampleRate = 22050;
  EXPECT_EQ(writeWavExportPreferences(invalid, file()), "Invalid WAV export choices.");
}

TEST_F(WavExportPreferences, AFailedReplaceLeavesTheTargetAndADeadWritersLeftoverGoes) {
  auto sixteen = defaultWavExportOptions();
  sixteen.bitDepth = 16;
  ASSERT_EQ(writeWavExportPreferences(sixteen, file()), "");
  // The exact text is kept, not the parsed record, so that a rewrite with equal values but another
  // layout would be noticed too.
  const auto before = file().loadFileAsString();
  const auto folder = file().getParentDirectory();

  // A folder that holds something cannot be renamed over: the old record
  // elsewhere stays, and no temporary file is left beside it.
  const auto blocked = folder.getChildFile("blocked.xml");
  // Creating "inside" also creates its parent, which turns blocked.xml into a folder that is not
  // empty.
  ASSERT_TRUE(blocked.getChildFile("inside").create().wasOk());
  EXPECT_EQ(writeWavExportPreferences(defaultWavExportOptions(), blocked),
            "Could not replace the saved WAV export choices.");
  EXPECT_TRUE(blocked.isDirectory());
  // The two entries are wav-export.xml and the blocked.xml folder. The count does not descend, so
  // "inside" is not part of it, and a leftover temporary file would make it three.
  EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2);
  EXPECT_EQ(file().loadFileAsString(), before);

  // What a killed writer left, unchanged for long enough, goes with the next
  // write; a name outside the pattern stays.
  const auto leftover = folder.getChildFile("wav-export_temp0123456789abcdef.xml");
  const auto other = folder.getChildFile("wav-export_tempnot-ours.xml");
  ASSERT_TRUE(leftover.replaceWithText("half"));
  ASSERT_TRUE(other.replaceWithText("kept"));
  // The leftover was written a moment ago and would still look like the work of a live writer, so
  // its time is set back by five minutes.
  const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::minutes(5);
  ASSERT_TRUE(leftover.setLastModificationTime(old));
  EXPECT_EQ(writeWavExportPreferences(defaultWavExportOptions(), file()), "");
  EXPECT_FALSE(leftover.exists());
  EXPECT_TRUE(other.existsAsFile());
  EXPECT_TRUE(same(readWavExportPreferences(file()), defaultWavExportOptions()));
}

} // namespace
} // namespace sorvane::test
