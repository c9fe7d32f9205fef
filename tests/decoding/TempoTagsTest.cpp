/*
 * Builds small tagged audio images in memory and checks which tempo, if any, is read from ID3,
 * Ogg, FLAC, CAF and MP4 data. Tests with a table pair bytes with an expected number or none, and
 * a loop runs the rows. Whole images mostly go through readImage, which stores them as fuzz seeds
 * before calling readTempoMetadata. Narrower readers are called directly where a limit or a field
 * rule is easier to isolate. Many refused images are a good one with a byte or two changed, so one
 * rule at a time decides the result.
 */
#include "decoding/TempoTags.h"
#include "decoding/TempoMetadata.h"

#include "tests/decoding/TempoTestSupport.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/TempoTagFixtures.h"

#include <gtest/gtest.h>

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

// An ID3 text frame body: the encoding byte, then the bytes as given.
Bytes text(std::uint8_t encoding, const Bytes& bytes) {
  return joined({Bytes{encoding}, bytes});
}

// Encoding byte 0. Characters go in as raw bytes, so "12\xE9" becomes 00 31 32 E9 and the row that
// uses it tests a byte above 127.
Bytes latin1(const std::string& s) {
  return text(0, bytesOf(s));
}

// Writes its own byte order mark, unlike utf16be: "12" becomes FF FE 31 00 32 00. The zero high
// byte limits it to single-byte characters.
Bytes utf16le(const std::string& s) {
  Bytes out{0xff, 0xfe};
  for (char c : s) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// Leaves the mark out so that rows can test encoding 2, which needs none, and encoding 1 with and
// without one. A caller that wants the mark joins FE FF in front.
Bytes utf16be(const std::string& s) {
  Bytes out;
  for (char c : s) {
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

TEST(TempoTags, Id3TextFrameEncodings) {
  struct Case {
    std::string name;
    Bytes body;
    std::optional<double> tempo;
  };
  // The length limit counts the encoding byte and the trailing zeros: latin1("120") is 4 bytes, so
  // 124 zeros give 128, still read as 120, and 125 zeros give 129, refused. A stray byte or a
  // character above 127 voids the whole text; the digits before it are not returned.
  const Case cases[] = {
      {"Latin-1", latin1("120"), 120.0},
      {"UTF-8 with terminator", text(3, bytesOf(std::string_view("96.5\0", 5))), 96.5},
      {"UTF-16 little-endian mark", text(1, utf16le("120")), 120.0},
      {"UTF-16 big-endian mark", text(1, joined({Bytes{0xfe, 0xff}, utf16be("120")})), 120.0},
      {"UTF-16 without a mark", text(1, utf16be("120")), none},
      {"UTF-16BE without a mark", text(2, utf16be("120")), 120.0},
      {"UTF-16 with terminator", text(1, joined({utf16le("128"), Bytes{0, 0}})), 128.0},
      {"odd UTF-16 length", text(2, joined({utf16be("120"), Bytes{0}})), none},
      {"character above 127", text(1, joined({utf16le("12"), Bytes{0xe9, 0x00}})), none},
      {"Latin-1 character above 127", latin1("12\xE9"), none},
      {"unknown encoding", text(4, bytesOf("120")), none},
      {"encoding only", Bytes{0}, none},
      {"128 bytes", joined({latin1("120"), Bytes(124, 0)}), 120.0},
      {"129 bytes", joined({latin1("120"), Bytes(125, 0)}), none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readId3TextNumber(view(c.body)), c.tempo) << c.name;
}

// Each byte carries seven bits, so {0, 0, 2, 1} is 2 * 128 + 1 = 257.
TEST(TempoTags, SynchsafeIntegers) {
  EXPECT_EQ(readSynchsafeInteger(view(Bytes{0, 0, 2, 1})), 257u);
  // Four full bytes give 28 set bits, the largest value of the usual four-byte size.
  EXPECT_EQ(readSynchsafeInteger(view(Bytes{0x7f, 0x7f, 0x7f, 0x7f})), 0x0fffffffu);
  // A set top bit is refused, not masked off.
  EXPECT_EQ(readSynchsafeInteger(view(Bytes{0, 0x80, 0, 0})), std::nullopt);
  // No bytes read as zero, not as a failure, so a caller that needs a size must check the length
  // itself.
  EXPECT_EQ(readSynchsafeInteger({}), 0u);
  // The value would be 0, yet ten bytes are refused for their number.
  EXPECT_EQ(readSynchsafeInteger(view(Bytes(10, 0))), std::nullopt);
}

TEST(TempoTags, Id3TagsOfVersionsTwoToFour) {
  using test::id3Frame;
  using test::id3Tag;
  const Bytes title3 = id3Frame(3, "TIT2", latin1("Loop"));
  // With the TBPM added below, the tempo sits in frame 4096, the last one that is visited. The
  // second list puts one more TXXX before it, which makes it frame 4097 and out of reach.
  std::vector<Bytes> manyFrames(4095, id3Frame(3, "TXXX", latin1("x")));
  manyFrames.push_back(id3Frame(3, "TBPM", latin1("87")));
  std::vector<Bytes> tooManyFrames(4096, id3Frame(3, "TXXX", latin1("x")));
  tooManyFrames.push_back(id3Frame(3, "TBPM", latin1("87")));
  Bytes extended3;
  test::appendU32be(extended3, 6); // size without its own 4 bytes
  extended3.resize(10, 0);
  // Version 2.4 counts the four size bytes too, and stores the size synchsafe: 4 + 2 = 6. The 2.3
  // header above also says 6 but occupies 10 bytes, so mixing up the two rules would start the
  // frame walk at the wrong place.
  Bytes extended4 = joined({test::synchsafe32(6), Bytes{1, 0}}); // the whole header
  Bytes oversizedTag = id3Tag(3, {id3Frame(3, "TBPM", latin1("120"))});
  // Byte 9 is the low byte of the tag size, so the tag now claims one byte more than the image
  // holds.
  oversizedTag[9] += 1;
  Bytes highBitSize = id3Tag(3, {id3Frame(3, "TBPM", latin1("120"))});
  // Sizes in the tag header are synchsafe, so a top bit set in byte 8 makes the size invalid.
  highBitSize[8] |= 0x80;
  struct Case {
    std::string name;
    Bytes tag;
    std::optional<double> tempo;
  };
  // The flag 0x40 depends on the version: compression in 2.2, which is refused, and an extended
  // header in 2.3 and 2.4, which is stepped over. A skipped or unreadable TBPM lets a later one
  // answer, as with 99 then 100, while a zero frame ID ends the walk even with a good frame behind
  // the 20 bytes. The oversized frame declares 0x100 = 256 bytes and has none.
  const Case cases[] = {
      {"v2.2 TBP", id3Tag(2, {id3Frame(2, "TT2", latin1("Loop")), id3Frame(2, "TBP", latin1("120"))}), 120.0},
      {"v2.2 compression", id3Tag(2, {id3Frame(2, "TBP", latin1("120"))}, 0x40), none},
      {"v2.3 TBPM", id3Tag(3, {title3, id3Frame(3, "TBPM", latin1("120"))}), 120.0},
      {"v2.3 unsynchronised", id3Tag(3, {id3Frame(3, "TBPM", latin1("120"))}, 0x80), none},
      {"v2.3 compressed frame skipped",
       id3Tag(3, {id3Frame(3, "TBPM", latin1("99"), 0x80), id3Frame(3, "TBPM", latin1("100"))}), 100.0},
      {"v2.3 grouped frame skipped", id3Tag(3, {id3Frame(3, "TBPM", latin1("99"), 0x20)}), none},
      {"v2.3 extended header", id3Tag(3, {id3Frame(3, "TBPM", latin1("120"))}, 0x40, extended3), 120.0},
      {"v2.4 TBPM", id3Tag(4, {id3Frame(4, "TBPM", text(3, bytesOf("130")))}), 130.0},
      {"v2.4 data-length indicator skipped",
       id3Tag(4, {id3Frame(4, "TBPM", latin1("99"), 0x01), id3Frame(4, "TBPM", latin1("110"))}), 110.0},
      {"v2.4 only a flagged frame", id3Tag(4, {id3Frame(4, "TBPM", latin1("99"), 0x01)}), none},
      {"v2.4 status flags do not matter", id3Tag(4, {id3Frame(4, "TBPM", latin1("111"), 0x02)}), 111.0},
      {"v2.4 extended header", id3Tag(4, {id3Frame(4, "TBPM", latin1("120"))}, 0x40, extended4), 120.0},
      {"extended header larger than the tag", id3Tag(4, {}, 0x40, joined({test::synchsafe32(60), Bytes{1, 0}})),
       none},
      {"first unreadable TBPM, then a good one",
       id3Tag(3, {id3Frame(3, "TBPM", latin1("abc")), id3Frame(3, "TBPM", latin1("95"))}), 95.0},
      {"padding ends the frames", id3Tag(3, {Bytes(20, 0), id3Frame(3, "TBPM", latin1("120"))}), none},
      {"frame larger than the tag", joined({id3Tag(3, {joined({bytesOf("TBPM"), Bytes{0, 0, 1, 0, 0, 0}})})}), none},
      {"tag larger than the bytes", oversizedTag, none},
      {"size byte with its top bit", highBitSize, none},
      {"version 5", [] {
         Bytes t = id3Tag(4, {id3Frame(4, "TBPM", latin1("120"))});
         // Byte 3 of the tag header is the major version. The frame inside remains well formed for
         // 2.4, so the version alone has to stop the read.
         t[3] = 5;
         return t;
       }(),
       none},
      {"4096 frames visited", id3Tag(3, manyFrames), 87.0},
      {"beyond 4096 frames", id3Tag(3, tooManyFrames), none},
  };
  // The prefix keeps the seed names of the formats apart, since rows of different tables may share
  // a name.
  for (const Case& c : cases)
    EXPECT_EQ(readImage("id3-" + c.name, c.tag), c.tempo) << c.name;
}

// A Vorbis header packet is a type byte, the word "vorbis" and a body. Types 1, 3 and 5 are the
// identification, comment and setup headers.
Bytes vorbisPacket(int type, const Bytes& body) {
  return joined({Bytes{static_cast<std::uint8_t>(type)}, bytesOf("vorbis"), body});
}

// The closing 1 is the framing bit that ends a Vorbis comment header. Opus tags have no such byte,
// so the Opus packet below is joined without this helper.
Bytes vorbisComment(const std::vector<std::string>& comments) {
  return vorbisPacket(3, joined({test::vorbisComments("Xiph.Org libVorbis I 20200704", comments), Bytes{1}}));
}

TEST(TempoTags, OggCommentPackets) {
  // 1 + 6 + 23 = 30 bytes, the length of a real identification header. Its fields are zero, so the
  // tempo has to be found without a usable rate or channel count.
  const Bytes ident = vorbisPacket(1, Bytes(23, 0));
  const Bytes setup = vorbisPacket(5, Bytes(300, 7));
  const Bytes opusHead = joined({bytesOf("OpusHead"), Bytes(11, 1)});
  const Bytes opusTags = joined({bytesOf("OpusTags"), test::vorbisComments("libopus 1.3.1", {"TEMPO=88"})});
  struct Case {
    std::string name;
    Bytes image;
    std::optional<double> tempo;
  };
  // The comment header is accepted as the first or second packet but not as the third. Inside the
  // list an unreadable value is passed over, so BPM=abc gives way to TEMPO=90, which in turn hides
  // BPM=91. The 600-character description pushes its packet over 255 bytes, so it needs several
  // lacing values.
  const Case cases[] = {
      {"Vorbis", test::oggStream({ident, vorbisComment({"TITLE=Loop", "BPM=128"}), setup}), 128.0},
      {"Opus", test::oggStream({opusHead, opusTags}), 88.0},
      {"lower-case key", test::oggStream({ident, vorbisComment({"tempo=100"})}), 100.0},
      {"first valid comment wins", test::oggStream({ident, vorbisComment({"BPM=abc", "TEMPO=90", "BPM=91"})}), 90.0},
      {"comment packet without tempo", test::oggStream({ident, vorbisComment({"TITLE=x"}), vorbisComment({"BPM=1"})}),
       none},
      {"comment header first", test::oggStream({vorbisComment({"BPM=70"})}), 70.0},
      {"comment header third", test::oggStream({ident, setup, vorbisComment({"BPM=128"})}), none},
      {"second page of another stream", test::oggStream({ident, vorbisComment({"BPM=128"})}, 7, {7, 8}), none},
      {"long comment across segments",
       test::oggStream({ident, vorbisComment({"DESCRIPTION=" + std::string(600, 'd'), "BPM=133"})}), 133.0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readImage("ogg-" + c.name, c.image), c.tempo) << c.name;

  Bytes wrongVersion = test::oggStream({ident, vorbisComment({"BPM=128"})});
  // Byte 4 of an Ogg page is the stream structure version, which has to be 0.
  wrongVersion[4] = 1;
  EXPECT_EQ(readTempoMetadata(view(wrongVersion)), none);
  Bytes cut = test::oggStream({ident, vorbisComment({"BPM=128"})});
  // The last page now promises two bytes more than are there, so its packet is refused although
  // the page before it is whole.
  cut.resize(cut.size() - 2);
  EXPECT_EQ(readTempoMetadata(view(cut)), none);
}

TEST(TempoTags, OggPacketsSpanningPages) {
  // One comment packet split over two pages: 255 bytes, then the rest.
  const Bytes packet = vorbisComment({"DESCRIPTION=" + std::string(300, 'd'), "BPM=141"});
  const Bytes ident = vorbisPacket(1, Bytes(23, 0));
  // The packet has 372 bytes: 255 go on the first page and 117 on the next.
  const Bytes head(packet.begin(), packet.begin() + 255);
  Bytes first = test::oggStream({head}); // lacing 255, 0: drop the closing 0
  // The lacing table starts at byte 27, so byte 28 is the closing 0. A last lacing value of 255
  // means that the packet goes on; with the 0 left in, it would end after 255 bytes, before
  // BPM=141.
  first.erase(first.begin() + 28);
  // Byte 26 counts the lacing values and has to drop from 2 to 1 with the erased one, or the first
  // audio byte would be taken for a lacing value.
  first[26] = 1;
  const Bytes rest(packet.begin() + 255, packet.end());
  const Bytes image = joined({test::oggStream({ident}), first, test::oggStream({rest})});
  EXPECT_EQ(readImage("ogg-spanning", image), 141.0);
}

TEST(TempoTags, CommentListBounds) {
  EXPECT_EQ(tempoFromCommentField(view(test::vorbisComments("v", {"BPM=120"}))), 120.0);
  Bytes overCount = test::vorbisComments("v", {"BPM=120"});
  // The vendor takes 4 + 1 bytes, so the little-endian count starts at byte 5. The one real
  // comment is still good, so the count has to be refused before any tempo is returned.
  overCount[5] = 0x01; // count 4097 (0x1001)
  overCount[6] = 0x10;
  EXPECT_EQ(tempoFromCommentField(view(overCount)), none);
  Bytes pastEnd = test::vorbisComments("v", {"BPM=120"});
  // The last comment declares 7 bytes and 6 remain; "BPM=12" must not be read as a tempo of 12.
  pastEnd.pop_back();
  EXPECT_EQ(tempoFromCommentField(view(pastEnd)), none);
  Bytes hugeVendor = test::vorbisComments("v", {"BPM=120"});
  // Byte 3 is the high byte of the little-endian vendor length, which becomes 0xff000001, far past
  // the end of the field.
  hugeVendor[3] = 0xff;
  EXPECT_EQ(tempoFromCommentField(view(hugeVendor)), none);
  // A key has to match as a whole and be followed by "=".
  EXPECT_EQ(tempoFromCommentField(view(test::vorbisComments("v", {"BPM", "BPMX=120", "XBPM=120"}))), none);
}

TEST(TempoTags, FlacVorbisCommentBlocks) {
  const Bytes streamInfo(34, 0);
  const Bytes comments = test::vorbisComments("reference libFLAC 1.4.2", {"BPM=128"});
  const Bytes silent = test::vorbisComments("reference libFLAC 1.4.2", {"TITLE=x"});
  Bytes afterLast = test::flacImage({{0, streamInfo}});
  // A block header is a type byte and a 24-bit big-endian size. The comment body is 42 bytes long,
  // so the low size byte is enough. The block itself is good, but it follows one that carries the
  // last-block flag.
  afterLast = joined({afterLast, Bytes{4}, Bytes{0, 0, static_cast<std::uint8_t>(comments.size())}, comments});
  Bytes overrun = test::flacImage({{0, streamInfo}, {4, comments}});
  overrun.pop_back();
  struct Case {
    std::string name;
    Bytes image;
    std::optional<double> tempo;
  };
  // A comment block without a tempo ends the search, even when a second comment block has one.
  const Case cases[] = {
      {"comment block", test::flacImage({{0, streamInfo}, {3, Bytes(18, 0)}, {4, comments}, {1, Bytes(10, 0)}}), 128.0},
      {"first comment block decides", test::flacImage({{0, streamInfo}, {4, silent}, {4, comments}}), none},
      {"block after the last flag", afterLast, none},
      {"block past the end", overrun, none},
      {"no comment block", test::flacImage({{0, streamInfo}}), none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readImage("flac-" + c.name, c.image), c.tempo) << c.name;
  // The walk is safe on bytes shorter than the signature too.
  EXPECT_EQ(tempo_tags_detail::readFlacBlockTempo(view(bytesOf("f"))), none);
  EXPECT_EQ(tempo_tags_detail::readCafChunkTempo(view(bytesOf("caf"))), none);
}

TEST(TempoTags, CafInfoChunks) {
  using test::cafInfoBody;
  const Bytes desc(32, 0);
  Bytes unterminated = cafInfoBody({{"title", "x"}, {"bpm", "128"}});
  // Takes the zero byte that ends "128", so the last value runs into the end of the body.
  unterminated.pop_back();
  Bytes dataToEnd = test::cafImage({{"desc", desc}});
  // Eight 0xff bytes are a chunk size of -1, which in CAF means that the data runs to the end of
  // the file. What looks like another CAF image with a bpm entry is then audio and must not be
  // searched.
  dataToEnd = joined({dataToEnd, bytesOf("data"), Bytes(8, 0xff), Bytes(4, 0),
                      test::cafImage({{"info", cafInfoBody({{"bpm", "128"}})}})});
  struct Case {
    std::string name;
    Bytes image;
    std::optional<double> tempo;
  };
  // Keys are matched without regard to case, and an unreadable value passes the turn to the next
  // entry. The entries also have to fill the body exactly: one byte left over voids a good "128".
  const Case cases[] = {
      {"bpm entry", test::cafImage({{"desc", desc}, {"info", cafInfoBody({{"title", "Loop"}, {"bpm", "128"}})}}),
       128.0},
      {"tempo entry", test::cafImage({{"info", cafInfoBody({{"TEMPO", "95.5"}})}}), 95.5},
      {"first valid entry", test::cafImage({{"info", cafInfoBody({{"bpm", "x"}, {"tempo", "90"}, {"bpm", "91"}})}}),
       90.0},
      {"other keys", test::cafImage({{"info", cafInfoBody({{"bpmx", "128"}, {"key", "C"}})}}), none},
      {"last value without terminator", test::cafImage({{"info", unterminated}}), none},
      {"bytes after the entries", test::cafImage({{"info", joined({cafInfoBody({{"bpm", "128"}}), Bytes{0}})}}), none},
      {"count above the entries",
       [&] {
         Bytes body = cafInfoBody({{"bpm", "128"}});
         // Byte 3 is the low byte of the big-endian entry count: two entries are declared and one
         // is present.
         body[3] = 2;
         return test::cafImage({{"info", body}});
       }(),
       none},
      {"data chunk of unknown size stops the walk", dataToEnd, none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readImage("caf-" + c.name, c.image), c.tempo) << c.name;
  // A count of zero is a valid empty list; the three bytes in the next check cannot even hold the
  // count. Both give none.
  EXPECT_EQ(readCafInfoTempo(view(Bytes{0, 0, 0, 0})), none);
  EXPECT_EQ(readCafInfoTempo(view(Bytes{0, 0, 0})), none);
}

// Wraps from the last name to the first, so the first name ends up outermost: {"moov", "udta"}
// gives moov around udta around inner. An empty list returns inner as it is.
Bytes nestIn(const std::vector<std::string>& types, const Bytes& inner) {
  Bytes out = inner;
  for (auto it = types.rbegin(); it != types.rend(); ++it)
    out = test::mp4Box(*it, out);
  return out;
}

TEST(TempoTags, Mp4TmpoItems) {
  using test::mp4Box;
  using test::mp4IntegerData;
  const Bytes ftyp = mp4Box("ftyp", bytesOf("isom"));
  const Bytes tmpo120 = mp4Box("tmpo", mp4IntegerData(120));
  Bytes large = test::mp4WithTempo(120);
  struct Case {
    std::string name;
    Bytes image;
    std::optional<double> tempo;
  };
  // A data payload is 10 bytes: a 4-byte type, 4 zero bytes and a 16-bit value; the odd row has
  // 11. A tmpo whose value is 0 passes the turn to the next tmpo, but a second data box in the
  // same tmpo is not tried. Five boxes around tmpo are accepted and six are not.
  const Case cases[] = {
      {"tmpo 120", test::mp4WithTempo(120), 120.0},
      {"tmpo 0", test::mp4WithTempo(0), none},
      {"tmpo 1001", test::mp4WithTempo(1001), none},
      {"other type indicator", joined({ftyp, nestIn({"moov", "udta", "ilst", "tmpo"}, mp4IntegerData(120, 1))}), none},
      {"payload not 10 bytes",
       joined({ftyp, nestIn({"moov", "udta", "ilst", "tmpo"}, mp4Box("data", joined({Bytes{0, 0, 0, 21},
                                                                                       Bytes(4, 0), Bytes{0, 120, 0}})))}),
       none},
      {"zero tmpo, then a later one",
       joined({ftyp, nestIn({"moov", "udta", "ilst"}, joined({mp4Box("tmpo", mp4IntegerData(0)), tmpo120}))}), 120.0},
      {"first data box decides its tmpo",
       joined({ftyp, nestIn({"moov", "udta", "ilst", "tmpo"}, joined({mp4IntegerData(0), mp4IntegerData(120)}))}), none},
      {"tmpo inside five boxes", joined({ftyp, nestIn({"moov", "udta", "ilst", "ilst", "ilst"}, tmpo120)}), 120.0},
      {"tmpo inside six boxes", joined({ftyp, nestIn({"moov", "udta", "ilst", "ilst", "ilst", "ilst"}, tmpo120)}), none},
      {"tmpo under an unknown box", joined({ftyp, nestIn({"moov", "trak", "ilst"}, tmpo120)}), none},
      {"data outside tmpo", joined({ftyp, nestIn({"moov", "udta", "ilst"}, mp4IntegerData(120))}), none},
      {"64-bit box size", [&] {
         const Bytes inner = nestIn({"udta", "ilst"}, tmpo120);
         Bytes moov;
         // A 32-bit size of 1 says that a 64-bit size follows the type. The header then takes 16
         // bytes, which the size below includes.
         test::appendU32be(moov, 1);
         test::appendText(moov, "moov");
         test::appendU64be(moov, inner.size() + 16);
         return joined({ftyp, moov, inner});
       }(),
       120.0},
      {"size 0 runs to the end", [&] {
         Bytes moov = nestIn({"moov", "udta", "ilst"}, tmpo120);
         // A size of 0 means that the box reaches to the end of the image.
         moov[0] = moov[1] = moov[2] = moov[3] = 0;
         return joined({ftyp, moov});
       }(),
       120.0},
      {"box smaller than its header", joined({ftyp, Bytes{0, 0, 0, 4}, bytesOf("moov"), tmpo120}), none},
      {"box past the end", [&] {
         Bytes moov = nestIn({"moov", "udta", "ilst"}, tmpo120);
         // The low size byte goes from 50 to 51, one byte past the end of the image.
         moov[3] += 1;
         return joined({ftyp, moov});
       }(),
       none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readImage("mp4-" + c.name, c.image), c.tempo) << c.name;
}

TEST(TempoTags, Mp4BoxBudgetIsSharedByAllLevels) {
  const Bytes tmpo = test::mp4Box("tmpo", test::mp4IntegerData(120));
  const Bytes image = nestIn({"moov", "udta", "ilst"}, tmpo);
  // moov, udta, ilst, tmpo and data: five boxes.
  std::uint32_t budget = 5;
  // The budget is passed by reference and each box visited takes one from it, so it has to be set
  // again before the next call.
  EXPECT_EQ(readMp4Tempo(view(image), budget, 0, false), 120.0);
  EXPECT_EQ(budget, 0u);
  // Four boxes reach tmpo but not the data box inside it, so there is no value to return.
  budget = 4;
  EXPECT_EQ(readMp4Tempo(view(image), budget, 0, false), none);
  // Sibling boxes before moov spend the same budget.
  std::vector<Bytes> parts(4095, test::mp4Box("free", {}));
  // 4095 free boxes and the five of the image make 4100, more than the budget allows.
  parts.push_back(image);
  budget = mp4TempoBoxBudget;
  EXPECT_EQ(readMp4Tempo(view(joined(parts)), budget, 0, false), none);
  budget = mp4TempoBoxBudget;
  EXPECT_EQ(readMp4Tempo(view(image), budget, 7, false), none); // too deep to start with
}

} // namespace
} // namespace sorvane::prototype
