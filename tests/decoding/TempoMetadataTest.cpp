/*
 * Feeds hand-built numbers, names, cue labels, chunk lists, XML, compressed JSON maps and whole
 * WAVE and AIFF images to the tempo readers, and compares the optional tempo that comes back. The
 * tests climb from a single number to complete files, so the limits fixed early (at most 1000,
 * agreement between values) return inside larger inputs. Small builders produce the bodies, most
 * tests walk a table of cases, and a case without a usable tempo expects none. The iXML and
 * compressed map readers also draw on a text budget, which is checked along with their result. The
 * last tests compare running times, so they depend on relative speed as well as on values.
 */
#include "decoding/TempoMetadata.h"
#include "decoding/BoundedXml.h"

#include "tests/decoding/TempoTestSupport.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/TempoTagFixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace sorvane::prototype {
namespace {

using test::Bytes;
using test::bytesOf;
using test::joined;

using tempo_test_support::none;
using tempo_test_support::readImage;
using tempo_test_support::view;

// Joins the copies without a separator, so repeat("<a/>", 4095) gives 4095 sibling elements; zero
// times gives an empty string.
std::string repeat(const std::string& part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += part;
  return out;
}

// Blanks and a trailing NUL around the number are ignored, but a sign, an exponent, an inner space
// or a second point refuses the whole text. Tempos are compared exactly, without a tolerance, so a
// change in how digits are summed can fail here.
TEST(TempoMetadata, ParsesOnlyPlainDecimalNumbersInRange) {
  struct Case {
    std::string text;
    std::optional<double> tempo;
  };
  // The explicit length 10 keeps the trailing NUL in the string; built from the literal alone, the
  // string would end before it. A point may lack digits on one side, as in "120." and ".5", but
  // not on both.
  const Case cases[] = {
      {"120", 120.0},
      {std::string(" \t120.5\r\n\0", 10), 120.5},
      {"120.", 120.0},
      {".5", 0.5},
      {"1000", 1000.0},
      {"00000000000000000000000000000120", 120.0}, // 32 bytes
      {"000000000000000000000000000000120", none}, // 33 bytes
      {"1000.5", none},
      {"0", none},
      {"0.0", none},
      {"", none},
      {"  ", none},
      {".", none},
      {"1.2.3", none},
      {"-120", none},
      {"+120", none},
      {"12a", none},
      {"1 20", none},
      {"1e2", none},
  };
  // The failing text is shown through PrintToString because some cases hold control bytes and NULs
  // that would not be visible otherwise.
  for (const Case& c : cases)
    EXPECT_EQ(parseTempoNumber(std::string_view(c.text)), c.tempo) << testing::PrintToString(c.text);
  // Fraction digits are added with a factor that shrinks by 0.1 each time.
  EXPECT_EQ(parseTempoNumber(std::string_view("120.25")), 120.0 + 2.0 * 0.1 + 5.0 * (0.1 * 0.1));
}

// The upper bound is inclusive and the lower one exclusive: 1000.0 passes and 1000.0001 does not,
// 0.001 passes and 0.0 does not.
TEST(TempoMetadata, ValidTempoIsFiniteAboveZeroAndAtMostOneThousand) {
  EXPECT_EQ(validTempo(0.001), 0.001);
  EXPECT_EQ(validTempo(1000.0), 1000.0);
  EXPECT_EQ(validTempo(1000.0001), none);
  EXPECT_EQ(validTempo(0.0), none);
  EXPECT_EQ(validTempo(-120.0), none);
  // A NaN compares false with everything, so a range check written as two rejections (below,
  // above) would let it through.
  EXPECT_EQ(validTempo(std::numeric_limits<double>::quiet_NaN()), none);
  EXPECT_EQ(validTempo(std::numeric_limits<double>::infinity()), none);
}

// The number may stand on either side of the letters, with a space, '-', '_' or nothing between.
// When both sides hold a number they have to agree closely: 120 and 120.00001 do, 128 and 130
// cancel each other.
TEST(TempoMetadata, FindsTheTempoNextToTheLettersBpmInNames) {
  struct Case {
    std::string name;
    std::optional<double> tempo;
  };
  // The literal after "caf" is split because a hex escape takes every hex digit that follows; in
  // one piece, \xA9 would swallow the "120".
  const Case cases[] = {
      {"Kick 128bpm", 128.0},
      {"Loop_90-BPM", 90.0},
      {"BPM-174 break", 174.0},
      {"Drums 120 BPM", 120.0},
      {"bpm120", 120.0},
      {"90 bpm_", 90.0},
      {"Pad 85.5 Bpm long", 85.5},
      {"128 BPM 130", none},        // two values that disagree
      {"120 BPM 120.00001", 120.0}, // they agree; the number before is collected last
      {"120bpm 120BPM", 120.0},
      {"SUBPM 120", none}, // preceded by a letter, and nothing before it
      {"version 2.0bpm", 2.0},
      {"BPM 1.2.3", none},
      {"BPM 0", none},
      {"BPM 1000", 1000.0},
      {"BPM 1000.5", none},
      {"Kick 128bpmX", none}, // the letters touch a letter on both readings
      {"x120 bpm", none},     // the number touches a letter
      {"caf\xC3\xA9"
       "120 bpm",
       none},            // or a byte of a multi-byte character
      {"1.5.bpm", none}, // a run must end with a digit
      {"Snare", none},
      {"", none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tempoFromText(std::string_view(c.name)), c.tempo) << c.name;
}

// A label is accepted in two ways: a leading tempo word, a separator and a number, or failing that
// the reading used for names. That is why "BPM120" gives 120 while "tempo120" gives nothing.
TEST(TempoMetadata, ReadsCueLabelsWithATempoWordOrABpmName) {
  struct Case {
    std::string label;
    std::optional<double> tempo;
  };
  // The length 13 takes in the closing NUL of the "Tempo = 75" label. The last label has 7 + 250 =
  // 257 bytes, one above the limit.
  const Case cases[] = {
      {"Tempo: 120", 120.0},
      {"TEMPO=98.5", 98.5},
      {"tempo 100", 100.0},
      {"bpm 128 BPM", 128.0},
      {"BPM:\t140bpm", 140.0},
      {std::string("  Tempo = 75\0", 13), 75.0},
      {"Tempo: fast", none},
      {"Tempo:", none},
      {"tempo120", none}, // no separator after the word, and no BPM letters
      {"BPM120", 120.0},  // no separator: read as a name
      {"Loop 90bpm", 90.0},
      {"", none},
      {"Tempo: " + std::string(250, '1'), none}, // above 256 bytes
  };
  for (const Case& c : cases)
    EXPECT_EQ(tempoFromLabel(view(bytesOf(c.label))), c.tempo) << testing::PrintToString(c.label);
}

// Builds the body of a LIST chunk of type INFO, without the chunk's own header, so it can go
// straight to readListTempo or be wrapped by riffChunk. Repeated ids are kept, which the tests
// with two IBPM entries need.
Bytes info(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (const auto& [id, text] : entries)
    out.emplace_back(id, bytesOf(text));
  return test::listBody("INFO", out);
}

// Lays out a labl body: a 4-byte little-endian cue number, the text, then a NUL. label(1, "Tempo:
// 100") is 4 + 10 + 1 = 15 bytes.
Bytes label(std::uint32_t cue, const std::string& text) {
  Bytes body;
  test::appendU32le(body, cue);
  test::appendText(body, text);
  body.push_back(0);
  return body;
}

// The first chunk that yields a tempo decides, whatever its kind: IBPM 96 ahead of acid 120 gives
// 96. A chunk with no valid tempo, such as acid 0, is passed over. Inside one LIST, however,
// values that disagree give nothing.
TEST(TempoMetadata, WaveChunksInFileOrder) {
  using test::riffChunk;
  using test::waveImage;
  const Bytes fmt = riffChunk("fmt ", Bytes(16, 1));
  const Bytes data = riffChunk("data", Bytes(7, 0)); // odd: padded
  struct Case {
    std::string name;
    Bytes image;
    std::optional<double> tempo;
  };
  // Bytes(10, 0) is ten zero bytes, while Bytes{200, 0, 0, 0} lists its elements, here a
  // little-endian size of 200 with only ten bytes behind it. The ID3 text is split after "\0"
  // since "\0140" would read as an octal escape, and it carries its length 4 because it begins
  // with a NUL. Damage after a found tempo does not undo it: 90 stands despite five stray bytes.
  const Case cases[] = {
      {"acid", waveImage({fmt, riffChunk("acid", test::acidBody(120.0f)), data}), 120.0},
      {"acid 0 then IBPM 96",
       waveImage({riffChunk("acid", test::acidBody(0.0f)), riffChunk("LIST", info({{"IBPM", "96"}}))}), 96.0},
      {"IBPM 96 then acid 120",
       waveImage({riffChunk("LIST", info({{"IBPM", "96"}})), riffChunk("acid", test::acidBody(120.0f))}), 96.0},
      {"IBPM 96 and 97", waveImage({riffChunk("LIST", info({{"INAM", "x"}, {"IBPM", "96"}, {"IBPM", "97"}}))}), none},
      {"IBPM 96 and 96.00005", waveImage({riffChunk("LIST", info({{"IBPM", "96"}, {"IBPM", "96.00005"}}))}), 96.0},
      {"short acid", waveImage({riffChunk("acid", Bytes(23, 0))}), none},
      {"adtl label", waveImage({data, riffChunk("LIST", test::listBody("adtl", {{"labl", label(1, "Tempo: 100")}}))}),
       100.0},
      {"adtl labels disagree",
       waveImage({riffChunk(
           "LIST", test::listBody("adtl", {{"labl", label(1, "Tempo: 100")}, {"labl", label(2, "Hit 101 BPM")}}))}),
       none},
      {"embedded ID3",
       waveImage({data, riffChunk("id3 ", test::id3Tag(3, {test::id3Frame(3, "TBPM",
                                                                          bytesOf(std::string_view("\0"
                                                                                                   "140",
                                                                                                   4)))}))}),
       140.0},
      {"no tempo", waveImage({fmt, data}), none},
      {"chunk overruns the image", joined({waveImage({fmt}), bytesOf("LIST"), Bytes{200, 0, 0, 0}, Bytes(10, 0)}),
       none},
      {"odd chunk without its pad byte", joined({waveImage({fmt}), bytesOf("data"), Bytes{3, 0, 0, 0, 1, 2, 3}}), none},
      {"tempo before a damaged chunk", joined({waveImage({riffChunk("acid", test::acidBody(90.0f))}), Bytes(5, 0)}),
       90.0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readImage("wave-" + c.name, c.image), c.tempo) << c.name;
}

// Pins the limit from both sides, for WAVE and for AIFF, by shifting the deciding chunk one place.
TEST(TempoMetadata, ChunkWalksVisitAtMost4096Chunks) {
  const Bytes acid = test::riffChunk("acid", test::acidBody(120.0f));
  // 4095 fillers put the acid chunk at place 4096, the last one visited.
  std::vector<Bytes> chunks(4095, test::riffChunk("junk", Bytes(2, 0)));
  chunks.push_back(acid);
  EXPECT_EQ(readTempoMetadata(view(test::waveImage(chunks))), 120.0);
  // One more filler in front moves acid to place 4097, out of reach.
  chunks.insert(chunks.begin(), test::riffChunk("junk", Bytes(2, 0)));
  EXPECT_EQ(readTempoMetadata(view(test::waveImage(chunks))), none);

  // 4094 fillers plus COMM and basc make 4096 chunks. One channel with 44100 frames at 44100 Hz
  // lasts one second, and 2 beats in a second are 120 BPM.
  std::vector<Bytes> aiff(4094, test::formChunk("junk", Bytes(2, 0)));
  aiff.push_back(test::formChunk("COMM", test::commBody(1, 44100, 16, 44100)));
  aiff.push_back(test::formChunk("basc", test::bascBody(2, 1)));
  EXPECT_EQ(readTempoMetadata(view(test::aiffImage(aiff))), 120.0);
  aiff.insert(aiff.begin(), test::formChunk("junk", Bytes(2, 0)));
  EXPECT_EQ(readTempoMetadata(view(test::aiffImage(aiff))), none); // the walk stops short of the end
}

// Entries have to end exactly where the list ends. A valid IBPM is given up if anything is left
// over or missing behind it, unlike in the WAVE walk, where a tempo found earlier survives later
// damage.
TEST(TempoMetadata, ListEntriesMustCoverTheListExactly) {
  EXPECT_EQ(readListTempo(view(info({{"IBPM", "96"}}))), 96.0);
  // Three leftover bytes are too few for another entry header of 8 bytes, so the list is refused
  // although its first entry says 96.
  EXPECT_EQ(readListTempo(view(joined({info({{"IBPM", "96"}}), Bytes(3, 0)}))), none);
  EXPECT_EQ(readListTempo(view(joined({bytesOf("INFO"), bytesOf("IBPM"), Bytes{3, 0, 0, 0}, bytesOf("96 ")}))),
            none); // the pad byte is missing
  // An IBPM entry counts only in a list of type INFO; the same entry under another type is
  // ignored.
  EXPECT_EQ(readListTempo(view(test::listBody("exif", {{"IBPM", bytesOf("96")}}))), none);
  // Three bytes cannot even hold the 4-byte list type.
  EXPECT_EQ(readListTempo(view(bytesOf("INF"))), none);
}

// The tempo is beats * 60 * rate / frames, so both COMM and basc are needed, in either order. A
// second COMM or basc gives nothing, even when it is identical to the first.
TEST(TempoMetadata, AiffTempoFromBeatsFramesAndRate) {
  using test::formChunk;
  // 88200 frames at 44100 Hz last 2 seconds, so the 8 beats used below give 8 * 60 / 2 = 240. The
  // frame count is per channel: the two channels do not halve it.
  const Bytes comm = formChunk("COMM", test::commBody(2, 88200, 16, 44100));
  const Bytes ssnd = formChunk("SSND", Bytes(9, 0));
  struct Case {
    std::string name;
    Bytes image;
    std::optional<double> tempo;
  };
  // Loop types 0 and 1 are accepted and 2 is not. An ID3 tempo replaces the computed one even
  // though its chunk comes last. Three stray bytes at the end cancel a complete COMM and basc
  // pair, where a WAVE image would keep its tempo.
  const Case cases[] = {
      {"basc and COMM", test::aiffImage({comm, formChunk("basc", test::bascBody(8, 1)), ssnd}), 240.0},
      {"basc before COMM", test::aiffImage({formChunk("basc", test::bascBody(8, 0)), comm}, "AIFC"), 240.0},
      {"loop type 2", test::aiffImage({comm, formChunk("basc", test::bascBody(8, 2))}), none},
      {"ID3 chunk wins over basc",
       test::aiffImage({comm, formChunk("basc", test::bascBody(8, 1)),
                        formChunk("ID3 ", test::id3Tag(4, {test::id3Frame(4, "TBPM",
                                                                          bytesOf("\x03"
                                                                                  "120"))}))}),
       120.0},
      {"two COMM chunks", test::aiffImage({comm, comm, formChunk("basc", test::bascBody(8, 1))}), none},
      {"two basc chunks",
       test::aiffImage({comm, formChunk("basc", test::bascBody(8, 1)), formChunk("basc", test::bascBody(8, 1))}), none},
      {"short basc", test::aiffImage({comm, formChunk("basc", Bytes(83, 0))}), none},
      {"no basc", test::aiffImage({comm, ssnd}), none},
      {"zero beats", test::aiffImage({comm, formChunk("basc", test::bascBody(0, 1))}), none},
      {"zero rate",
       test::aiffImage({formChunk("COMM", test::commBody(2, 88200, 16, 0)), formChunk("basc", test::bascBody(8, 1))}),
       none},
      {"no channels",
       test::aiffImage(
           {formChunk("COMM", test::commBody(0, 88200, 16, 44100)), formChunk("basc", test::bascBody(8, 1))}),
       none},
      {"trailing bytes after the walk",
       joined({test::aiffImage({comm, formChunk("basc", test::bascBody(8, 1))}), Bytes(3, 0)}), none},
      {"acid belongs to WAVE", test::aiffImage({formChunk("acid", test::acidBody(120.0f))}), none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readImage("aiff-" + c.name, c.image), c.tempo) << c.name;
}

// Wraps the given markup in a BWFXML root beside a version element, so a tempo element passed
// without ASWG becomes a direct child of the root and is not counted.
std::string bwf(const std::string& aswg) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML><IXML_VERSION>1.5</IXML_VERSION>" + aswg + "</BWFXML>";
}

// Tempo elements count only inside ASWG under a BWFXML root, in any letter case, and all of them
// have to agree, even across several ASWG elements.
TEST(TempoMetadata, IxmlTempoElementsOfAswg) {
  struct Case {
    std::string name;
    std::string xml;
    std::optional<double> tempo;
  };
  // A child element spoils a tempo even after readable digits, while CDATA counts as text. The
  // bytes C0 80 are an overlong form of NUL and not valid UTF-8; they sit in a note, yet the whole
  // document is refused.
  const Case cases[] = {
      {"one tempo", bwf("<ASWG><tempo>128</tempo></ASWG>"), 128.0},
      {"agreeing tempos", bwf("<ASWG><tempo>120</tempo></ASWG><ASWG><tempo>120.0</tempo></ASWG>"), 120.0},
      {"disagreeing tempos", bwf("<ASWG><tempo>120</tempo><tempo>121</tempo></ASWG>"), none},
      {"names in any case", "<bwfxml><aswg><Tempo> 99 </Tempo></aswg></bwfxml>", 99.0},
      {"CDATA text", bwf("<ASWG><tempo><![CDATA[128]]></tempo></ASWG>"), 128.0},
      {"element inside tempo", bwf("<ASWG><tempo>120<b/></tempo></ASWG>"), none},
      {"unparsable tempo", bwf("<ASWG><tempo>fast</tempo></ASWG>"), none},
      {"tempo outside ASWG", bwf("<tempo>120</tempo>"), none},
      {"other root", "<IXML><ASWG><tempo>120</tempo></ASWG></IXML>", none},
      {"document type",
       "<?xml version=\"1.0\"?><!DOCTYPE BWFXML [<!ENTITY t \"120\">]><BWFXML><ASWG><tempo>&t;</tempo></ASWG></BWFXML>",
       none},
      {"no ASWG", bwf(""), none},
      {"byte-order mark and trailing NULs",
       "\xEF\xBB\xBF" + bwf("<ASWG><tempo>100</tempo></ASWG>") + std::string(5, '\0'), 100.0},
      {"invalid UTF-8", bwf("<ASWG><note>\xC0\x80</note><tempo>100</tempo></ASWG>"), none},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh budget, so the subtraction below sees the cost of one document only.
    TempoTextBudget budget;
    EXPECT_EQ(readIxmlTempo(view(bytesOf(c.xml)), budget), c.tempo) << c.name;
    // The charge is the full size in bytes, including a byte-order mark and trailing NULs, and it
    // is also taken for documents that are refused or state no tempo.
    EXPECT_EQ(budget.remainingBytes, tempoTextBudgetBytes - c.xml.size()) << c.name;
    test::writeFuzzSeed("fuzz_tempo_tags", "ixml-" + c.name, bytesOf(c.xml));
  }
}

TEST(TempoMetadata, IxmlThatJuceCannotParseGivesNothing) {
  // JUCE's parser would spin forever on this one; it must be refused first.
  TempoTextBudget budget;
  // The document holds a well-placed tempo of 120, so an empty result can only come from refusing
  // the text as a whole.
  EXPECT_EQ(readIxmlTempo(view(bytesOf(bwf("<?x?>\x04<ASWG><tempo>120</tempo></ASWG>"))), budget), std::nullopt);
  // The same for a stray '&', which JUCE reads across markup up to any ';'.
  EXPECT_EQ(readIxmlTempo(view(bytesOf(bwf("&<ASWG><tempo><![CDATA[;<?x?>]]></tempo></ASWG>"))), budget), std::nullopt);
}

TEST(TempoMetadata, IxmlChunksShareOneBudgetPerFile) {
  // 700 KB of comment each: the second chunk no longer fits what is left.
  const std::string padding = "<!--" + std::string(700000, 'x') + "-->";
  // This chunk states no tempo, so the walk goes on past it, but its 700 KB are spent all the
  // same.
  const Bytes silent = test::riffChunk("iXML", bytesOf(padding + bwf("")));
  const Bytes stating = test::riffChunk("iXML", bytesOf(padding + bwf("<ASWG><tempo>120</tempo></ASWG>")));
  // The stating chunk fits when it is alone, which shows that the next result comes from the
  // budget and not from the size of one chunk.
  EXPECT_EQ(readTempoMetadata(view(test::waveImage({stating}))), 120.0);
  EXPECT_EQ(readTempoMetadata(view(test::waveImage({silent, stating}))), none);
  EXPECT_EQ(readTempoMetadata(view(test::aiffImage({test::formChunk("iXML", bytesOf(padding + bwf("")))}))), none);

  TempoTextBudget budget;
  // Ten bytes are fewer than the document needs, so it is turned away before anything is charged.
  budget.remainingBytes = 10;
  EXPECT_EQ(readIxmlTempo(view(bytesOf(bwf("<ASWG><tempo>1</tempo></ASWG>"))), budget), none);
  EXPECT_EQ(budget.remainingBytes, 10u); // nothing taken by a chunk that does not fit
}

// This check is stricter than XML itself: a document type is refused, and so is a processing
// instruction inside the root element, though one after the root is accepted.
TEST(TempoMetadata, BoundedXmlShapeCheck) {
  // Opens depth elements and closes them again, so nested(16) is 16 levels deep. The table accepts
  // 16 and refuses 17.
  const auto nested = [](int depth) { return repeat("<a>", depth) + repeat("</a>", depth); };
  struct Case {
    std::string xml;
    bool accepted;
  };
  // With the root, 4095 children make 4096 elements, the most accepted; 4096 children make 4097.
  // The length 8 keeps the NUL between the tags: 3 + 1 + 4 bytes.
  const Case cases[] = {
      {"<a/>", true},
      {"<?xml version=\"1.0\"?>\n<!-- c --><a b='1' c=\"2\">t &amp; <![CDATA[<x>]]><b/><!-- d --></a>\n<?pi?>", true},
      {"<a b='&lt;&#60;&#x3C;'>&amp;&quot;&apos;&gt;</a>", true},
      {"<a>&</a>", false},
      {"<a>&nbsp;</a>", false},
      {"<a b='&x;'/>", false},
      {"<a>&#;</a>", false},
      {"<a>&#x;</a>", false},
      {"<a>&<b><![CDATA[;]]></b></a>", false},
      {"<a><?pi x?><b/></a>", false},
      {"<a><?x?>z</a>", false},
      {"\xEF\xBB\xBF<a></a >", true},
      {"<_x:y-z.1 \xC3\xA9=\"v\"></_x:y-z.1>", true},
      {nested(16), true},
      {"<r>" + repeat("<a/>", 4095) + "</r>", true},
      {"", false},
      {"   ", false},
      {"<a>", false},
      {"<a></b>", false},
      {"<a></a x>", false},
      {"<!DOCTYPE a><a/>", false},
      {"<a><!ENTITY x 'y'></a>", false},
      {"<a/><b/>", false},
      {"text<a/>", false},
      {"<a/>text", false},
      {"<![CDATA[x]]><a/>", false},
      {"<a b=1/>", false},
      {"<a b/>", false},
      {"<a b='<'/>", false},
      {"<a b='1'c='2'/>", false},
      {"<a b='1/>", false},
      {"<1a/>", false},
      {"<a><</a>", false},
      {"<a><!-- open</a>", false},
      {std::string("<a>\0</a>", 8), false},
      {nested(17), false},
      {"<r>" + repeat("<a/>", 4096) + "</r>", false},
  };
  // The message is cut to 80 characters because the documents with thousands of elements run to
  // over 16,000.
  for (const Case& c : cases)
    EXPECT_EQ(isBoundedWellFormedXml(view(bytesOf(c.xml))), c.accepted) << c.xml.substr(0, 80);
  // The text alone is 1 MiB and the tags add 7 bytes, so only the size of this otherwise plain
  // document speaks against it.
  EXPECT_FALSE(isBoundedWellFormedXml(view(bytesOf("<a>" + std::string(1048576, 'x') + "</a>"))));
}

// compressBound gives the largest size the result can have. compress2 needs that much room and
// then writes the real length back into size.
Bytes zlibBody(const std::string& json, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(json.size()));
  Bytes out(size);
  // EXPECT is used because an ASSERT returns without a value and so does not compile in a function
  // that returns Bytes.
  EXPECT_EQ(
      compress2(out.data(), &size, reinterpret_cast<const Bytef*>(json.data()), static_cast<uLong>(json.size()), level),
      Z_OK);
  // Cuts off the unused room; without this, bytes that are not part of the stream would follow the
  // checksum.
  out.resize(size);
  return out;
}

// Times and tempos are pasted in as raw JSON, so a caller can pass "\"120\"" to get a string where
// a number belongs. One entry {"0", "120"} gives {"Version":1,"Tempo":[{"t":0,"tempo":120}]}.
std::string tempoMap(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out = "{\"Version\":1,\"Tempo\":[";
  for (std::size_t i = 0; i < entries.size(); ++i)
    out += (i ? ",{\"t\":" : "{\"t\":") + entries[i].first + ",\"tempo\":" + entries[i].second + "}";
  return out + "]}";
}

// A map gives a tempo only if its first entry is at time 0, times do not go back and all tempos
// agree closely: 97.5 and 97.50001 do, and the first is returned.
TEST(TempoMetadata, CompressedTempoMapsGiveOnlyAConstantTempo) {
  // 4096 containers in all: the root, the array and 4094 entries.
  std::string manyEqual = "{\"Tempo\":[";
  // The times 0 to 4093 rise by one, so order and start are valid and the equal tempos give 110.
  for (int i = 0; i < 4094; ++i)
    manyEqual += (i ? ",{\"t\":" : "{\"t\":") + std::to_string(i) + ",\"tempo\":110}";
  // Drops the brace that ends the last entry, so the first ']' meets an object that is still open.
  const std::string tooMany = manyEqual.substr(0, manyEqual.size() - 1) + "]]}"; // unbalanced on purpose
  std::string overCount = manyEqual.substr(0, manyEqual.size() - 2) + ",{\"t\":9999,\"tempo\":110}]}";
  // The array is closed only now because the text cut above needs it still open.
  manyEqual += "]}";

  struct Case {
    std::string name;
    Bytes body;
    std::optional<double> tempo;
  };
  Bytes badAdler = zlibBody(tempoMap({{"0", "120"}}));
  // The last byte belongs to the Adler-32 checksum, so the compressed data still inflates and only
  // the checksum is wrong.
  badAdler.back() ^= 1;
  Bytes truncated = zlibBody(tempoMap({{"0", "120"}}));
  // Six bytes take the 4-byte checksum and the last two bytes of compressed data.
  truncated.resize(truncated.size() - 6);
  Bytes dictionary = zlibBody(tempoMap({{"0", "120"}}));
  // Bit 0x20 of the second zlib header byte announces a preset dictionary.
  dictionary[1] |= 0x20;
  // In "nested too deep" the root and 16 arrays make 17 levels. Both this and the lone surrogate
  // sit outside the Tempo array, yet they void the map, so a fault anywhere in the JSON counts.
  const Case cases[] = {
      {"constant", zlibBody(tempoMap({{"0", "120"}, {"4", "120"}})), 120.0},
      {"fractional", zlibBody(tempoMap({{"0.0", "97.5"}, {"2.5", "97.50001"}})), 97.5},
      {"changing", zlibBody(tempoMap({{"0", "120"}, {"4", "90"}})), none},
      {"first entry not at 0", zlibBody(tempoMap({{"1", "120"}})), none},
      {"time goes back", zlibBody(tempoMap({{"0", "120"}, {"8", "120"}, {"4", "120"}})), none},
      {"tempo as text", zlibBody(tempoMap({{"0", "\"120\""}})), none},
      {"tempo out of range", zlibBody(tempoMap({{"0", "1001"}})), none},
      {"empty map", zlibBody(tempoMap({})), none},
      {"4094 entries", zlibBody(manyEqual, 9), 110.0},
      {"4095 entries", zlibBody(overCount, 9), none},
      {"unbalanced", zlibBody(tooMany, 9), none},
      {"root is an array", zlibBody("[" + tempoMap({{"0", "120"}}) + "]"), none},
      {"trailing text", zlibBody(tempoMap({{"0", "120"}}) + " x"), none},
      {"repeated key", zlibBody("{\"Tempo\":[{\"t\":0,\"tempo\":120,\"tempo\":90}]}"), none},
      {"nested too deep",
       zlibBody("{\"Tempo\":[{\"t\":0,\"tempo\":120}],\"x\":" + repeat("[", 16) + repeat("]", 16) + "}"), none},
      {"surrogate escape", zlibBody("{\"n\":\"\\ud800\",\"Tempo\":[{\"t\":0,\"tempo\":120}]}"), none},
      {"wrong Adler-32", badAdler, none},
      {"cut short", truncated, none},
      {"preset dictionary flag", dictionary, none},
      {"not zlib", bytesOf("{\"Tempo\":[]}"), none},
      {"too short", Bytes{0x78, 0x9c, 3, 0, 0}, none},
  };
  for (const Case& c : cases) {
    // A null budget is allowed and means that no shared budget is charged.
    EXPECT_EQ(readResUTempo(view(c.body), nullptr), c.tempo) << c.name;
    // Bodies of 4096 or more compressed bytes are not written as seeds. A seed is a whole WAVE
    // image around the body, while the reader above gets the bare body.
    if (c.body.size() < 4096)
      test::writeFuzzSeed("fuzz_tempo_tags", "resu-" + c.name, test::waveImage({test::riffChunk("ResU", c.body)}));
  }
}

TEST(TempoMetadata, CompressedTempoMapsSpendTheSharedBudget) {
  const std::string json = tempoMap({{"0", "120"}});
  const Bytes body = zlibBody(json);
  TempoTextBudget budget;
  EXPECT_EQ(readResUTempo(view(body), &budget), 120.0);
  // The charge is the size of the inflated JSON, not of the compressed body.
  EXPECT_EQ(budget.remainingBytes, tempoTextBudgetBytes - json.size());

  budget.remainingBytes = json.size() - 1; // one byte short
  // Running out midway uses up what was left, so the budget ends at 0. An iXML document that does
  // not fit takes nothing, because its size is known beforehand.
  EXPECT_EQ(readResUTempo(view(body), &budget), none);
  EXPECT_EQ(budget.remainingBytes, 0u);
  EXPECT_EQ(readResUTempo(view(body), &budget), none); // nothing left

  // In a WAVE walk the map is a chunk like any other; AIFF files have none.
  EXPECT_EQ(readTempoMetadata(view(test::waveImage({test::riffChunk("ResU", body)}))), 120.0);
  EXPECT_EQ(readTempoMetadata(view(test::aiffImage({test::formChunk("ResU", body)}))), none);
}

TEST(TempoMetadata, UnknownSignaturesAndTinyImagesGiveNothing) {
  EXPECT_EQ(readTempoMetadata({}), none);
  EXPECT_EQ(readTempoMetadata(view(bytesOf("RIFF"))), none);
  EXPECT_EQ(readTempoMetadata(view(bytesOf("RIFF\0\0\0\0AVI "))), none);
  // The same text gives 120 when read as a name, but an image needs a known signature and is not
  // searched for such words.
  EXPECT_EQ(readTempoMetadata(view(bytesOf("Drums 120 BPM"))), none);
}

// Uses the steady clock, which does not jump when the system time is set. What run does besides
// reading, such as copying its input, is part of the measured time.
double secondsOf(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Five letters: a prefix, then the index in base 26, so that names of one
// prefix sort as their indexes do.
std::string letterName(char prefix, std::size_t index) {
  // Fills the last four letters from the right: index 27 with prefix 'm' gives "maabb". Names stay
  // distinct up to 26^4 = 456,976, well above the counts used here.
  std::string name(5, 'a');
  name[0] = prefix;
  for (std::size_t i = 4; i > 0; --i, index /= 26)
    name[i] = static_cast<char>('a' + index % 26);
  return name;
}

// A constant map of one entry beside 100,000 more keys.
Bytes manyKeyMap(char prefix) {
  // Each extra key takes 10 bytes, so the JSON comes to about 1 MB before it is compressed.
  std::string json = "{\"Tempo\":[{\"t\":0,\"tempo\":120}]";
  for (std::size_t k = 0; k < 100000; ++k)
    json += ",\"" + letterName(prefix, k) + "\":0";
  return zlibBody(json + "}");
}

// Each attribute takes 9 bytes, about 990,000 for all 110,000. Going downwards, every new name
// sorts before all earlier ones, the costly order for a sorted table that inserts at the front.
std::string manyAttributeIxml(char prefix, bool downwards) {
  std::string xml = "<BWFXML><ASWG";
  for (std::size_t k = 0; k < 110000; ++k)
    xml += " " + letterName(prefix, downwards ? 109999 - k : k) + "=\"\"";
  return xml + "><tempo>120</tempo></ASWG></BWFXML>";
}

// A document's names outlive it in no table, so what was read before costs
// the next document nothing: names sorting before every earlier one cost what
// the same count costs alone.
TEST(TempoMetadata, ManyKeyMapsCostTheSameWhateverCameBefore) {
  // Of the three prefixes, 'z' sorts after the names read first and 'b' before all earlier ones.
  const Bytes alone = manyKeyMap('m');
  const Bytes first = manyKeyMap('z');
  const Bytes second = manyKeyMap('b');
  std::optional<double> tempo;
  // The tempo leaves the timed call through the captured variable, so the check stays outside the
  // measurement and proves that the map was really read to a result.
  const double aloneSeconds = secondsOf([&] { tempo = readResUTempo(view(alone), nullptr); });
  EXPECT_EQ(tempo, 120.0);
  const double firstSeconds = secondsOf([&] { tempo = readResUTempo(view(first), nullptr); });
  EXPECT_EQ(tempo, 120.0);
  const double secondSeconds = secondsOf([&] { tempo = readResUTempo(view(second), nullptr); });
  EXPECT_EQ(tempo, 120.0);
  // The factor 3 and the extra 0.05 seconds leave room for noise on a busy machine, while a cost
  // that grows with the square of the number of keys would go well beyond them.
  EXPECT_LT(firstSeconds, 3 * aloneSeconds + 0.05);
  EXPECT_LT(secondSeconds, 3 * aloneSeconds + 0.05);
}

TEST(TempoMetadata, ManyAttributeIxmlCostsTheSameInEitherOrder) {
  const std::string upwards = manyAttributeIxml('u', false);
  const std::string downwards = manyAttributeIxml('d', true);
  // Stops the test early if the names or their count ever grow past 1 MiB, since a refused
  // document would be fast and make the timing meaningless.
  ASSERT_LT(downwards.size(), 1048576u);
  std::optional<double> tempo;
  TempoTextBudget budget;
  const double upwardsSeconds = secondsOf([&] { tempo = readIxmlTempo(view(bytesOf(upwards)), budget); });
  EXPECT_EQ(tempo, 120.0);
  // The second document needs its own budget: two of about 990,000 bytes do not fit into one, as
  // two of 700 KB already do not.
  TempoTextBudget another;
  const double downwardsSeconds = secondsOf([&] { tempo = readIxmlTempo(view(bytesOf(downwards)), another); });
  EXPECT_EQ(tempo, 120.0);
  EXPECT_LT(downwardsSeconds, 3 * upwardsSeconds + 0.05);
}

} // namespace
} // namespace sorvane::prototype
