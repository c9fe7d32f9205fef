/*
 * Checks what the browser learns about a sample from its bytes: a tempo and a key from the tags,
 * and frames, rate and channels from the headers. Most cases build a file in memory, write it to a
 * temporary folder and open it as one FileInput, which goes first to readTags and then to
 * readAudioDimensions. Other cases hand bytes straight to the text and key parsers, so a failure
 * there points at the parser and not at the file walk. Expected refusals show as an empty tempo,
 * an empty key or dimensions that are not valid, not as exceptions.
 */
#include "browser/FileBrowserMetadata.h"
#include "browser/PreviewReader.h"
#include "tests/support/CafAiffcWriter.h"
#include "tests/support/FlacFixture.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/Mp3Fixture.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TempoTagFixtures.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sorvane::prototype::file_browser_metadata {
namespace {

using test::Bytes;
using test::bytesOf;
using test::joined;

// Typed as an optional so that a missing tempo is compared as missing; a tempo of 0.0 would be a
// value and would fail the comparison.
const std::optional<double> none;

juce::File fileOf(const std::filesystem::path& path) {
  return juce::File(juce::String(path.string()));
}

// An ID3 text frame's body starts with its encoding byte: 0 is Latin-1, 1 is UTF-16 with a byte
// order mark, 2 is UTF-16BE and 3 is UTF-8. The text itself is not converted, so callers must pass
// bytes that fit the encoding they name, or deliberately do not.
Bytes textFrame(int version, const char* id, const Bytes& text, std::uint8_t encoding = 0, std::uint8_t flags = 0) {
  return test::id3Frame(version, id, joined({Bytes{encoding}, text}), flags);
}

// Vorbis header packets share one prefix, the type byte and then "vorbis". Type 1 is
// identification, 3 the comments and 5 the setup.
Bytes vorbisPacket(std::uint8_t type, const Bytes& body) {
  Bytes out{type};
  test::appendText(out, "vorbis");
  return joined({out, body});
}

// Only the comment packet holds real content; the other two are filler of a plausible shape, so
// this stream can be searched for tags but not decoded. The single byte 1 after the comments is
// the framing bit that ends a Vorbis comment header.
Bytes oggVorbis(const std::vector<std::string>& comments) {
  return test::oggStream({vorbisPacket(1, Bytes(23, 0)),
                          vorbisPacket(3, joined({test::vorbisComments("enc", comments), Bytes{1}})),
                          vorbisPacket(5, Bytes(100, 3))});
}

// Counts samples, not frames: 2000 values written as stereo make 1000 frames. The values run from
// -100 to 99 and repeat.
std::vector<std::int32_t> quietRamp(std::size_t count) {
  std::vector<std::int32_t> values(count);
  for (std::size_t i = 0; i < count; ++i)
    values[i] = static_cast<std::int32_t>(i % 200) - 100;
  return values;
}

// An MPEG-1 Layer III frame header (128 kbit/s, 44.1 kHz, stereo unless
// mono) with a Xing or Info frame count at its place, padded to one frame.
Bytes mpegInfoFrame(const char* tag, std::uint32_t frames, bool mono = false, std::uint32_t flags = 1) {
  // In the last byte the top two bits are the channel mode: 0x64 gives 01, joint stereo, and 0xC4
  // gives 11, mono.
  Bytes out{0xFF, 0xFB, 0x90, static_cast<std::uint8_t>(mono ? 0xC4 : 0x64)};
  // The tag follows the side information, whose length depends on the channel mode: 4 header bytes
  // plus 32 are 36 for stereo, 4 plus 17 are 21 for mono.
  out.resize(mono ? 21 : 36, 0);
  test::appendText(out, tag);
  // Bit 0 of the flags announces a frame count. The count is written below whatever the flags say,
  // so a test can leave it in place but unannounced.
  test::appendU32be(out, flags);
  test::appendU32be(out, frames);
  // 144 * 128000 / 44100 is 417.96, cut to 417 because the header's padding bit is clear.
  out.resize(417, 0);
  return out;
}

struct Read {
  Tags tags;
  AudioDimensions dimensions;
};

// GoogleTest builds a new fixture object for each test, so the file counter starts again at 0 with
// every one.
class FileBrowserMetadata : public test::TempFolderTest {
protected:
  // Both readers get the same input one after the other, so the dimensions must come out right
  // wherever the tag pass left the read position.
  Read read(const std::string& name, const Bytes& bytes) {
    // Small files double as seeds for the fuzz probe; the tests with 70000-byte structures stay
    // out of that collection.
    if (bytes.size() <= 65536)
      test::writeFuzzSeed("fuzz_probe", "metadata-" + name, bytes);
    const juce::File file = fileOf(temp.write(name, bytes));
    FileInput input(file);
    // EXPECT and not ASSERT, because a fatal assertion can only return from a function without a
    // result.
    EXPECT_TRUE(input.opened());
    Read out;
    out.tags = readTags(input);
    out.dimensions = readAudioDimensions(input);
    return out;
  }
  // The counter gives each file of a test its own name, so a later call does not write over an
  // earlier file.
  Tags tagsOf(const Bytes& bytes) { return read("tags-" + std::to_string(++files_), bytes).tags; }
  AudioDimensions dimensionsOf(const Bytes& bytes) {
    return read("dimensions-" + std::to_string(++files_), bytes).dimensions;
  }

private:
  int files_ = 0;
};

TEST_F(FileBrowserMetadata, TempoKeyAndDimensionsOfEveryContainer) {
  const auto stereo = quietRamp(2000);
  const Bytes wav = test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::wave)
                        .chunk("fmt ", test::waveFormatBody(1, 2, 48000, 16))
                        .chunk("acid", test::acidBody(128))
                        .chunk("data", test::pcmBytes(stereo, 16, false))
                        .bytes();
  const auto mono = quietRamp(88200);
  // The tempo comes from beats and length together: 4 beats over 88200 frames at 44100 Hz are 4
  // beats in 2 seconds, hence the 120 expected below.
  const Bytes aiff = test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::aiff)
                         .chunk("COMM", test::aiffCommBody(1, 88200, 16, 44100))
                         .chunk("basc", test::bascBody(4, 1))
                         .chunk("SSND", test::aiffSsndBody(test::pcmBytes(mono, 16, true)))
                         .bytes();
  test::FlacEncodeOptions flacOptions;
  flacOptions.comments = {"TITLE=Loop", "BPM=126", "KEY=F#m"};
  const Bytes flac = test::encodeFlac(stereo, 2, 16, 44100, flacOptions);
  const Bytes ogg = oggVorbis({"TEMPO=95", "initialkey=Cm"});
  // The 64 zero bytes are padding inside the tag; the audio joined on later starts only after
  // them.
  const Bytes id3 =
      test::id3Tag(3, {textFrame(3, "TBPM", bytesOf("128")), textFrame(3, "TKEY", bytesOf("Am")), Bytes(64, 0)});
  const Bytes mp3Audio = test::encodeMp3(temp.path(), test::sine(44100, 44100, 220.0, 0.3f, 2), 2, 44100);
  const Bytes mp3 = joined({id3, mp3Audio});
  // The info chunk carries a key as well, but the table expects none: for CAF the tag pass gives
  // the tempo alone.
  const Bytes caf = test::cafFile({test::cafDescriptionChunk(44100, 0, 4, 2, 16),
                                   {"info", test::cafInfoBody({{"tempo", "84"}, {"key signature", "G"}})},
                                   test::cafDataChunk(Bytes(400, 0))});
  const Bytes mp4 = test::mp4WithTempo(140);

  // The MP3 frame count is the one JUCE's reader takes from the same Info frame.
  auto reader = preview_reader::openReader(std::make_unique<juce::MemoryInputStream>(mp3.data(), mp3.size(), false));
  // Fatal, since the next line dereferences the reader.
  ASSERT_TRUE(reader);
  const auto mp3Frames = static_cast<std::uint64_t>(reader->lengthInSamples);
  EXPECT_GE(mp3Frames, 44100u);
  // An encoder pads one second of audio at both ends, so the length is not exactly 44100. Fewer
  // than four extra frames of 1152 samples are allowed, which puts the limit at 48708.
  EXPECT_LT(mp3Frames, 44100u + 4 * 1152);

  struct Case {
    std::string name;
    Bytes bytes;
    std::optional<double> tempo;
    std::string key;
    AudioDimensions dimensions;
  };
  // An empty last field stands for default dimensions: FLAC, Ogg, CAF and MP4 give tags here but
  // no dimensions. WAV and AIFF have theirs from the PCM layout, for instance 2000 values / 2
  // channels = 1000 frames.
  const Case cases[] = {
      {"loop.wav", wav, 128.0, "", {1000, 48000, 2, true}},
      {"loop.aiff", aiff, 120.0, "", {88200, 44100, 1, true}},
      {"loop.flac", flac, 126.0, "F#m", {}},
      {"loop.ogg", ogg, 95.0, "Cm", {}},
      {"loop.mp3", mp3, 128.0, "Am", {mp3Frames, 44100, 2, true}},
      {"loop.caf", caf, 84.0, "", {}},
      {"loop.m4a", mp4, 140.0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read(c.name, c.bytes);
    EXPECT_EQ(r.tags.tempo, c.tempo);
    EXPECT_EQ(r.tags.key.toStdString(), c.key);
    EXPECT_EQ(r.dimensions.valid, c.dimensions.valid);
    EXPECT_EQ(r.dimensions.frames, c.dimensions.frames);
    EXPECT_EQ(r.dimensions.sampleRate, c.dimensions.sampleRate);
    EXPECT_EQ(r.dimensions.channels, c.dimensions.channels);
  }
}

TEST_F(FileBrowserMetadata, Id3KeyFrames) {
  // Writes the mark FF FE and then the low byte of each unit first, as encoding 1 expects of
  // little-endian text.
  const auto utf16le = [](std::u16string_view text) {
    Bytes out{0xFF, 0xFE};
    for (char16_t c : text) {
      out.push_back(static_cast<std::uint8_t>(c));
      out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
  };
  // Writes no byte order mark, which suits encoding 2. The same bytes under encoding 1 are refused
  // by the case without a mark.
  const auto utf16be = [](std::u16string_view text) {
    Bytes out;
    for (char16_t c : text) {
      out.push_back(static_cast<std::uint8_t>(c >> 8));
      out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
  };
  struct Case {
    std::string name;
    Bytes tag;
    std::string key;
  };
  // The limits are tried from both sides: 24 characters pass and 25 give nothing. A compressed or
  // grouped frame is passed over and the next TKEY counts, while zero bytes before a frame end the
  // search. Flag 0x40 of the tag header depends on the version: in 2.4 it announces an extended
  // header, here 6 bytes long with its own size field included, and in 2.2 it means compression,
  // which gives no key.
  const Case cases[] = {
      {"v2.3", test::id3Tag(3, {textFrame(3, "TKEY", bytesOf("Am"))}), "Am"},
      {"v2.4", test::id3Tag(4, {textFrame(4, "TKEY", bytesOf("Ebm"))}), "Ebm"},
      {"v2.2", test::id3Tag(2, {textFrame(2, "TKE", bytesOf("D"))}), "D"},
      {"unsynchronised", test::id3Tag(3, {textFrame(3, "TKEY", bytesOf("Am"))}, 0x80), ""},
      {"24 characters", test::id3Tag(3, {textFrame(3, "TKEY", bytesOf(std::string(24, 'k')))}), std::string(24, 'k')},
      {"25 characters", test::id3Tag(3, {textFrame(3, "TKEY", bytesOf(std::string(25, 'k')))}), ""},
      {"tab inside", test::id3Tag(3, {textFrame(3, "TKEY", bytesOf("A\tm"))}), ""},
      {"spaces around", test::id3Tag(3, {textFrame(3, "TKEY", bytesOf("  Am \n"))}), "Am"},
      {"ends at nul", test::id3Tag(3, {textFrame(3, "TKEY", bytesOf(std::string("F\0junk", 6)))}), "F"},
      {"utf-16 ascii", test::id3Tag(3, {textFrame(3, "TKEY", utf16le(u"Bbm"), 1)}), "Bbm"},
      {"utf-16be ascii", test::id3Tag(4, {textFrame(4, "TKEY", utf16be(u"G"), 2)}), "G"},
      {"utf-16 non-ascii", test::id3Tag(3, {textFrame(3, "TKEY", utf16le(u"C\u266Fm"), 1)}), ""},
      {"utf-16 without mark", test::id3Tag(3, {textFrame(3, "TKEY", utf16be(u"G"), 1)}), ""},
      {"utf-8 non-ascii", test::id3Tag(4, {textFrame(4, "TKEY", bytesOf("C\xE2\x99\xAFm"), 3)}), "C\xE2\x99\xAFm"},
      {"latin-1 non-ascii", test::id3Tag(3, {textFrame(3, "TKEY", bytesOf("C\xE9"), 0)}), ""},
      {"compressed v2.3",
       test::id3Tag(3, {textFrame(3, "TKEY", bytesOf("Am"), 0, 0x80), textFrame(3, "TKEY", bytesOf("E"))}), "E"},
      {"grouped v2.4",
       test::id3Tag(4, {textFrame(4, "TKEY", bytesOf("Am"), 0, 0x40), textFrame(4, "TKEY", bytesOf("E"))}), "E"},
      {"after padding", test::id3Tag(3, {Bytes(10, 0), textFrame(3, "TKEY", bytesOf("Am"))}), ""},
      {"extended header v2.4",
       test::id3Tag(4, {textFrame(4, "TKEY", bytesOf("B"))}, 0x40, joined({test::synchsafe32(6), Bytes{1, 0}})), "B"},
      {"compressed v2.2", test::id3Tag(2, {textFrame(2, "TKE", bytesOf("D"))}, 0x40), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser gets the bare tag first, then the same tag goes through a file with other bytes
    // behind it. Both ways must agree, so the trailing bytes may not leak into the key.
    EXPECT_EQ(readId3Key(c.tag).toStdString(), c.key);
    EXPECT_EQ(tagsOf(joined({c.tag, Bytes(100, 0)})).key.toStdString(), c.key);
  }
  // Only a tag that lies whole in the bytes is read.
  const Bytes tag = test::id3Tag(3, {textFrame(3, "TKEY", bytesOf("Am"))});
  // One byte short of the size in its header, the tag gives nothing, although the cut falls in the
  // last frame's text.
  EXPECT_EQ(readId3Key(std::span(tag).first(tag.size() - 1)), juce::String());
}

// Tempo and key come by different routes with different reach. The key needs its structure within
// a bounded read, the tempo does not.
TEST_F(FileBrowserMetadata, LargeStructuresGiveTheProbeTempoButNoKey) {
  // Pictures push the key beyond the first 64 KiB; the probe still walks
  // the frames to the tempo.
  const Bytes picture = test::id3Frame(3, "APIC", Bytes(70000, 7));
  const Bytes id3 =
      test::id3Tag(3, {picture, textFrame(3, "TBPM", bytesOf("128")), textFrame(3, "TKEY", bytesOf("Am"))});
  const Tags big = tagsOf(joined({id3, Bytes(1000, 0)}));
  EXPECT_EQ(big.tempo, 128.0);
  EXPECT_EQ(big.key, juce::String());

  // The key stands near the front of the block here; the long PAD entry makes the block as a whole
  // too large, and that alone loses the key.
  const Bytes comments = test::vorbisComments("v", {"BPM=131", "KEY=Am", "PAD=" + std::string(70000, 'p')});
  const Tags flac = tagsOf(test::flacImage({{0, Bytes(34, 0)}, {4, comments}}));
  EXPECT_EQ(flac.tempo, 131.0);
  EXPECT_EQ(flac.key, juce::String());
  // Counterpart to the large block: with 500 bytes of padding (block type 1) between STREAMINFO
  // and the comments, the walk steps over the padding and still finds the key.
  const Tags small =
      tagsOf(test::flacImage({{0, Bytes(34, 0)}, {1, Bytes(500, 0)}, {4, test::vorbisComments("v", {"KEY=Am"})}}));
  EXPECT_EQ(small.key, "Am");
}

TEST_F(FileBrowserMetadata, OggAndVorbisCommentKeys) {
  // Field names match whatever their case, and spaces around the value are cut off.
  EXPECT_EQ(tagsOf(oggVorbis({"TITLE=x", "initialkey=  Dm "})).key, "Dm");
  // An empty value does not settle the search; the next key field is used.
  EXPECT_EQ(tagsOf(oggVorbis({"KEY=", "Key=A"})).key, "A");
  // The whole field name must match, not just its beginning.
  EXPECT_EQ(tagsOf(oggVorbis({"KEYS=A"})).key, juce::String());
  // An Opus comment packet starts with "OpusTags" and has no type byte. Its tempo is found, but
  // its key is not reported.
  const Bytes opus = test::oggStream({joined({bytesOf("OpusHead"), Bytes(11, 1)}),
                                      joined({bytesOf("OpusTags"), test::vorbisComments("v", {"KEY=Am", "BPM=99"})})});
  const Tags opusTags = tagsOf(opus);
  EXPECT_EQ(opusTags.key, juce::String());
  EXPECT_EQ(opusTags.tempo, 99.0);

  // The comment header must be among the first two packets of one stream.
  const Bytes ident = vorbisPacket(1, Bytes(23, 0));
  const Bytes comment = vorbisPacket(3, test::vorbisComments("v", {"KEY=Am"}));
  EXPECT_EQ(readOggKey(test::oggStream({ident, comment})), "Am");
  EXPECT_EQ(readOggKey(test::oggStream({ident, vorbisPacket(5, Bytes(9, 0)), comment})), juce::String());
  EXPECT_EQ(readOggKey(test::oggStream({ident, comment}, 5, {5, 6})), juce::String());
  Bytes cut = test::oggStream({ident, comment});
  // Cutting three bytes leaves the last page incomplete, and with it the comment packet, so no
  // part of it is used.
  cut.resize(cut.size() - 3);
  EXPECT_EQ(readOggKey(cut), juce::String());

  EXPECT_EQ(keyFromVorbisComments(test::vorbisComments("v", {})), juce::String());
  Bytes overrun = test::vorbisComments("v", {"KEY=Am"});
  // Byte 9 is the low byte of the first comment's length: 4 bytes of vendor length, 1 byte "v" and
  // 4 bytes of comment count come before it. It changes from 6 to 200, far past the end of the
  // packet, which must give no key and no read beyond the bytes.
  overrun[9] = 200;
  EXPECT_EQ(keyFromVorbisComments(overrun), juce::String());
}

TEST_F(FileBrowserMetadata, AcidTempoOfTheTagPass) {
  // The acid chunk follows the sound data here, so the walk has to step over the audio to reach
  // it.
  const auto acidWav = [](float bpm) {
    return test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::wave)
        .chunk("fmt ", test::waveFormatBody(1, 1, 8000, 16))
        .chunk("data", Bytes(100, 0))
        .chunk("acid", test::acidBody(bpm))
        .bytes();
  };
  // 97.5 is exact in float and in double, so the comparison needs no tolerance. The other values
  // fix the range: 0 means no tempo, 1000 still counts and 1001 does not.
  EXPECT_EQ(tagsOf(acidWav(97.5f)).tempo, 97.5);
  EXPECT_EQ(tagsOf(acidWav(0)).tempo, none);
  EXPECT_EQ(tagsOf(acidWav(1001)).tempo, none);
  EXPECT_EQ(tagsOf(acidWav(1000)).tempo, 1000.0);
}

// Dimensions are all or nothing: a layout with any inconsistency gives valid == false and 0
// frames, not an estimate.
TEST_F(FileBrowserMetadata, PcmDimensions) {
  const auto wave = [] { return test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::wave); };
  const Bytes fmt = test::waveFormatBody(1, 2, 48000, 16);
  // 4000 bytes / (2 channels * 2 bytes) = 1000 frames.
  const Bytes wav4000 = wave().chunk("fmt ", fmt).chunk("data", Bytes(4000, 0)).bytes();
  const AudioDimensions d = dimensionsOf(wav4000);
  EXPECT_TRUE(d.valid);
  EXPECT_EQ(d.frames, 1000u);
  EXPECT_EQ(d.sampleRate, 48000u);
  EXPECT_EQ(d.channels, 2u);

  const Bytes aiffc =
      test::aiffCFile({test::aiffCVersionChunk(), test::aiffCCommonChunk(1, 100, 16, test::extended80(44100), "NONE"),
                       test::aiffCSoundChunk(Bytes(200, 0))});
  const Bytes tagged = joined({test::id3Tag(4, {textFrame(4, "TIT2", bytesOf("x"))}), wav4000});
  // 101 data bytes are odd, so a pad byte follows them. The next line takes that byte out of the
  // RIFF size, as some writers do, and the frame count must stay 101.
  Bytes riffPad = wave().chunk("fmt ", test::waveFormatBody(1, 1, 8000, 8)).chunk("data", Bytes(101, 0)).bytes();
  riffPad[4] = static_cast<std::uint8_t>(riffPad[4] - 1);
  Bytes aiffRate = test::aiffFile(1, 22050, 16, quietRamp(300));
  // Format tag 3 is float: 400 bytes / 4 = 100 frames.
  const Bytes floatWav =
      wave().chunk("fmt ", test::waveFormatBody(3, 1, 96000, 32)).chunk("data", Bytes(400, 0)).bytes();
  // Two channels of 24 bits take 6 bytes a frame, and 600 / 6 = 100.
  const Bytes extensible =
      wave().chunk("fmt ", test::waveExtensibleBody(2, 44100, 24, 24, 1)).chunk("data", Bytes(600, 0)).bytes();
  // The offset of 4 must not count as sound: the 100 bytes of audio are still 50 frames of 16
  // bits.
  const Bytes ssndOffset = test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::aiff)
                               .chunk("COMM", test::aiffCommBody(1, 50, 16, 16000))
                               .chunk("SSND", test::aiffSsndBody(Bytes(100, 0), 4))
                               .bytes();
  // 16000 Hz as an unnormalised extended float, the mantissa itself times
  // 2^0: the pad loader refuses it.
  Bytes unnormalisedComm = test::aiffCommBody(1, 50, 16, 16000);
  // The exponent 0x403E is 16446; less the bias 16383 that is 63, which cancels the 63 fraction
  // bits of the mantissa. What remains is the integer 0x3E80 = 16000, with the leading bit of the
  // mantissa clear.
  const std::uint8_t plainSixteenThousand[10] = {0x40, 0x3E, 0, 0, 0, 0, 0, 0, 0x3E, 0x80};
  // The rate starts at byte 8 of the COMM body, after 2 bytes of channels, 4 of frames and 2 of
  // sample size.
  std::copy(std::begin(plainSixteenThousand), std::end(plainSixteenThousand), unnormalisedComm.begin() + 8);
  const Bytes unnormalisedRate = test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::aiff)
                                     .chunk("COMM", unnormalisedComm)
                                     .chunk("SSND", test::aiffSsndBody(Bytes(100, 0)))
                                     .bytes();
  struct Case {
    std::string name;
    Bytes bytes;
    std::optional<std::uint64_t> frames;
  };
  // An empty frame count means refusal. 4001 bytes do not divide into 4-byte frames, and 7999 Hz
  // lies just under the lowest rate accepted. AIFC and a WAV behind an ID3 tag are refused even
  // though their audio is well formed.
  const Case cases[] = {
      {"aiff unnormalised rate", unnormalisedRate, std::nullopt},
      {"4001 data bytes", wave().chunk("fmt ", fmt).chunk("data", Bytes(4001, 0)).bytes(), std::nullopt},
      {"aifc", aiffc, std::nullopt},
      {"behind id3", tagged, std::nullopt},
      {"riff without pad", riffPad, 101},
      {"aiff", aiffRate, 300},
      {"float", floatWav, 100},
      {"extensible", extensible, 100},
      {"ssnd offset", ssndOffset, 50},
      {"empty data", wave().chunk("fmt ", fmt).chunk("data", {}).bytes(), std::nullopt},
      {"two fmt", wave().chunk("fmt ", fmt).chunk("fmt ", fmt).chunk("data", Bytes(40, 0)).bytes(), std::nullopt},
      {"adpcm", wave().chunk("fmt ", test::waveFormatBody(2, 2, 48000, 16)).chunk("data", Bytes(40, 0)).bytes(),
       std::nullopt},
      {"rate 7999", wave().chunk("fmt ", test::waveFormatBody(1, 1, 7999, 16)).chunk("data", Bytes(40, 0)).bytes(),
       std::nullopt},
      {"three channels", wave().chunk("fmt ", test::waveFormatBody(1, 3, 8000, 16)).chunk("data", Bytes(60, 0)).bytes(),
       std::nullopt},
      {"size field", wave().chunk("fmt ", fmt).chunk("data", Bytes(40, 0)).declaredSize(100).bytes(), std::nullopt},
      {"trailing bytes", wave().chunk("fmt ", fmt).chunk("data", Bytes(40, 0)).trailing({0, 0}).bytes(), std::nullopt},
      {"aiff frames disagree",
       [] {
         // COMM claims 51 frames while SSND holds 100 / 2 = 50.
         return test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::aiff)
             .chunk("COMM", test::aiffCommBody(1, 51, 16, 16000))
             .chunk("SSND", test::aiffSsndBody(Bytes(100, 0)))
             .bytes();
       }(),
       std::nullopt},
      {"aiff fractional rate",
       [] {
         // A rate with a fraction cannot be given as a whole number of hertz, so it is refused and
         // not rounded.
         return test::ChunkFileBuilder(test::ChunkFileBuilder::Kind::aiff)
             .chunk("COMM", test::aiffCommBody(1, 50, 16, 22050.5L))
             .chunk("SSND", test::aiffSsndBody(Bytes(100, 0)))
             .bytes();
       }(),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioDimensions dims = dimensionsOf(c.bytes);
    EXPECT_EQ(dims.valid, c.frames.has_value());
    if (c.frames)
      EXPECT_EQ(dims.frames, *c.frames);
    else
      EXPECT_EQ(dims.frames, 0u);
  }
}

TEST_F(FileBrowserMetadata, DimensionsLookPastAtMost128Tags) {
  // 10 frames of 1152 samples are the 11520 expected below. The 4170 zero bytes, 10 * 417, make
  // the file long enough for that count to be believed.
  const Bytes mp3 = joined({mpegInfoFrame("Info", 10), Bytes(4170, 0)});
  const Bytes footed = [] {
    // Flag 0x10 announces a footer. The size in an ID3v2.4 header does not include it, so a reader
    // must skip ten bytes more than header plus size.
    Bytes tag = test::id3Tag(4, {textFrame(4, "TIT2", bytesOf("x"))}, 0x10);
    Bytes footer = tag;
    footer[0] = '3';
    footer[1] = 'D';
    footer[2] = 'I';
    // The footer repeats the ten header bytes with the letters reversed to "3DI"; the rest of the
    // copy is dropped.
    tag.insert(tag.end(), footer.begin(), footer.begin() + 10);
    return tag;
  }();
  const auto behind = [&](std::size_t tags) {
    Bytes out;
    for (std::size_t i = 0; i < tags; ++i)
      out.insert(out.end(), footed.begin(), footed.end());
    return joined({out, mp3});
  };
  EXPECT_EQ(dimensionsOf(behind(128)).frames, 11520u);
  // One tag over the limit hides audio that was read behind 128.
  EXPECT_FALSE(dimensionsOf(behind(129)).valid);
  Bytes badVersion = behind(1);
  // Byte 3 of the header is the major version; with 5 the tag is not skipped, so the MPEG frame
  // behind it is not found.
  badVersion[3] = 5;
  EXPECT_FALSE(dimensionsOf(badVersion).valid);
}

TEST_F(FileBrowserMetadata, MpegDimensionsComeFromTheXingOrInfoFrame) {
  // 100 frames * 1152 samples = 115200.
  const AudioDimensions info = dimensionsOf(joined({mpegInfoFrame("Info", 100), Bytes(417 * 100, 0)}));
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.frames, 115200u);
  EXPECT_EQ(info.sampleRate, 44100u);
  EXPECT_EQ(info.channels, 2u);
  // Flags 0x0F announce all four optional fields. The frame count comes first among them, so it is
  // read from the same place.
  const AudioDimensions mono = dimensionsOf(joined({mpegInfoFrame("Xing", 10, true, 0x0F), Bytes(4170, 0)}));
  EXPECT_TRUE(mono.valid);
  EXPECT_EQ(mono.frames, 11520u);
  EXPECT_EQ(mono.channels, 1u);

  // Flag 2 alone leaves the frame count unannounced; the 100 standing in its place must not be
  // used.
  EXPECT_FALSE(dimensionsOf(joined({mpegInfoFrame("Info", 100, false, 2), Bytes(41700, 0)})).valid);
  EXPECT_FALSE(dimensionsOf(joined({mpegInfoFrame("Info", 0), Bytes(41700, 0)})).valid);
  // More frames than a quarter of the file's bytes could hold.
  EXPECT_FALSE(dimensionsOf(mpegInfoFrame("Info", 105)).valid);
  // The file has 417 bytes and a quarter of that is 104.25, so 104 frames pass and 105 do not.
  EXPECT_TRUE(dimensionsOf(mpegInfoFrame("Info", 104)).valid);
  EXPECT_FALSE(dimensionsOf(joined({mpegInfoFrame("LAME", 100), Bytes(41700, 0)})).valid);
  Bytes mpeg2 = joined({mpegInfoFrame("Info", 100), Bytes(41700, 0)});
  // 0xF3 turns the version bits from MPEG-1 to MPEG-2 and keeps Layer III. Dimensions are given
  // only for the first.
  mpeg2[1] = 0xF3;
  EXPECT_FALSE(dimensionsOf(mpeg2).valid);

  const auto encoded = test::sine(22050, 44100, 440.0, 0.3f, 2);
  // Without a Xing or Info frame the length would take a scan of the whole file, so the dimensions
  // stay unknown.
  EXPECT_FALSE(dimensionsOf(test::encodeMp3(temp.path(), encoded, 2, 44100, {"-write_xing", "0"})).valid);
  EXPECT_TRUE(dimensionsOf(test::encodeMp3(temp.path(), encoded, 2, 44100)).valid);
}

// An input that did not open still answers every call: it reads 0 bytes and reports itself
// exhausted, so the readers end with empty results and need no check of their own.
TEST_F(FileBrowserMetadata, FileInputOfAMissingFile) {
  FileInput input(fileOf(temp / "missing.wav"));
  EXPECT_FALSE(input.opened());
  EXPECT_EQ(input.getTotalLength(), -1);
  char byte = 0;
  EXPECT_EQ(input.read(&byte, 1), 0);
  EXPECT_TRUE(input.isExhausted());
  EXPECT_FALSE(input.setPosition(0));
  const Tags tags = readTags(input);
  EXPECT_EQ(tags.tempo, none);
  EXPECT_EQ(tags.key, juce::String());
  EXPECT_FALSE(readAudioDimensions(input).valid);
}

// These rules need no file, so this is a plain TEST without the temporary folder.
TEST(FileBrowserMetadataText, KeyTextRules) {
  EXPECT_EQ(keyFromText(bytesOf("F# minor")), "F# minor");
  EXPECT_EQ(keyFromText({}), juce::String());
  // The length limit is on the bytes before trimming: 64 spaces and a letter are 65 bytes and give
  // nothing, while 63 spaces and a letter are 64 and give "A".
  EXPECT_EQ(keyFromText(bytesOf(std::string(64, ' ') + "A")), juce::String());
  EXPECT_EQ(keyFromText(bytesOf(std::string(63, ' ') + "A")), "A");
  EXPECT_EQ(keyFromText(bytesOf("A\r\nm")), juce::String());
  EXPECT_EQ(keyFromText(bytesOf("\xC0\x80")), juce::String());     // overlong
  EXPECT_EQ(keyFromText(bytesOf("\xED\xA0\x80")), juce::String()); // surrogate
  EXPECT_EQ(keyFromText(bytesOf("   ")), juce::String());
  // 24 characters of two bytes each count as 24.
  std::string sharps;
  for (int i = 0; i < 24; ++i)
    sharps += "\xC3\xA9";
  // The text is 48 bytes long, within the byte limit; the limit of 24 is on characters after
  // decoding.
  EXPECT_EQ(keyFromText(bytesOf(sharps)).length(), 24);
  // An encoding byte with no text behind it gives an empty string, and so does the encoding 4
  // below, which ID3 does not define.
  EXPECT_EQ(decodeId3Text(Bytes{3}), juce::String());
  EXPECT_EQ(decodeId3Text(joined({Bytes{4}, bytesOf("Am")})), juce::String());
  EXPECT_EQ(decodeId3Text(Bytes{2, 0, 'A', 0}), juce::String()); // an odd UTF-16 byte count
}

} // namespace
} // namespace sorvane::prototype::file_browser_metadata
