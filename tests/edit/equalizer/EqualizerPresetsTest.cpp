/*
 * Tests the code that turns 24-band equalizer settings into preset text and files and back, and
 * that lists, imports and reveals preset files. Most tests start from a starting point or
 * hand-built settings, pass them through the writer, and compare what the reader returns with the
 * input or with an exact message. Text and file readers get the same cases, since they differ in
 * the message for input refused by the byte check. File tests work in temporary folders, and one
 * changes the process-wide file size limit and signal handling, so it has to restore both.
 */
#include "edit/equalizer/EqualizerPresets.h"
#include "tests/support/FakeXdgOpen.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace sorvane::prototype {
namespace {

namespace fs = std::filesystem;
using domain::SampleEqualizerBand;
using domain::SampleEqualizerSettings;

// Returned by the text reader for input that the byte check refuses before XML parsing. The file
// reader reports the same input with damagedFileText, which is why the case table below has a
// byteCheck flag.
const char* const implausibleText = "This is not a valid EQ preset, or it exceeds the 32 KiB limit.";
const char* const damagedFileText = "The EQ preset is damaged, unsupported, or too large.";
// Both readers use this one unchanged: 32768 bytes are accepted and 32769 are refused.
const char* const tooLargeText = "The EQ preset exceeds the 32 KiB limit.";
// Covers a root element with the wrong name, in another letter case, or with an attribute too many
// or too few.
const char* const incompleteText = "This file does not contain a complete Sorvane EQ preset.";
const char* const versionText = "This EQ preset version is unsupported. Sorvane supports version 1.";
// Shared by two checks: a root value outside its range, such as an output of 24001, and a band
// count other than 24.
const char* const outputText = "The EQ preset must contain valid output settings and all 24 band slots.";
// Covers a wrong element name, a missing or extra attribute, a child element, and a value that is
// no number or lies outside its plain limits. A slope of 97 ends here because it is above 96.
const char* const bandText = "An EQ preset band contains missing or invalid values.";
// Reached when every number is within its plain limits but the combination is still not allowed. A
// slope of 7 lies between 6 and 96 but is not one of the permitted steps.
const char* const rangeText = "An EQ preset band contains values outside its supported range.";

// Differs from the defaults in root and band values, so a field lost on the way would show. The
// replacements in the case table search for text that follows from these values, such as
// output="-1500" and autoGain="1"; changing them here means changing those searches too.
SampleEqualizerSettings sampleSettings() {
  SampleEqualizerSettings s = makeEqualizerStartingPoint(1);
  s.outputGain = -1500;
  s.autoGain = true;
  s.bands[5].dynamic = true;
  s.bands[5].range = 3000;
  return s;
}

// Goes through the real writer, so the broken cases below are made from text in exactly the layout
// the writer produces.
std::string sampleText() {
  return serialiseEqualizerPreset(sampleSettings()).toStdString();
}

// Fails the running test when the searched text is absent. Without that check, a changed file
// layout would leave the text untouched, and a case would test the valid preset instead of the
// broken one.
std::string replaceFirst(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

// Passes the length explicitly because some cases hold bytes that are not valid UTF-8. The cast to
// int is harmless here, as the longest case has 32769 bytes.
juce::String juceText(const std::string& bytes) {
  return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

// One band written by hand, attributes in the order given.
std::string handBand(bool reversed) {
  // These are the 13 attributes a band must have, with values inside their ranges. A 14th or a
  // missing one makes the reader refuse the band.
  std::vector<std::string> attributes = {
      "enabled=\"1\"",        "bypass=\"0\"",  "shape=\"0\"",    "channel=\"0\"", "frequency=\"440\"",
      "gain=\"-2000\"",       "q=\"1500\"",    "slope=\"24\"",   "dynamic=\"0\"", "range=\"-6000\"",
      "threshold=\"-24000\"", "attack=\"10\"", "release=\"150\""};
  // Reversing the list gives the same band with release first and enabled last, which shows that
  // the reader looks attributes up by name and not by position.
  if (reversed)
    std::reverse(attributes.begin(), attributes.end());
  std::string tag = "<Band";
  for (const auto& attribute : attributes)
    tag += " " + attribute;
  return tag + "/>";
}

TEST(EqualizerPresetText, WritesTheDeclarationRootAndBandsInTheFileLayout) {
  const std::string text = sampleText();
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with this prefix. The first band has shape 3 because that is what starting
  // point 1 puts there.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<SorvaneEqualizer version=\"1\" bypass=\"0\" "
                       "output=\"-1500\" autoGain=\"1\">\r\n  <Band enabled=\"1\" bypass=\"0\" shape=\"3\"",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("</SorvaneEqualizer>"), std::string::npos);
  // Equal counts of both characters, together with the prefix above, check that lines end in CR LF
  // throughout and not just after the declaration.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
  // Not built in a lambda: GCC 12 folds a lambda that changes one band of a
  // default record at compile time and zeroes the bands after it, also in
  // every later default record of the file.
  SampleEqualizerSettings bad;
  // 7 is not among the permitted slopes, and the writer has to throw instead of producing text
  // that the reader would refuse.
  bad.bands[3].slope = 7;
  EXPECT_THROW(serialiseEqualizerPreset(bad), std::invalid_argument);
}

TEST(EqualizerPresetText, RoundTripsRandomValidSettings) {
  // A fixed seed gives the same settings on each run, so a failing round can be repeated.
  std::mt19937 random(20261227);
  // Both limits are included. The calls below therefore cover each field's full permitted range,
  // for example 10 to 30000 for frequency.
  const auto in = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  // Slope is drawn from this list by index, since a plain random number between 6 and 96 would
  // mostly hit values that validation refuses.
  static constexpr std::uint8_t slopes[] = {6, 12, 18, 24, 36, 48, 72, 96};
  test::TempFolder temp;
  for (int round = 0; round < 40; ++round) {
    SampleEqualizerSettings s;
    s.bypass = in(0, 1) == 1;
    s.autoGain = in(0, 1) == 1;
    s.outputGain = in(-24000, 24000);
    for (SampleEqualizerBand& b : s.bands) {
      b.enabled = in(0, 1) == 1;
      b.bypass = in(0, 1) == 1;
      b.shape = static_cast<std::uint8_t>(in(0, 7));
      b.channel = static_cast<std::uint8_t>(in(0, 4));
      b.frequency = static_cast<std::uint32_t>(in(10, 30000));
      b.gain = in(-30000, 30000);
      b.q = static_cast<std::uint16_t>(in(100, 30000));
      b.slope = slopes[in(0, 7)];
      b.dynamic = in(0, 1) == 1;
      b.range = in(-24000, 24000);
      b.threshold = in(-90000, 0);
      b.attack = static_cast<std::uint16_t>(in(1, 500));
      b.release = static_cast<std::uint16_t>(in(10, 5000));
    }
    const juce::String text = serialiseEqualizerPreset(s);
    // The first four texts are also handed over as starting inputs for the fuzz target, so it
    // begins from valid presets. The byte count leaves out the terminating NUL.
    if (round < 4)
      test::writeFuzzSeed("fuzz_equalizer_preset", "preset-" + std::to_string(round),
                          {reinterpret_cast<const std::uint8_t*>(text.toRawUTF8()), text.getNumBytesAsUTF8()});
    const auto parsed = parseEqualizerPreset(text);
    // Stops the test at the first refusal, because comparing the settings of a failed parse would
    // only add misleading failures.
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_TRUE(parsed.message.isEmpty());
    EXPECT_EQ(parsed.settings, s);

    // Each round gets its own file name, so a read cannot succeed on what an earlier round left
    // behind.
    const juce::File file((temp.path() / ("p" + std::to_string(round) + ".sorvane-eq")).string());
    ASSERT_TRUE(writeEqualizerPresetFile(file, s).wasOk());
    const auto read = readEqualizerPresetFile(file);
    ASSERT_TRUE(read.ok) << read.message;
    EXPECT_EQ(read.settings, s);
  }
  // Extremes of every range.
  SampleEqualizerSettings edges;
  edges.outputGain = -24000;
  // The values are positional and follow the order in which the band's fields are declared:
  // enabled, bypass, shape, channel, frequency, gain, q, slope, dynamic, range, threshold, attack,
  // release. Adding or moving a field there means adjusting both lines. This band and the next
  // take opposite ends of each numeric range, such as gain -30000 here and 30000 there.
  edges.bands[0] = {true, true, 7, 4, 30000, -30000, 30000, 96, true, 24000, -90000, 500, 5000};
  edges.bands[1] = {true, false, 0, 0, 10, 30000, 100, 6, false, -24000, 0, 1, 10};
  const auto parsed = parseEqualizerPreset(serialiseEqualizerPreset(edges));
  ASSERT_TRUE(parsed.ok) << parsed.message;
  EXPECT_EQ(parsed.settings, edges);
}

// Each rule of the reader on its own; the text and file forms differ only
// where the byte check speaks.
TEST(EqualizerPresetText, RefusesEachBrokenRuleWithItsMessage) {
  // Valid text is the base of most cases, each of which changes one thing, so the message can be
  // traced to a single rule.
  const std::string valid = sampleText();
  std::string bands;
  for (int i = 0; i < 24; ++i)
    bands += handBand(i % 2 == 1);
  // The message is the one the text reader gives. The expected file message is derived from it and
  // byteCheck in the loop below.
  struct Case {
    const char* name;
    std::string text;
    const char* message; // null: accepted
    bool byteCheck;      // refused before the XML parser
  };
  // Spaces after the root are allowed, so this pads the preset to exactly the permitted size; one
  // more space makes the refused case. The subtraction is unsigned and needs a valid text of no
  // more than 32768 bytes.
  std::string padded = valid + std::string(32768 - valid.size(), ' ');
  // The declaration closes with ?> and the root's start tag with a plain >, so the first /> in the
  // text belongs to the first band.
  const std::size_t firstBandEnd = valid.find("/>") + 2;
  const std::size_t firstBandStart = valid.rfind("<Band", firstBandEnd);
  // Holds the first band's tag without the surrounding line break and indent. Removing it leaves
  // 23 bands and doubling it gives 25.
  const std::string oneBand = valid.substr(firstBandStart, firstBandEnd - firstBandStart);
  // Some pairs mark where one check hands over to the next. A child written as <X></X> is stopped
  // by the byte check, while <X/> passes it and is refused by the band rule. Version 01 is
  // accepted because it is read as the number 1, but +1, a leading space and 1.0 are not whole
  // decimal numbers. The case with reordered attributes also shows that the declaration and line
  // breaks may be absent.
  const Case cases[] = {
      {"valid", valid, nullptr, false},
      {"32768 bytes", padded, nullptr, false},
      {"32769 bytes", padded + " ", tooLargeText, false},
      {"attributes in another order",
       "<SorvaneEqualizer autoGain=\"0\" output=\"0\" bypass=\"0\" version=\"1\">" + bands + "</SorvaneEqualizer>",
       nullptr, false},
      {"extra root attribute", replaceFirst(valid, "<SorvaneEqualizer ", "<SorvaneEqualizer extra=\"1\" "),
       incompleteText, false},
      {"missing root attribute", replaceFirst(valid, " autoGain=\"1\"", ""), incompleteText, false},
      {"other root",
       replaceFirst(replaceFirst(valid, "<SorvaneEqualizer", "<SorvaneEqualiser"), "</SorvaneEqualizer",
                    "</SorvaneEqualiser"),
       incompleteText, false},
      {"root name in another case",
       replaceFirst(replaceFirst(valid, "<SorvaneEqualizer", "<sorvaneequalizer"), "</SorvaneEqualizer",
                    "</sorvaneequalizer"),
       incompleteText, false},
      {"14th band attribute", replaceFirst(valid, "<Band ", "<Band extra=\"1\" "), bandText, false},
      {"band attribute missing", replaceFirst(valid, " release=\"150\"", ""), bandText, false},
      {"version 2", replaceFirst(valid, "version=\"1\" bypass", "version=\"2\" bypass"), versionText, false},
      {"version 01", replaceFirst(valid, "version=\"1\" bypass", "version=\"01\" bypass"), nullptr, false},
      {"version +1", replaceFirst(valid, "version=\"1\" bypass", "version=\"+1\" bypass"), versionText, false},
      {"version with a space", replaceFirst(valid, "version=\"1\" bypass", "version=\" 1\" bypass"), versionText,
       false},
      {"version 1.0", replaceFirst(valid, "version=\"1\" bypass", "version=\"1.0\" bypass"), versionText, false},
      {"output out of range", replaceFirst(valid, "output=\"-1500\"", "output=\"24001\""), outputText, false},
      {"bypass 2", replaceFirst(valid, "bypass=\"0\" output", "bypass=\"2\" output"), outputText, false},
      {"23 bands", replaceFirst(valid, oneBand, ""), outputText, false},
      {"25 bands", replaceFirst(valid, oneBand, oneBand + oneBand), outputText, false},
      {"slope 7", replaceFirst(valid, "slope=\"24\"", "slope=\"7\""), rangeText, false},
      {"slope 97", replaceFirst(valid, "slope=\"24\"", "slope=\"97\""), bandText, false},
      {"enabled 2", replaceFirst(valid, "enabled=\"1\"", "enabled=\"2\""), bandText, false},
      {"a number beyond 32 bits", replaceFirst(valid, "gain=\"0\"", "gain=\"99999999999\""), bandText, false},
      {"a band with another name", replaceFirst(valid, "<Band ", "<Bands "), bandText, false},
      {"a band with a child", replaceFirst(valid, oneBand, oneBand.substr(0, oneBand.size() - 2) + "><X></X></Band>"),
       implausibleText, true},
      {"a band with an empty child",
       replaceFirst(valid, oneBand, oneBand.substr(0, oneBand.size() - 2) + "><X/></Band>"), bandText, false},
      {"a comment", replaceFirst(valid, "?>", "?><!-- note -->"), implausibleText, true},
      {"CDATA", replaceFirst(valid, "\">\r\n  <Band", "\"><![CDATA[x]]>\r\n  <Band"), implausibleText, true},
      {"a document type", replaceFirst(valid, "?>", "?><!DOCTYPE x>"), implausibleText, true},
      {"an ampersand in a value", replaceFirst(valid, "output=\"-1500\"", "output=\"-1500&amp;\""), implausibleText,
       true},
      {"a character reference", replaceFirst(valid, "output=\"-1500\"", "output=\"-15&#48;0\""), implausibleText, true},
      {"a byte order mark", "\xEF\xBB\xBF" + valid, implausibleText, true},
      {"text between elements", replaceFirst(valid, "\">\r\n  <Band", "\">x\r\n  <Band"), implausibleText, true},
      {"text after the root", valid + "x", implausibleText, true},
      {"a second root", valid + "<SorvaneEqualizer/>", implausibleText, true},
      {"a late declaration", valid + "<?xml version=\"1.0\"?>", implausibleText, true},
      {"a second instruction", replaceFirst(valid, "?>", "?><?other x?>"), implausibleText, true},
      {"a declaration without space", replaceFirst(valid, "<?xml version", "<?xmlversion"), implausibleText, true},
      {"a declaration not closed by ?>", replaceFirst(valid, "encoding=\"UTF-8\"?>", "encoding=\"UTF-8\">"),
       implausibleText, true},
      {"an unclosed tag", valid.substr(0, valid.rfind('>')), implausibleText, true},
      {"invalid UTF-8", replaceFirst(valid, "?>", "?>\xC0\x80"), implausibleText, true},
      {"empty", "", implausibleText, true},
      {"white space only", " \r\n", implausibleText, true},
  };
  test::TempFolder temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseEqualizerPreset(juceText(c.text));
    EXPECT_EQ(parsed.ok, c.message == nullptr) << parsed.message;
    EXPECT_EQ(parsed.message, c.message == nullptr ? juce::String() : juce::String(c.message));

    const juce::File file((temp.path() / "case.sorvane-eq").string());
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before it is read. Binary mode keeps them as given, and truncation removes the previous
    // case, which used the same name.
    std::ofstream(file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc) << c.text;
    const auto read = readEqualizerPresetFile(file);
    EXPECT_EQ(read.ok, c.message == nullptr) << read.message;
    // Only refusals by the byte check change their wording for files. Accepted cases stay null,
    // and the size and content messages are the same in both forms.
    const char* fileMessage = c.byteCheck ? damagedFileText : c.message;
    EXPECT_EQ(read.message, fileMessage == nullptr ? juce::String() : juce::String(fileMessage));
    if (c.message == nullptr) {
      EXPECT_EQ(read.settings, parsed.settings);
    }
  }

  // A string ends at a NUL, so only the file shows one: a valid preset with
  // NULs after its root is a damaged file, not the preset before them.
  const juce::File file((temp.path() / "nul.sorvane-eq").string());
  // Writing a std::string uses its stored length, so the five NULs really reach the file; a C
  // string would have ended at the first one.
  std::ofstream(file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc)
      << valid << std::string(5, '\0') << "\n";
  EXPECT_EQ(readEqualizerPresetFile(file).message, damagedFileText);
}

TEST(EqualizerPresetText, ReadsWholeDecimalNumbersOnly) {
  // Tells apart two kinds of failure: text without a number leaves the output variable alone,
  // while a number that is out of range or followed by other characters is still stored.
  struct Case {
    const char* text;
    bool ok;
    std::optional<int> value; // what reaches out, in range or not
  };
  // The leading digits are taken and the rest decides the result: 1e3 stores 1 and fails, 0x10
  // stores 0 and fails. 2147483648 is one above the largest int and stores nothing. The smallest
  // int is written as a subtraction because 2147483648 does not fit an int literal.
  const Case cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"007", true, 7},
      {"-24000", true, -24000},
      {"24001", false, 24001},
      {"2147483647", false, 2147483647},
      {"-2147483648", false, -2147483647 - 1},
      {"2147483648", false, std::nullopt},
      {"", false, std::nullopt},
      {"-", false, std::nullopt},
      {"+5", false, std::nullopt},
      {" 5", false, std::nullopt},
      {"5 ", false, 5},
      {"5.0", false, 5},
      {"1e3", false, 1},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    juce::XmlElement element("Band");
    element.setAttribute("gain", c.text);
    // A marker that none of the inputs can produce, so finding it afterwards proves that nothing
    // was stored.
    int out = 12345;
    EXPECT_EQ(readBoundedIntAttribute(element, "gain", -24000, 24000, out), c.ok);
    EXPECT_EQ(out, c.value.value_or(12345));
  }
  juce::XmlElement empty("Band");
  int out = 1;
  // A missing attribute is a failure too and does not count as 0, although 0 would lie within
  // these limits.
  EXPECT_FALSE(readBoundedIntAttribute(empty, "gain", -1, 1, out));
}

TEST(EqualizerPresetFile, ReportsMissingUnreadableAndOversizedFiles) {
  test::TempFolder temp;
  EXPECT_EQ(readEqualizerPresetFile(juce::File((temp.path() / "none.sorvane-eq").string())).message,
            "The EQ preset file could not be found.");
  // A folder at the path is reported like a missing file.
  EXPECT_EQ(readEqualizerPresetFile(juce::File(temp.path().string())).message,
            "The EQ preset file could not be found.");
  // White space alone would count as damaged, so the size message shows that the length is tested
  // before the content. 40000 is above the limit of 32768.
  const auto big = temp.write("big.sorvane-eq", std::string(40000, ' '));
  EXPECT_EQ(readEqualizerPresetFile(juce::File(big.string())).message, tooLargeText);
  // A FIFO in the file's place is refused at once instead of waiting for a writer.
  const auto fifo = temp.path() / "fifo.sorvane-eq";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(readEqualizerPresetFile(juce::File(fifo.string())).message, "The EQ preset could not be opened.");
}

TEST(EqualizerPresetFile, WriterRefusesFoldersAndInvalidSettingsAndCreatesMissingFolders) {
  test::TempFolder temp;
  const auto settings = sampleSettings();
  EXPECT_EQ(writeEqualizerPresetFile(juce::File(temp.path().string()), settings).getErrorMessage(),
            "Choose a preset file, not a folder.");
  // An empty path gets the same answer as a folder, since neither names a file to write.
  EXPECT_EQ(writeEqualizerPresetFile(juce::File(), settings).getErrorMessage(), "Choose a preset file, not a folder.");
  SampleEqualizerSettings bad = settings;
  // 30000 is above the output limit of 24000. The target's parent folders do not exist yet, which
  // lets the next checks show that settings are validated before anything is created on disk.
  bad.outputGain = 30000;
  const juce::File target((temp.path() / "a" / "b" / "x.sorvane-eq").string());
  EXPECT_EQ(writeEqualizerPresetFile(target, bad).getErrorMessage(),
            "The current EQ contains invalid values and could not be saved.");
  EXPECT_FALSE(fs::exists(temp.path() / "a"));

  ASSERT_TRUE(writeEqualizerPresetFile(target, settings).wasOk());
  EXPECT_EQ(readEqualizerPresetFile(target).settings, settings);
  // Exactly one entry means that the writer left no temporary file beside the preset.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path() / "a" / "b"), fs::directory_iterator()), 1);

  // A regular file where a parent folder is needed makes folder creation fail for root as well,
  // unlike a permission change.
  const auto blocker = temp.write("file", std::string("x"));
  const auto result = writeEqualizerPresetFile(juce::File((blocker / "x.sorvane-eq").string()), settings);
  EXPECT_TRUE(result.getErrorMessage().startsWith("The EQ preset folder could not be created: "))
      << result.getErrorMessage();
  // Being longer than the fixed part means that a reason for the failure follows it.
  EXPECT_GT(result.getErrorMessage().length(), juce::String("The EQ preset folder could not be created: ").length());
}

// The old preset stays whole and no temporary file is left when the new
// text cannot be written.
TEST(EqualizerPresetFile, AFailedWriteLeavesThePreviousFileUnchanged) {
  test::TempFolder temp;
  const juce::File target((temp.path() / "keep.sorvane-eq").string());
  ASSERT_TRUE(writeEqualizerPresetFile(target, makeEqualizerStartingPoint(2)).wasOk());
  const auto before = test::readFile(temp.path() / "keep.sorvane-eq");
  const char* const writeText = "The EQ preset could not be written. The previous file is unchanged.";

  // Root may write to a folder regardless of its permission bits, so this part would not fail as
  // expected and is left out for root.
  if (::geteuid() != 0) {
    // Takes away write permission on the folder but not on the preset itself. Overwriting the file
    // in place would still succeed, so the expected refusal shows that the writer needs to create
    // a new entry in the folder.
    fs::permissions(temp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(writeEqualizerPresetFile(target, makeEqualizerStartingPoint(3)).getErrorMessage(), writeText);
    // Write permission has to return before the next part, which must fail because of the size
    // limit and not because of the folder.
    fs::permissions(temp.path(), fs::perms::owner_all);
    EXPECT_EQ(test::readFile(temp.path() / "keep.sorvane-eq"), before);
  }

  // A file size limit stops the write part way, for any user.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered to 100 bytes, which is less than a preset needs. The hard limit
  // stays, so an ordinary user can raise the soft one again.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later, because the limit applies to the whole process and could
  // also cut off output from the test framework. The limit is therefore restored directly after
  // this call.
  const auto result = writeEqualizerPresetFile(target, makeEqualizerStartingPoint(3));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Comes after the limit is restored, so no write in between can end the process.
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(result.getErrorMessage(), writeText);
  // The failed write used starting point 3 and the file holds point 2, so even a partial
  // replacement would change these bytes.
  EXPECT_EQ(test::readFile(temp.path() / "keep.sorvane-eq"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(EqualizerPresetFolder, LivesInTheConfigurationFolder) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The test depends on this variable being set by its surroundings, and stops here instead of
  // building a path from null.
  ASSERT_NE(config, nullptr);
  // Resolves symbolic links in the part of the path that exists, so the comparison is between real
  // locations.
  const fs::path expected = fs::weakly_canonical(config) / "Sorvane" / "Equalizer Presets";
  EXPECT_EQ(fs::path(equalizerPresetFolder().getFullPathName().toStdString()), expected);
}

// Keeps the order of the files, so a comparison with an expected list checks the sorting as well
// as the selection.
std::vector<std::string> namesOf(const std::vector<juce::File>& files) {
  std::vector<std::string> names;
  for (const auto& file : files)
    names.push_back(file.getFileName().toStdString());
  return names;
}

TEST(EqualizerPresetFolder, ListsTheFirst64InNaturalOrderIgnoringCase) {
  test::TempFolder temp;
  EXPECT_TRUE(listEqualizerPresets(juce::File((temp.path() / "missing").string())).empty());
  std::vector<std::string> expected;
  // Every third name starts in lower case; a comparison that minds case would put all of those
  // after the others. The files hold only an x, so listing goes by name and kind of entry and does
  // not need valid content.
  for (int i = 1; i <= 100; ++i) {
    const std::string name = (i % 3 == 0 ? "preset " : "Preset ") + std::to_string(i) + ".sorvane-eq";
    temp.write(name, std::string("x"));
    if (i <= 64)
      expected.push_back(name);
  }
  // Not presets: another extension, a folder, a broken link; a link to a preset counts.
  temp.write("Preset 0.txt", std::string("x"));
  temp.write("Preset 0.sorvane-eq.bak", std::string("x"));
  // The folder and the broken link have names that would sort before Preset 1, so letting either
  // through would change the start of the list.
  fs::create_directory(temp.path() / "Preset 0.sorvane-eq");
  fs::create_symlink(temp.path() / "nowhere", temp.path() / "Preset 00.sorvane-eq");
  fs::create_symlink(temp.path() / "Preset 1.sorvane-eq", temp.path() / "Alias.sorvane-eq");
  // Names that are not UTF-8 are skipped, though they would sort first.
  temp.write("A\xff.sorvane-eq", std::string("x"));
  temp.write("A\xc0\xaf.sorvane-eq", std::string("x"));
  // Alias takes the first of the 64 places and pushes out number 64, leaving Alias followed by
  // numbers 1 to 63.
  expected.insert(expected.begin(), "Alias.sorvane-eq");
  expected.pop_back();
  EXPECT_EQ(namesOf(listEqualizerPresets(juce::File(temp.path().string()))), expected);
}

TEST(EqualizerPresetFolder, NaturalOrderComparesDigitRunsByValueThenPaths) {
  const auto less = [](const char* a, const char* b) {
    return equalizerPresetLess(juce::File(juce::String("/p/") + a), juce::File(juce::String("/p/") + b));
  };
  // Compared character by character, 10 would come before 2; as numbers, 2 is smaller.
  EXPECT_TRUE(less("Kick 2.sorvane-eq", "Kick 10.sorvane-eq"));
  EXPECT_FALSE(less("Kick 10.sorvane-eq", "Kick 2.sorvane-eq"));
  EXPECT_TRUE(less("kick.sorvane-eq", "Kicks.sorvane-eq"));
  EXPECT_TRUE(less("air.sorvane-eq", "Bass.sorvane-eq"));
  // In the paths B comes before b by character code, which gives names that differ only in case a
  // fixed order.
  EXPECT_TRUE(less("Bass.sorvane-eq", "bass.sorvane-eq")); // equal names: the paths decide
  EXPECT_FALSE(less("bass.sorvane-eq", "Bass.sorvane-eq"));
  EXPECT_TRUE(less("a9b.sorvane-eq", "a10a.sorvane-eq"));
  // 2 and 02 are equal in value, so the text after the digits decides, and the name that goes on
  // with an x comes later.
  EXPECT_TRUE(less("v2.sorvane-eq", "v02x.sorvane-eq"));
  // The first letters are é and É, so case is ignored beyond ASCII too; with the letters equal,
  // the extra z puts the second name later.
  EXPECT_TRUE(less("\xC3\xA9t\xC3\xA9.sorvane-eq", "\xC3\x89t\xC3\xA9z.sorvane-eq"));
  // A file must not come before itself, as std::sort requires of its comparison.
  EXPECT_FALSE(less("same.sorvane-eq", "same.sorvane-eq"));
}

// More files than the old collection limit, with the ones that sort first
// placed last in the order the folder lists its entries.
TEST(EqualizerPresetFolder, SeesEveryEntryWhateverTheFolderOrder) {
  test::TempFolder temp;
  const int candidates = 2000;
  std::vector<int> creation(candidates);
  for (int k = 0; k < candidates; ++k)
    creation[k] = k;
  // The fixed seed repeats the creation order, but the order in which the folder lists its entries
  // is up to the file system and is therefore read back below.
  std::shuffle(creation.begin(), creation.end(), std::mt19937(65));
  const auto nameOf = [](int k) { return (k % 2 == 0 ? "x" : "X") + std::to_string(k) + ".sorvane-eq"; };
  for (int k : creation)
    temp.write(nameOf(k), std::string("x"));
  std::vector<int> listed;
  // The number starts after the one-letter prefix, and std::stoi stops at the dot: X17.sorvane-eq
  // gives 17.
  for (const auto& entry : fs::directory_iterator(temp.path()))
    listed.push_back(std::stoi(entry.path().filename().string().substr(1)));

  // The 64 smallest numbers of the last quarter, and 536 larger ones from before it.
  std::vector<int> late(listed.begin() + 1500, listed.end());
  std::sort(late.begin(), late.end());
  // After sorting, this keeps the 64 smallest numbers among the last 500 entries listed.
  late.resize(64);
  std::set<int> keep(late.begin(), late.end());
  // Only numbers above the largest of the 64 are added, so those stay the smallest of all that
  // remain. They come from the first 1500 entries, which puts them earlier in the folder's order.
  for (auto it = listed.begin(); it != listed.begin() + 1500 && keep.size() < 600; ++it)
    if (*it > late.back())
      keep.insert(*it);
  ASSERT_EQ(keep.size(), 600u);
  for (int k = 0; k < candidates; ++k)
    if (!keep.count(k))
      fs::remove(temp.path() / nameOf(k));

  std::vector<int> order;
  for (const auto& entry : fs::directory_iterator(temp.path()))
    order.push_back(std::stoi(entry.path().filename().string().substr(1)));
  ASSERT_EQ(order.size(), 600u);
  std::vector<int> lastInFolder(order.end() - 64, order.end());
  std::sort(lastInFolder.begin(), lastInFolder.end());
  // Checks the setup itself: removing files could change the folder's order, and without the
  // wanted names at the end the final comparison would prove little.
  ASSERT_EQ(lastInFolder, late);

  std::vector<std::string> expected;
  for (int k : late)
    expected.push_back(nameOf(k));
  EXPECT_EQ(namesOf(listEqualizerPresets(juce::File(temp.path().string()))), expected);
}

TEST(EqualizerStartingPoints, AllElevenValidateWithTheirNames) {
  // The number of enabled bands for each starting point, by index. The loop below also expects
  // them to fill the slots from 0 without gaps: 4 means that slots 0 to 3 are on and 4 to 23 are
  // off.
  const int enabledBands[equalizerStartingPointCount] = {0, 4, 4, 3, 4, 1, 2, 3, 1, 1, 2};
  std::set<juce::String> names;
  for (int index = 0; index < equalizerStartingPointCount; ++index) {
    SCOPED_TRACE(index);
    const SampleEqualizerSettings s = makeEqualizerStartingPoint(index);
    EXPECT_NO_THROW(s.validate());
    EXPECT_FALSE(s.bypass);
    EXPECT_EQ(s.outputGain, 0);
    EXPECT_FALSE(s.autoGain);
    const auto enabled = std::count_if(s.bands.begin(), s.bands.end(), [](const auto& b) { return b.enabled; });
    EXPECT_EQ(enabled, enabledBands[index]);
    for (int slot = 0; slot < 24; ++slot)
      EXPECT_EQ(s.bands[slot].enabled, slot < enabledBands[index]);
    names.insert(equalizerStartingPointName(index));
    const auto parsed = parseEqualizerPreset(serialiseEqualizerPreset(s));
    EXPECT_TRUE(parsed.ok && parsed.settings == s);
  }
  // A set drops duplicates, so 11 entries mean that no two starting points share a name.
  EXPECT_EQ(names.size(), 11u);
  EXPECT_EQ(equalizerStartingPointName(0), "Flat");
  EXPECT_EQ(equalizerStartingPointName(10), juce::String::fromUTF8("Mid / side \xc2\xb7 open the sides"));
  EXPECT_TRUE(equalizerStartingPointName(11).isEmpty());
  EXPECT_EQ(makeEqualizerStartingPoint(0), SampleEqualizerSettings{});
  // Indexes outside 0 to 10 give the default settings, the same as Flat, and do not fail.
  EXPECT_EQ(makeEqualizerStartingPoint(-1), SampleEqualizerSettings{});
  EXPECT_EQ(makeEqualizerStartingPoint(11), SampleEqualizerSettings{});

  const auto telephone = makeEqualizerStartingPoint(7);
  EXPECT_EQ(telephone.bands[0].shape, 3);
  EXPECT_EQ(telephone.bands[0].slope, 36);
  EXPECT_EQ(telephone.bands[1].shape, 4);
  EXPECT_EQ(telephone.bands[1].frequency, 3200u);
  EXPECT_EQ(telephone.bands[2].gain, 2500);
  const auto harshness = makeEqualizerStartingPoint(8).bands[0];
  EXPECT_TRUE(harshness.dynamic);
  EXPECT_EQ(harshness.range, -6000);
  EXPECT_EQ(harshness.threshold, -26000);
  EXPECT_EQ(harshness.attack, 4);
  EXPECT_EQ(harshness.release, 120);
  EXPECT_EQ(harshness.q, 1600);
  const auto sides = makeEqualizerStartingPoint(10);
  EXPECT_EQ(sides.bands[0].channel, 4);
  EXPECT_EQ(sides.bands[1].channel, 4);
  EXPECT_EQ(makeEqualizerStartingPoint(5).bands[0].q, 600);
}

TEST(EqualizerImportedPresets, TheSameImportAgainAddsNoFurtherCopy) {
  test::TempFolder temp;
  // The folder does not exist yet; the first import has to create it.
  const juce::File folder((temp.path() / "Equalizer Presets").string());
  const SampleEqualizerSettings first = makeEqualizerStartingPoint(1);
  SampleEqualizerSettings edited = first;
  edited.bands[1].gain += 500;

  const auto imported = storeImportedPreset(folder, "Kick", first);
  ASSERT_TRUE(imported.result.wasOk()) << imported.result.getErrorMessage();
  EXPECT_TRUE(imported.written);
  EXPECT_EQ(imported.file.getFileName(), "Kick.sorvane-eq");

  // Name and settings both match the stored file, so the call succeeds, writes nothing and returns
  // the existing file.
  const auto again = storeImportedPreset(folder, "Kick", first);
  EXPECT_TRUE(again.result.wasOk());
  EXPECT_FALSE(again.written);
  EXPECT_EQ(again.file, imported.file);

  // The same name with other settings must not replace the first preset, so it goes into a
  // numbered copy.
  const auto changed = storeImportedPreset(folder, "Kick", edited);
  EXPECT_TRUE(changed.written);
  EXPECT_EQ(changed.file.getFileName(), "Kick (2).sorvane-eq");
  // The second copy has to be recognised as well. Comparing only with Kick.sorvane-eq would add
  // Kick (3) and then Kick (4).
  for (int i = 0; i < 2; ++i) {
    const auto repeat = storeImportedPreset(folder, "Kick", edited);
    EXPECT_TRUE(repeat.result.wasOk());
    EXPECT_FALSE(repeat.written);
    EXPECT_EQ(repeat.file.getFileName(), "Kick (2).sorvane-eq");
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.getFullPathName().toStdString()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"Kick.sorvane-eq", "Kick (2).sorvane-eq"}));

  // A copy under a later number is found past a gap; a third setting takes the first free name.
  fs::rename(temp.path() / "Equalizer Presets" / "Kick (2).sorvane-eq",
             temp.path() / "Equalizer Presets" / "Kick (5).sorvane-eq");
  // Number 2 is now free but the same settings exist under number 5, so the search for a match
  // must finish before a free name is chosen.
  EXPECT_FALSE(storeImportedPreset(folder, "Kick", edited).written);
  SampleEqualizerSettings third = first;
  third.outputGain = 100;
  EXPECT_EQ(storeImportedPreset(folder, "Kick", third).file.getFileName(), "Kick (2).sorvane-eq");
  // "Kick (x)" and "Kicks" are other names.
  temp.write("Equalizer Presets/Kicks (3).sorvane-eq",
             serialiseEqualizerPreset(makeEqualizerStartingPoint(4)).toStdString());
  // The settings equal those in Kicks (3), yet a file is written, because only files belonging to
  // the name Kick count as earlier copies.
  EXPECT_TRUE(storeImportedPreset(folder, "Kick", makeEqualizerStartingPoint(4)).written);
  // A slash would make the name a path into another folder, so the import is refused.
  EXPECT_TRUE(storeImportedPreset(folder, "a/b", first).result.failed());
}

TEST(EqualizerPresetFolder, RevealCreatesTheFolderAndNoShellReadsItsName) {
  test::TempFolder temp;
  const auto folder = temp.path() / "$(touch x)";
  {
    const test::FakeXdgOpen xdgOpen(temp.path(), "for a in \"$@\"; do printf '%s\\n' \"$a\"; done");
    const auto result = revealEqualizerPresetFolder(juce::File(folder.string()));
    EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(xdgOpen.lines(), std::vector<std::string>{folder.string()});
  }
  // If a shell had expanded the name, touch would have left a file x in its working directory, so
  // the likely places are checked: the current folder, the temporary folder and its bin folder.
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_FALSE(fs::exists(temp.path() / "x"));
  EXPECT_FALSE(fs::exists(temp.path() / "bin" / "x"));

  // A regular file in the path keeps the folder from being created, and the call reports this with
  // the same text as the preset writer.
  const auto blocker = temp.write("file", std::string("x"));
  const auto failed = revealEqualizerPresetFolder(juce::File((blocker / "Equalizer Presets").string()));
  EXPECT_TRUE(failed.getErrorMessage().startsWith("The EQ preset folder could not be created: "));
}

} // namespace
} // namespace sorvane::prototype
