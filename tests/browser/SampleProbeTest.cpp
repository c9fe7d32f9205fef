/*
 * Builds audio containers in memory, byte by byte, and checks which tempo the probe finds in them.
 * The helpers at the top assemble tags and chunks, probeBytes runs the probe over the bytes, and
 * tempoOf does the same but also stores the bytes as a fuzz seed. Many cases damage one field of a
 * valid image, so the offsets in them depend on the exact layout the helpers produce. Besides the
 * tempo, tests read the budgets the probe has left, which show how much it read, and the
 * incomplete and exhausted flags, which tell a file without a tempo from a search cut short.
 */
#include "browser/SampleProbe.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/TempoTagFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace sorvane::prototype {
namespace {

using test::Bytes;
using test::bytesOf;
using test::joined;

// Typed as an optional double so that it compares directly with a probe's tempo.
const std::optional<double> none;

// Keeps the probe beside its result, because the budgets it has left and its exhausted flag are
// part of what is checked.
struct Probed {
  SampleProbeResult result;
  SampleProbe probe;
};

Probed probeBytes(const Bytes& bytes, std::uint64_t byteBudget = SampleProbe::standardByteBudget,
                  std::uint64_t readBudget = SampleProbe::standardReadBudget) {
  // The stream reads straight from the caller's bytes without copying them.
  juce::MemoryInputStream stream(bytes.data(), bytes.size(), false);
  Probed out{{}, SampleProbe{&stream, static_cast<std::int64_t>(bytes.size())}};
  out.probe.byteBudget = byteBudget;
  out.probe.readBudget = readBudget;
  out.result = probeSampleFile(out.probe);
  // The stream is local and dies on return, so the returned probe must not keep pointing at it.
  out.probe.stream = nullptr;
  return out;
}

std::optional<double> tempoOf(const std::string& name, const Bytes& bytes) {
  test::writeFuzzSeed("fuzz_probe", name, bytes);
  return probeBytes(bytes).result.tempo;
}

// A Vorbis header packet starts with its type byte and the word vorbis: 1 is identification, 3
// comments, 5 setup.
Bytes vorbisPacket(std::uint8_t type, const Bytes& body) {
  Bytes out{type};
  test::appendText(out, "vorbis");
  return joined({out, body});
}

// The 23 zero bytes bring the identification packet to its proper 30 bytes (1 + 6 + 23), and the
// lone 1 after the comments is the framing bit. The setup packet is only filler.
Bytes oggVorbisWithComments(const std::vector<std::string>& comments) {
  return test::oggStream({vorbisPacket(1, Bytes(23, 0)),
                          vorbisPacket(3, joined({test::vorbisComments("enc", comments), Bytes{1}})),
                          vorbisPacket(5, Bytes(200, 9))});
}

// ID3v2.2 uses three-letter frame names, later versions four. The leading zero byte selects
// Latin-1 text.
Bytes tbpm(int version, const std::string& text, std::uint8_t formatFlags = 0) {
  return test::id3Frame(version, version == 2 ? "TBP" : "TBPM", joined({Bytes{0}, bytesOf(text)}), formatFlags);
}

// The extra zero bytes lengthen the chunk without moving the tempo, to show how much of a long
// body gets read.
Bytes acidChunk(float bpm, std::size_t extra = 0) {
  Bytes body = test::acidBody(bpm);
  body.resize(body.size() + extra, 0);
  return test::riffChunk("acid", body);
}

Bytes ixml(const std::string& tempo) {
  return bytesOf("<BWFXML><ASWG><tempo>" + tempo + "</tempo></ASWG></BWFXML>");
}

// COMM supplies frame count and rate, basc the beats: 88200 / 44100 is 2 s, and 4 beats in 2 s
// make 120 per minute.
Bytes aiffWithBasc(std::uint16_t loopType) {
  // 88200 frames at 44100 Hz holding 4 beats: 120 BPM.
  return test::aiffImage({test::formChunk("COMM", test::commBody(2, 88200, 16, 44100)),
                          test::formChunk("basc", test::bascBody(4, loopType)), test::formChunk("SSND", Bytes(16, 0))});
}

// moov/udta/meta/ilst/tmpo/data under `wrappers` extra moov levels.
Bytes mp4Nested(int wrappers, const Bytes& data) {
  // This box is 20 bytes long, 8 of header and 12 of brands, so moov starts at offset 20.
  // Mp4AtomRules relies on that offset.
  const Bytes ftyp = test::mp4Box("ftyp", bytesOf("M4A mp42mp41"));
  const Bytes ilst = test::mp4Box("ilst", test::mp4Box("tmpo", data));
  // The four zero bytes are the version and flags that meta carries before its child boxes.
  Bytes tree = test::mp4Box("moov", test::mp4Box("udta", test::mp4Box("meta", joined({Bytes(4, 0), ilst}))));
  for (int i = 0; i < wrappers; ++i)
    tree = test::mp4Box("moov", tree);
  return joined({ftyp, tree});
}

TEST(SampleProbe, FindsTheTempoOfEveryContainer) {
  const Bytes listInfo = test::riffChunk("LIST", test::listBody("INFO", {{"IBPM", bytesOf("96")}}));
  struct Case {
    std::string name;
    Bytes bytes;
    std::optional<double> tempo;
  };
  // In the AIFF holding both, the ID3 tempo of 90 wins over the 120 from basc although its chunk
  // comes later. The last two entries are not known containers and must give no tempo.
  const Case cases[] = {
      {"mp3 id3v2.4", joined({test::id3Tag(4, {tbpm(4, "128")}), Bytes(400, 0xFF)}), 128.0},
      {"mp3 id3v2.3", joined({test::id3Tag(3, {test::id3Frame(3, "TIT2", Bytes{0, 'x'}), tbpm(3, "99.5")})}), 99.5},
      {"mp3 id3v2.2", test::id3Tag(2, {tbpm(2, "140")}), 140.0},
      {"ogg vorbis", oggVorbisWithComments({"TITLE=x", "BPM=124"}), 124.0},
      {"wav acid", test::waveImage({test::riffChunk("fmt ", Bytes(16, 0)), acidChunk(87.5f)}), 87.5},
      {"wav list", test::waveImage({listInfo}), 96.0},
      {"wav ixml", test::waveImage({test::riffChunk("iXML", ixml("101"))}), 101.0},
      {"wav id3 chunk", test::waveImage({test::riffChunk("id3 ", test::id3Tag(3, {tbpm(3, "77")}))}), 77.0},
      {"aiff basc", aiffWithBasc(1), 120.0},
      {"aiff id3 before basc",
       test::aiffImage({test::formChunk("COMM", test::commBody(2, 88200, 16, 44100)),
                        test::formChunk("basc", test::bascBody(4, 1)),
                        test::formChunk("ID3 ", test::id3Tag(4, {tbpm(4, "90")}))}),
       90.0},
      {"aifc ixml", test::aiffImage({test::formChunk("iXML", ixml("66"))}, "AIFC"), 66.0},
      {"flac", test::flacImage({{0, Bytes(34, 0)}, {4, test::vorbisComments("v", {"tempo=133"})}}), 133.0},
      {"caf", test::cafImage({{"desc", Bytes(32, 0)}, {"info", test::cafInfoBody({{"tempo", "72"}})}}), 72.0},
      {"mp4", test::mp4WithTempo(174), 174.0},
      {"riff not wave", [] {
         // The acid chunk stays valid and only the form type at offset 8 changes, so a missing
         // tempo is due to the type alone.
         Bytes b = test::waveImage({acidChunk(120)});
         std::memcpy(b.data() + 8, "AVI ", 4);
         return b;
       }(),
       none},
      {"unknown", joined({bytesOf("MThd"), Bytes(40, 0)}), none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tempoOf(c.name, c.bytes), c.tempo) << c.name;
    // Finding nothing in a file searched to its end is a complete answer, so the entries without a
    // tempo must not be flagged either.
    EXPECT_FALSE(probeBytes(c.bytes).result.incomplete) << c.name;
  }
}

TEST(SampleProbe, ShortFilesAreNeitherTaggedNorIncomplete) {
  const Probed p = probeBytes(bytesOf("ID3\x04\x00\x00\x00\x00\x00\x00"));
  EXPECT_EQ(p.result.tempo, none);
  EXPECT_FALSE(p.result.incomplete);
  // The untouched byte budget shows that the probe turns the file down before charging a read.
  EXPECT_EQ(p.probe.byteBudget, SampleProbe::standardByteBudget);
}

TEST(SampleProbe, Id3TagRules) {
  const Bytes frames = tbpm(4, "128");
  // Flag 0x80 marks unsynchronised content, and the whole tag is passed over.
  Bytes unsynchronised = test::id3Tag(4, {frames}, 0x80);
  // In v2.4 the extended header's size is synchsafe and counts itself, so 6 covers 4 size bytes
  // and 2 more. In v2.3 the size leaves out its own field, so 6 is followed by 6 bytes.
  Bytes extendedV4 = test::id3Tag(4, {frames}, 0x40, joined({test::synchsafe32(6), Bytes{1, 0}}));
  Bytes extendedV3 = test::id3Tag(3, {tbpm(3, "128")}, 0x40, joined({Bytes{0, 0, 0, 6}, Bytes(6, 0)}));
  // A size of 2 can't even hold the 4-byte size field.
  Bytes badExtended = test::id3Tag(4, {frames}, 0x40, joined({test::synchsafe32(2), Bytes{1, 0}}));
  // In v2.2 the same flag bit means compression, not an extended header.
  Bytes compressedV2 = test::id3Tag(2, {tbpm(2, "128")}, 0x40);
  Bytes version5 = test::id3Tag(4, {frames});
  version5[3] = 5;
  Bytes notSynchsafe = test::id3Tag(4, {frames});
  // Each of the four size bytes from offset 6 must have its top bit clear.
  notSynchsafe[8] |= 0x80;
  Bytes tooLong = test::id3Tag(4, {frames});
  // Only 20 bytes follow the tag, so 30 more make it end 10 bytes past the end of the file.
  tooLong[9] = static_cast<std::uint8_t>(tooLong[9] + 30); // past the 20 bytes after it
  // An encrypted or grouped frame is skipped on its own and the search goes on, so the second
  // frame's tempo is the one expected.
  const Bytes encrypted = test::id3Tag(4, {tbpm(4, "128", 0x04), tbpm(4, "64")});
  const Bytes groupedV3 = test::id3Tag(3, {tbpm(3, "128", 0x20), tbpm(3, "65")});
  // Zero bytes where a frame name belongs are padding and end the tag, so the valid frame behind
  // them isn't reached.
  const Bytes padding = test::id3Tag(3, {Bytes(10, 0), tbpm(3, "128")});
  const Bytes unusableText = test::id3Tag(3, {tbpm(3, "fast"), tbpm(3, "67")});
  // The text is 132 characters long. An overlong frame is skipped rather than cut to a usable 68.
  const Bytes longFrame = test::id3Tag(3, {tbpm(3, "68" + std::string(130, ' ')), tbpm(3, "69")});
  const Bytes badFrameSize = [&] {
    Bytes b = test::id3Tag(4, {tbpm(4, "128")});
    // Offset 16 is the 10-byte tag header, the 4-byte frame name and then the third size byte,
    // whose top bit must be clear in v2.4.
    b[10 + 6] |= 0x80;
    return b;
  }();
  const std::pair<Bytes, std::optional<double>> cases[] = {
      {unsynchronised, none}, {extendedV4, 128.0},  {extendedV3, 128.0}, {badExtended, none},  {compressedV2, none},
      {version5, none},       {notSynchsafe, none}, {tooLong, none},     {encrypted, 64.0},    {groupedV3, 65.0},
      {padding, none},        {unusableText, 67.0}, {longFrame, 69.0},   {badFrameSize, none},
  };
  int i = 0;
  for (const auto& [tag, tempo] : cases) {
    EXPECT_EQ(tempoOf("id3-" + std::to_string(i), joined({tag, Bytes(20, 0xFF)})), tempo) << "case " << i;
    ++i;
  }
}

TEST(SampleProbe, ChunkWalkReadsOnlyWhatHoldsATempo) {
  // A 30-byte acid chunk costs the 12 header bytes, one chunk header and 24
  // body bytes.
  const Probed acid = probeBytes(test::waveImage({acidChunk(123, 6)}));
  EXPECT_EQ(acid.result.tempo, 123.0);
  EXPECT_EQ(SampleProbe::standardByteBudget - acid.probe.byteBudget, 12u + 8 + 24);
  // The chunk costs one unit of the read budget, while the 12-byte file header costs none.
  EXPECT_EQ(SampleProbe::standardReadBudget - acid.probe.readBudget, 1u);

  // A LIST above 1 MiB is passed over without counting as exhaustion.
  Bytes bigList = test::listBody("INFO", {{"IBPM", bytesOf("50")}, {"ICMT", Bytes(1100000, 'c')}});
  const Probed skipped = probeBytes(test::waveImage({test::riffChunk("LIST", bigList), acidChunk(111)}));
  // 111 rather than 50 proves that the walk stepped over the LIST and went on to the chunk behind
  // it.
  EXPECT_EQ(skipped.result.tempo, 111.0);
  EXPECT_FALSE(skipped.probe.exhausted);
  EXPECT_FALSE(skipped.result.incomplete);

  // The RIFF size is never trusted; a chunk past the end stops the walk.
  Bytes riffSize = test::waveImage({acidChunk(125)});
  // Offsets 4 and 5 are the low bytes of the little-endian RIFF size, which now claims far more
  // than the file holds.
  riffSize[4] = 0xFF;
  riffSize[5] = 0xFF;
  EXPECT_EQ(tempoOf("riff-size", riffSize), 125.0);
  Bytes chunkPastEnd = test::waveImage({test::riffChunk("JUNK", Bytes(8, 0)), acidChunk(125)});
  // Offset 16 is the low size byte of the first chunk, after 12 header bytes and the 4-byte name.
  // Its body starts at 20 and now claims 57 bytes, reaching 77 in a 60-byte file, so the acid
  // chunk is never seen.
  chunkPastEnd[16] = 9 + 8 + 40;
  EXPECT_EQ(tempoOf("chunk-past-end", chunkPastEnd), none);
  // An odd chunk whose pad byte is missing at the end of the file.
  EXPECT_EQ(tempoOf("missing-pad",
                    [] {
                      Bytes b = test::aiffImage({test::formChunk("COMM", test::commBody(2, 88200, 16, 44100)),
                                                 test::formChunk("basc", test::bascBody(4, 1)),
                                                 test::formChunk("SSND", Bytes(15, 0))});
                      // Without the pad byte the walk doesn't end exactly at the end of the file,
                      // which is enough to withhold the basc tempo.
                      b.pop_back();
                      return b;
                    }()),
            none);
}

TEST(SampleProbe, AiffBeatsCountOnlyForACompleteWalk) {
  EXPECT_EQ(tempoOf("basc-1", aiffWithBasc(1)), 120.0);
  EXPECT_EQ(tempoOf("basc-2", aiffWithBasc(2)), none);
  Bytes trailing = aiffWithBasc(1);
  // One stray byte after the last chunk leaves the walk incomplete, so beats and duration are not
  // turned into a tempo.
  trailing.push_back(0);
  EXPECT_EQ(tempoOf("basc-trailing", trailing), none);
  // The basc tempo is computed only at the end: an iXML chunk after it wins.
  const Bytes ixmlLater =
      test::aiffImage({test::formChunk("COMM", test::commBody(2, 88200, 16, 44100)),
                       test::formChunk("basc", test::bascBody(4, 1)), test::formChunk("iXML", ixml("130"))});
  EXPECT_EQ(tempoOf("basc-ixml", ixmlLater), 130.0);
}

TEST(SampleProbe, FlacAndOggCollectionsAreBounded) {
  // The tempo comes first in the block, yet it isn't found: a block this large is refused as a
  // whole and the result says so through incomplete.
  const Bytes bigComments = test::vorbisComments("v", {"BPM=128", "PAD=" + std::string(2 * 1048576, 'p')});
  const Probed flac = probeBytes(test::flacImage({{0, Bytes(34, 0)}, {4, bigComments}}));
  EXPECT_EQ(flac.result.tempo, none);
  EXPECT_TRUE(flac.result.incomplete);
  // The first comment block decides, tempo or none.
  EXPECT_EQ(tempoOf("flac-first-decides", test::flacImage({{0, Bytes(34, 0)},
                                                           {4, test::vorbisComments("v", {"TITLE=x"})},
                                                           {4, test::vorbisComments("v", {"BPM=128"})}})),
            none);
  EXPECT_EQ(tempoOf("flac-last-block", test::flacImage({{0, Bytes(34, 0)}})), none);

  // An identification packet spread over pages that pass 1 MiB in all.
  std::vector<Bytes> pages;
  // 17 pages of 65025 bytes make 1,105,425, just past 1 MiB (1,048,576), where 16 pages would stay
  // below it.
  for (int i = 0; i < 17; ++i) {
    Bytes page = test::oggStream({Bytes(255 * 255, 'x')});
    // A packet of 255 * 255 bytes needs 255 full lacing values and a closing zero. Removing the
    // zero, which follows the 27-byte page header and those 255 values, leaves the packet open for
    // the next page.
    page.erase(page.begin() + 27 + 255); // no closing lacing value: the packet goes on
    // Offset 26 holds the number of lacing values, which must match the shortened table.
    page[26] = 255;
    pages.push_back(page);
  }
  pages.push_back(oggVorbisWithComments({"BPM=128"}));
  const Probed ogg = probeBytes(joined(pages));
  EXPECT_EQ(ogg.result.tempo, none);
  EXPECT_TRUE(ogg.result.incomplete);
  EXPECT_TRUE(ogg.probe.exhausted);

  Bytes wrongVersion = oggVorbisWithComments({"BPM=128"});
  // Offset 4 is the Ogg structure version, and only 0 is accepted.
  wrongVersion[4] = 1;
  EXPECT_EQ(tempoOf("ogg-version", wrongVersion), none);
}

TEST(SampleProbe, Mp4AtomRules) {
  // Counting moov as depth 0, udta, meta, ilst and tmpo follow, and data sits at depth 5. Each
  // wrapper adds one, so two wrappers put it at 7.
  EXPECT_EQ(tempoOf("mp4-depth-ok", mp4Nested(0, test::mp4IntegerData(128))), 128.0);
  // One extra level leaves the data atom at depth 6, the deepest searched.
  EXPECT_EQ(tempoOf("mp4-deepest", mp4Nested(1, test::mp4IntegerData(128))), 128.0);
  EXPECT_EQ(tempoOf("mp4-too-deep", mp4Nested(2, test::mp4IntegerData(128))), none);
  EXPECT_EQ(tempoOf("mp4-type", mp4Nested(0, test::mp4IntegerData(128, 1))), none);
  // Type 21 marks a big-endian integer, but here it has a 4-byte value, giving a 12-byte body that
  // isn't accepted as a tempo.
  Bytes twelve;
  test::appendU32be(twelve, 21);
  test::appendU32be(twelve, 0);
  test::appendU32be(twelve, 128);
  EXPECT_EQ(tempoOf("mp4-twelve-bytes", mp4Nested(0, test::mp4Box("data", twelve))), none);
  EXPECT_EQ(tempoOf("mp4-zero-tempo", mp4Nested(0, test::mp4IntegerData(0))), none);

  // A 64-bit size and a size running to the end of the parent.
  Bytes large = mp4Nested(0, test::mp4IntegerData(93));
  const std::size_t moov = 20;
  Bytes wide(large.begin(), large.begin() + moov);
  // A size field of 1 announces a 64-bit size after the name. The header grows from 8 to 16 bytes,
  // so the size written is the old one plus 8, and the old header is left out when the rest is
  // copied.
  test::appendU32be(wide, 1);
  test::appendText(wide, "moov");
  test::appendU64be(wide, large.size() - moov + 8);
  wide.insert(wide.end(), large.begin() + moov + 8, large.end());
  EXPECT_EQ(tempoOf("mp4-large-size", wide), 93.0);
  Bytes toEnd = large;
  // Size 0 means that the box runs to the end of its parent, here the file.
  std::memset(toEnd.data() + moov, 0, 4);
  EXPECT_EQ(tempoOf("mp4-size-zero", toEnd), 93.0);
  Bytes tooSmall = large;
  // A box of 4 bytes would be smaller than its own 8-byte header.
  tooSmall[moov + 3] = 4;
  EXPECT_EQ(tempoOf("mp4-size-small", tooSmall), none);
}

TEST(SampleProbe, BudgetsBoundTheWorkAndSayWhenTheyRanOut) {
  std::vector<Bytes> chunks(5000, test::riffChunk("JUNK", {}));
  chunks.push_back(acidChunk(120));
  const Probed manyChunks = probeBytes(test::waveImage(chunks));
  EXPECT_EQ(manyChunks.result.tempo, none);
  EXPECT_TRUE(manyChunks.result.incomplete);
  // Running out of read units makes the result incomplete but leaves exhausted unset. That flag is
  // for a refused charge, as in the 38-byte case below.
  EXPECT_FALSE(manyChunks.probe.exhausted);
  EXPECT_EQ(manyChunks.probe.readBudget, 0u);

  // A found tempo is complete unless a read was refused on the way.
  const Bytes twoChunks = test::waveImage({test::riffChunk("JUNK", {}), acidChunk(120)});
  // Two chunks need exactly two units, so spending the last one doesn't count as running out.
  const Probed lastUnit = probeBytes(twoChunks, SampleProbe::standardByteBudget, 2);
  EXPECT_EQ(lastUnit.result.tempo, 120.0);
  EXPECT_FALSE(lastUnit.result.incomplete);
  // The file header and two chunk headers take 28 of the 38 bytes. The 10 left can't pay for the
  // 24-byte acid body, and a refused read charges nothing, so they remain.
  const Probed noBytes = probeBytes(twoChunks, 12 + 8 + 8 + 10);
  EXPECT_EQ(noBytes.result.tempo, none);
  EXPECT_TRUE(noBytes.probe.exhausted);
  EXPECT_TRUE(noBytes.result.incomplete);
  EXPECT_EQ(noBytes.probe.byteBudget, 10u);

  // iXML text is charged to the text budget.
  const Bytes withIxml = test::waveImage({test::riffChunk("iXML", ixml("101"))});
  juce::MemoryInputStream ixmlStream(withIxml.data(), withIxml.size(), false);
  SampleProbe small{&ixmlStream, static_cast<std::int64_t>(withIxml.size())};
  // The iXML text is 48 characters long, so 10 can't cover it.
  small.textBudget = 10;
  EXPECT_EQ(probeSampleFile(small).tempo, none);
  juce::MemoryInputStream again(withIxml.data(), withIxml.size(), false);
  SampleProbe standard{&again, static_cast<std::int64_t>(withIxml.size())};
  EXPECT_EQ(probeSampleFile(standard).tempo, 101.0);
  // The charge is the length of the whole iXML text, not just of the tempo inside it.
  EXPECT_EQ(standard.textBudget, SampleProbe::standardTextBudget - ixml("101").size());
}

TEST(SampleProbe, ErrorsOfTheStreamPropagate) {
  // Length and seeking succeed, so the exception can only come from the read itself.
  class Failing final : public juce::InputStream {
  public:
    juce::int64 getTotalLength() override { return 1000; }
    bool isExhausted() override { return false; }
    juce::int64 getPosition() override { return 0; }
    bool setPosition(juce::int64) override { return true; }
    int read(void*, int) override { throw std::runtime_error("read failed"); }
  } failing;
  SampleProbe probe{&failing, 1000};
  EXPECT_THROW(probeSampleFile(probe), std::runtime_error);

  // A length larger than the stream gives short reads, not an error.
  const Bytes acid = test::waveImage({acidChunk(120)});
  // The stream ends 4 bytes before the length the probe is told, which cuts off the end of the
  // acid body where the tempo is stored.
  juce::MemoryInputStream shortStream(acid.data(), acid.size() - 4, false);
  SampleProbe lying{&shortStream, static_cast<std::int64_t>(acid.size())};
  EXPECT_EQ(probeSampleFile(lying).tempo, none);
}

} // namespace
} // namespace sorvane::prototype
