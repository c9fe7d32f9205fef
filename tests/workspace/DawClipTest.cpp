/*
 * Covers the parser that turns the XML text of a dragged DAW clip into a source file, a frame
 * range, and an optional name and tempo. Small builders make a valid text, and each test bends one
 * part of it. Faults in the structure, path or range refuse the whole clip, while a bad name or
 * tempo is merely left out. Some texts, good and bad, are also written as fuzz seeds. The last
 * test checks which file extensions count as audio.
 */
#include "workspace/DawClip.h"
#include "tests/support/FuzzSeeds.h"
#include "workspace/AudioFileNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::test {
namespace {

using workspace_state::parseDawClip;

// A clip text with one region; `inside` replaces the region's fields.
juce::String clipText(const juce::String& inside, const juce::String& regionAttributes = {},
                      const juce::String& after = {}) {
  // This wrapper holds 7 opening brackets: the declaration, two each for sourceApp and region, and
  // the root's pair. The tag limit rows count on that number, so a new element here changes their
  // sums.
  return "<?xml version=\"1.0\"?>\n<vst-xml version=\"1\"><sourceApp>Host</sourceApp><region" + regionAttributes + ">" +
         inside + "</region>" + after + "</vst-xml>";
}

juce::String fields(const juce::String& start = "100", const juce::String& end = "48100",
                    const juce::String& extra = {}) {
  // Adds 6 more brackets, 13 with the wrapper. The defaults make a valid range, so a row that
  // passes other values fails or passes because of those alone.
  return "<filename>/music/loops/drums.wav</filename><start>" + start + "</start><end>" + end + "</end>" + extra;
}

TEST(DawClipTest, AFullClipYieldsItsRecord) {
  // Mixed case in FileName and END, and the spaces round the path, must not matter. The &amp; in
  // the name has to come out as a plain "&".
  const auto text = clipText("\n  <FileName>  /music/loops/drums.wav </FileName><start>100</start>\n<END>48100</END>"
                             "<name>Break &amp; fill</name><tempo>92.5</tempo>");
  const auto utf8 = text.toStdString();
  writeFuzzSeed("fuzz_daw_clip", "full-clip", {reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()});
  const auto clip = parseDawClip(text);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->source.getFullPathName(), "/music/loops/drums.wav");
  EXPECT_EQ(clip->startFrame, 100u);
  EXPECT_EQ(clip->endFrame, 48100u);
  EXPECT_EQ(clip->name, "Break & fill");
  ASSERT_TRUE(clip->tempo);
  EXPECT_DOUBLE_EQ(*clip->tempo, 92.5);
}

// A ".." above the root stays at the root: the file object alone made
// "/../~name/a.wav" a path in that user's home folder, or no rooted path.
TEST(DawClipTest, RepeatedSeparatorsFoldIntoOneAndTheRootStays) {
  const juce::String longRun = juce::String::repeatedString("/", 30000) + "a.wav";
  // In the third row the leading space is trimmed, the slashes fold to one, and the ".." has
  // nothing above the root to climb to, which leaves "/~loops" and the rest. The control character
  // in the name is kept.
  const std::vector<std::pair<juce::String, juce::String>> cases = {
      {"//music///loops/drums.wav", "/music/loops/drums.wav"},
      {longRun, "/a.wav"},
      {" ///////../~loops@d\x02wavU", "/~loops@d\x02wavU"},
      {"/../~root/a.wav", "/~root/a.wav"},
  };
  for (const auto& [filename, expected] : cases) {
    const auto clip = parseDawClip(clipText("<filename>" + filename + "</filename><start>1</start><end>2</end>"));
    ASSERT_TRUE(clip) << filename.substring(0, 40);
    EXPECT_EQ(clip->source.getFullPathName(), expected);
  }
}

TEST(DawClipTest, BadTextsAreRefused) {
  const std::string many(129 - 13, '<'); // with the 13 tags of a clip text: 129 in all
  const std::vector<std::pair<const char*, juce::String>> refused = {
      {"empty", ""},
      {"start equal to end", clipText(fields("48100", "48100"))},
      {"start after end", clipText(fields("48101", "48100"))},
      {"signed start", clipText(fields("+5"))},
      {"spaced digits", clipText(fields("1 0"))},
      {"decimal start", clipText(fields("1.0"))},
      {"start past 64 bits", clipText(fields("1", "18446744073709551616"))},
      {"21 digits", clipText(fields("000000000000000000001", "2"))},
      {"no end", clipText("<filename>/a.wav</filename><start>1</start>")},
      {"a second region", clipText(fields(), {}, "<region>" + fields() + "</region>")},
      {"a second selection", clipText(fields(), {}, "<selection/><selection/>")},
      {"an unknown element", clipText(fields(), {}, "<marker/>")},
      {"a typed region", clipText(fields(), " type=\"midi\"")},
      {"a segment", clipText(fields() + "<segment><start>0</start></segment>")},
      {"a comment", clipText(fields() + "<!-- note -->")},
      {"a document type", "<!DOCTYPE vst-xml>" + clipText(fields())},
      {"a processing instruction inside", clipText(fields() + "<?note?>")},
      {"instructions that hang the XML reader", juce::String::fromUTF8("<G>A<?A<?<?>\xc8\x83")},
      {"an unterminated reference", clipText("<filename>/a&#XA.wav</filename><start>1</start><end>2</end>")},
      {"an unknown reference", clipText("<filename>/a&nbsp;.wav</filename><start>1</start><end>2</end>")},
      {"a bracket in the declaration", "<?xml <?\?>" + clipText(fields()).fromFirstOccurrenceOf("?>", false, false)},
      {"129 tags", clipText(fields()) + juce::String(many)},
      {"another root", "<clip>" + fields() + "</clip>"},
      {"an empty root", "<vst-xml/>"},
      {"not XML", "filename=/a.wav start=1 end=2"},
      {"relative path", clipText("<filename>music/a.wav</filename><start>1</start><end>2</end>")},
      {"home-relative path", clipText("<filename>~/a.wav</filename><start>1</start><end>2</end>")},
      {"drive letter", clipText("<filename>C:\\a.wav</filename><start>1</start><end>2</end>")},
      {"backslash path", clipText("<filename>\\\\server\\a.wav</filename><start>1</start><end>2</end>")},
      {"two file names", clipText(fields("1", "2", "<filename>/b.wav</filename>"))},
      {"an attribute on start", clipText("<filename>/a.wav</filename><start unit=\"s\">1</start><end>2</end>")},
      {"an element inside start", clipText("<filename>/a.wav</filename><start>1<b/></start><end>2</end>")},
      {"too long", clipText(fields("1", "2", "<name>" + juce::String::repeatedString("x", 65536) + "</name>"))},
  };
  for (const auto& [what, text] : refused)
    EXPECT_FALSE(parseDawClip(text)) << what;
}

// The bytes of a text drop as they came, valid UTF-8 or not.
juce::String dropped(const std::string& bytes) {
  return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

TEST(DawClipTest, HostileBytesAndCutTextsAreRefused) {
  // Raw bytes go in where the placeholder "@" stands.
  const auto withBytes = [](const juce::String& text, const std::string& bytes) {
    // The swap is made on a std::string, since the bytes may not form valid UTF-8. The text must
    // contain an "@": without one, find returns npos and replace throws. Only the first is
    // replaced.
    auto utf8 = text.toStdString();
    return utf8.replace(utf8.find('@'), 1, bytes);
  };
  const std::string whole = withBytes(clipText(fields("1", "2", "<name>Caf@</name><tempo>120</tempo>")), "\xC3\xA9");
  // Keeps the bytes before the marker plus `extra` more. "</tempo>" is 8 bytes long, so 8 cuts
  // right behind it, while 0 at "\xA9" leaves the lead byte "\xC3" alone at the end.
  const auto cutAt = [&](const char* marker, std::size_t extra) { return whole.substr(0, whole.find(marker) + extra); };
  // "\xE2" announces a three-byte character, so a reader that trusts it would swallow the "<" that
  // follows. "\xFF" never occurs in UTF-8, "\xC0\xAF" is a slash in two bytes instead of one, and
  // "\xED\xA0\x80" encodes the surrogate U+D800. The cut root row ends in "</vst-x>", a complete
  // tag with the wrong name.
  const std::vector<std::pair<const char*, std::string>> refused = {
      // The tag count once stepped a whole character from a lone lead byte.
      {"cut inside a character", cutAt("\xA9", 0)},
      {"lead byte before a tag", withBytes("<vst-xml>@<region>" + fields() + "</region></vst-xml>", "\xE2")},
      {"invalid byte", withBytes(clipText(fields("1", "2", "<name>@</name>")), "\xFF")},
      {"overlong slash", withBytes(clipText("<filename>@a.wav</filename><start>1</start><end>2</end>"), "\xC0\xAF")},
      {"encoded surrogate", withBytes(clipText(fields("1", "2", "<name>@</name>")), "\xED\xA0\x80")},
      {"cut after an element", cutAt("</tempo>", 8)},
      {"cut inside a closing tag", cutAt("</tempo>", 8) + "</reg"},
      {"cut before the last bracket", whole.substr(0, whole.size() - 1)},
      {"cut inside the root's closing tag", whole.substr(0, whole.size() - 3) + ">"},
      {"text after the root", whole + "x"},
  };
  for (const auto& [what, bytes] : refused) {
    writeFuzzSeed("fuzz_daw_clip", what, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_FALSE(parseDawClip(dropped(bytes))) << what;
  }
  // White space after the closing tag and its case do not matter.
  for (const std::string& good : {whole, whole + "\r\n ", whole.substr(0, whole.size() - 10) + "</VST-XML >\n"}) {
    // The third text drops the 10 characters of "</vst-xml>" and closes the root in capitals, with
    // a space before the bracket.
    const auto clip = parseDawClip(dropped(good));
    ASSERT_TRUE(clip) << good;
    EXPECT_EQ(clip->name, juce::String::fromUTF8("Caf\xC3\xA9"));
    EXPECT_EQ(clip->tempo, 120.0);
  }
}

TEST(DawClipTest, BadOptionalFieldsAreDroppedNotRefused) {
  struct Case {
    const char* what;
    juce::String extra;
    juce::String name;
    std::optional<double> tempo;
  };
  // Both tempo limits are inclusive: 20 and 300 stay, 19.9 and 300.5 go. "1e2" would be 100 and in
  // range, but its form is not accepted. Two tempos cancel each other instead of the first
  // winning. A name of 257 characters is dropped whole, not cut to 256.
  const std::vector<Case> cases = {
      {"tempo 19.9", "<tempo>19.9</tempo>", {}, std::nullopt},
      {"tempo 300.5", "<tempo>300.5</tempo>", {}, std::nullopt},
      {"tempo 20", "<tempo>20</tempo>", {}, 20.0},
      {"tempo 300", "<tempo>300.0</tempo>", {}, 300.0},
      {"tempo with a comma", "<tempo>120,5</tempo>", {}, std::nullopt},
      {"tempo with two points", "<tempo>1.2.3</tempo>", {}, std::nullopt},
      {"tempo with an exponent", "<tempo>1e2</tempo>", {}, std::nullopt},
      {"two tempos", "<tempo>120</tempo><tempo>121</tempo>", {}, std::nullopt},
      {"name of 256", "<name>" + juce::String::repeatedString("n", 256) + "</name>",
       juce::String::repeatedString("n", 256), std::nullopt},
      {"name of 257", "<name>" + juce::String::repeatedString("n", 257) + "</name>", {}, std::nullopt},
      {"name with an attribute", "<name lang=\"en\">Hit</name>", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Start 0 is a valid first frame, and the clip must parse in every row; only the extra field
    // may be missing from the result.
    const auto clip = parseDawClip(clipText(fields("0", "10", c.extra)));
    ASSERT_TRUE(clip) << c.what;
    EXPECT_EQ(clip->name, c.name) << c.what;
    EXPECT_EQ(clip->tempo, c.tempo) << c.what;
  }
  // One selection, any number of host records and an attribute other than
  // "type" (matched exactly) are allowed.
  EXPECT_TRUE(parseDawClip(clipText(fields(), " Type=\"midi\"", "<selection><x/></selection><sourceApp/>")));
  // An empty type passes, unlike the type "midi" that BadTextsAreRefused rejects.
  EXPECT_TRUE(parseDawClip(clipText(fields(), " type=\"\"")));
}

TEST(DawClipTest, TheTagLimitCountsEveryAngleBracket) {
  // The text itself has 10 tags; padding sourceApp elements reach exactly 128.
  auto padded = [](int extraTags) {
    juce::String text = "<vst-xml><region>" + fields() + "</region>";
    // Each element adds two brackets, so 118 extra tags take 59 elements; an odd count would be
    // rounded down.
    for (int i = 0; i < extraTags / 2; ++i)
      text << "<sourceApp>h</sourceApp>";
    return text + "</vst-xml>";
  };
  EXPECT_TRUE(parseDawClip(padded(128 - 10)));
  EXPECT_FALSE(parseDawClip(padded(128 - 10) + "<"));
}

TEST(DawClipTest, AudioFileNamesMatchTheChooserPatternsIgnoringCase) {
  for (const char* name : {"/a/kick.wav", "/a/LOOP.WAVE", "/a/b.Aif", "/a/c.aiff", "/a/d.flac", "/a/e.mp3", "/a/f.ogg",
                           "/a/g.oga", "/a/h.opus", "/a/i.caf", "/a/j.aifc", "/a/k.M4A", "/a/l.aac"})
    EXPECT_TRUE(workspace_state::isAudioFileName(juce::File(name))) << name;
  // The final extension decides: "/a/wav" has no dot, and "track.wav.bak" ends in another one.
  for (const char* name : {"/a/kit.sorvane", "/a/notes.txt", "/a/wav", "/a/track.wav.bak", "/a/movie.mp4"})
    EXPECT_FALSE(workspace_state::isAudioFileName(juce::File(name))) << name;
}

} // namespace
} // namespace sorvane::test
