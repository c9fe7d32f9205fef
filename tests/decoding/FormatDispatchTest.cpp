/*
 * Checks that a sample is routed to its decoder by its bytes and never by its file name, and that
 * damaged or oversized input fails with the right message. Fixtures for the formats are encoded or
 * built in memory, then truncated, patched or wrapped in tags before they go through
 * decodeSampleBytes. Without a sink the result holds the whole audio; with one, the samples arrive
 * in blocks. Provenance tells which decoder ran. The page and tag helpers keep checksums and
 * length fields valid, so that a refusal comes from the property under test.
 */
#include "decoding/FormatDispatch.h"

#include "decoding/FfmpegLoader.h"
#include "decoding/OpusDecoder.h"
#include "decoding/VorbisDecoder.h"
#include "decoding/WavAiffContainer.h"
#include "tests/support/CafAiffcWriter.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/support/codecs/CodecFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace sorvane::prototype {
namespace {

using test::Bytes;

using test::failureOf;

// The defaults decode into memory with a budget of 4 GiB, no callbacks and no cancellation.
// Passing a sink switches to streaming.
DecodedSample dispatch(const Bytes& image, const SampleSink& sink = {}, const juce::File* sourceFile = nullptr,
                       std::uint64_t budget = 1ull << 32) {
  return decodeSampleBytes(image, budget, {}, sink, {}, sourceFile, nullptr, SampleLoadPurpose::Commit);
}

// Gives an empty string when the decode succeeds. The optional flag reports whether the failure
// was about the length of the sound.
std::string dispatchFailure(const Bytes& image, bool* lengthError = nullptr) {
  return failureOf([&] { dispatch(image); }, lengthError);
}

Bytes id3Tag(std::size_t bodyBytes, bool footer = false) {
  Bytes tag = {'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)};
  // ID3v2 sizes store seven bits in each byte: 100 becomes 0, 0, 0, 100 and 200 becomes 0, 0, 1,
  // 72. The size counts the body alone, without the ten bytes of header or footer.
  for (int shift : {21, 14, 7, 0})
    tag.push_back(static_cast<std::uint8_t>((bodyBytes >> shift) & 0x7F));
  tag.resize(10 + bodyBytes, 0);
  if (footer) {
    Bytes end = {'3', 'D', 'I', 4, 0, 0x10};
    // The footer repeats the header's four size bytes, so they are copied instead of computed
    // again.
    end.insert(end.end(), tag.begin() + 6, tag.begin() + 10);
    tag.insert(tag.end(), end.begin(), end.end());
  }
  return tag;
}

Bytes behind(const Bytes& prefix, const Bytes& file) {
  Bytes out = prefix;
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

double worstError(std::span<const float> decoded, const std::vector<float>& input, std::size_t skip) {
  double worst = 0;
  // Skip counts interleaved values, so 2048 passes over 1024 stereo frames. The comparison stops
  // at the shorter input and does not notice a wrong length; callers check that themselves.
  for (std::size_t i = skip; i < std::min(decoded.size(), input.size()); ++i)
    worst = std::max(worst, std::abs(static_cast<double>(decoded[i]) - input[i]));
  return worst;
}

// Page surgery: patch a byte of the first page's packet and fix its CRC.
Bytes patchFirstPage(Bytes file, std::size_t packetOffset, std::uint32_t value, int bytes) {
  // An Ogg page header has 27 fixed bytes, the last of which holds the number of segments. The
  // segment table follows, and the packet starts after it.
  const std::size_t body = 27 + file[26];
  for (int i = 0; i < bytes; ++i)
    file[body + packetOffset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  // The page size is the header and table plus the sum of the segment lengths.
  std::size_t size = body;
  for (std::size_t i = 0; i < file[26]; ++i)
    size += file[27 + i];
  // The checksum covers its own field as zeros, so the old value has to be cleared before the new
  // one is computed. Otherwise the page would be rejected before the patched value is looked at.
  for (int i = 22; i < 26; ++i)
    file[i] = 0;
  const std::uint32_t crc = test::oggCrc(file.data(), size);
  for (int i = 0; i < 4; ++i)
    file[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return file;
}

class FormatDispatchTest : public test::TempFolderTest {};

TEST_F(FormatDispatchTest, OggVorbisDecodesCloseToItsInputWithAnExactLength) {
  const auto input = test::sine(30000, 44100, 440.0, 0.5f, 2);
  const Bytes file = test::encodeOggVorbis(input, 2, 44100);
  test::writeFuzzSeed("fuzz_dispatch", "vorbis", file);
  const auto result = dispatch(file);
  ASSERT_TRUE(result.audio);
  EXPECT_EQ(result.audio->sampleRate(), 44100u);
  ASSERT_EQ(result.audio->frameCount(), 30000u);
  // Vorbis is lossy, so samples are compared with a tolerance, while the frame count above has to
  // be exact.
  EXPECT_LT(worstError(result.audio->samples(), input, 2048), 0.05);
  EXPECT_EQ(result.provenance.backend, "juce.vorbis");
  EXPECT_EQ(result.provenance.observedContract, "sorvane.juce-vorbis-f32");
  EXPECT_TRUE(result.provenance.requiresAuthoritativePcm);

  // A tag in front is allowed for Vorbis, and the stream and sink paths agree.
  const Bytes tagged = behind(id3Tag(100), file);
  // The tagged copy is written to disk so that this pass runs with a source file. Its wav name has
  // no influence on the outcome.
  const juce::File source(temp.write("named.wav", tagged).string());
  std::vector<float> streamed;
  dispatch(
      tagged, [&](std::span<const float> b) { streamed.insert(streamed.end(), b.begin(), b.end()); }, &source);
  // Checking the size first also keeps the three-iterator comparison below within bounds.
  ASSERT_EQ(streamed.size(), result.audio->samples().size());
  EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), result.audio->samples().begin()));

  // Whole decodes interleave straight from libvorbis' buffers; the reader's
  // own read path gives the same bits.
  auto reader = openVorbisReader(std::make_unique<juce::MemoryInputStream>(file.data(), file.size(), false));
  ASSERT_TRUE(reader);
  juce::AudioBuffer<float> planes(2, 30000);
  ASSERT_TRUE(reader->read(&planes, 0, 30000, 0, true, true));
  const auto samples = result.audio->samples();
  for (int i = 0; i < 30000; ++i)
    for (int c = 0; c < 2; ++c) {
      const float value = planes.getSample(c, i);
      // Bits are compared, so a negative zero from the reader is turned into a positive one first;
      // the decoded audio holds positive zeros. Interleaved, channel c of frame i sits at i * 2 +
      // c.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(value == 0.0f ? 0.0f : value),
                std::bit_cast<std::uint32_t>(samples[static_cast<std::size_t>(i) * 2 + static_cast<std::size_t>(c)]))
          << i;
    }
}

TEST_F(FormatDispatchTest, TruncatedOrCorruptedVorbisIsRefusedNotPadded) {
  const auto input = test::sine(40000, 44100, 440.0, 0.5f, 1);
  const Bytes file = test::encodeOggVorbis(input, 1, 44100);
  EXPECT_EQ(dispatchFailure(Bytes(file.begin(), file.begin() + static_cast<long>(file.size() * 2 / 3))),
            damagedSampleMessage);
  // A single missing byte is enough, since it leaves the last page incomplete.
  EXPECT_EQ(dispatchFailure(Bytes(file.begin(), file.end() - 1)), damagedSampleMessage);
  Bytes corrupt = file;
  // XOR with a nonzero value changes each of the 64 bytes, whatever they held.
  for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i)
    corrupt[i] ^= 0x5A;
  EXPECT_EQ(dispatchFailure(corrupt), damagedSampleMessage);
}

Bytes id3v1Tag() {
  // An ID3v1 tag is always 128 bytes long, starts with TAG and stands at the end of a file.
  Bytes tag(128, ' ');
  std::copy_n("TAG", 3, tag.begin());
  return tag;
}

// An APEv2 tag with one item and, when asked, its header in front.
Bytes apeTag(bool header) {
  const std::string key = "Title";
  const std::string value = "Snare";
  // The item is the value length, four flag bytes, the key with a terminating zero and then the
  // value: 4 + 4 + 5 + 1 + 5 = 19 bytes.
  Bytes item;
  for (int shift : {0, 8, 16, 24})
    item.push_back(static_cast<std::uint8_t>(value.size() >> shift));
  item.insert(item.end(), 4, 0);
  item.insert(item.end(), key.begin(), key.end());
  item.push_back(0);
  item.insert(item.end(), value.begin(), value.end());
  const auto frame = [&](bool isHeader) {
    Bytes f = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0};
    // The APEv2 size counts the items and the footer but not the header. It is 51 here in both
    // forms, although the tag takes 83 bytes with its header.
    const std::uint32_t size = static_cast<std::uint32_t>(item.size() + 32);
    // Bit 31 says that the tag has a header, and bit 29 marks the block that is the header itself.
    const std::uint32_t flags = (header ? 0x80000000u : 0) | (isHeader ? 0x20000000u : 0);
    for (std::uint32_t v : {size, 1u, flags})
      for (int shift : {0, 8, 16, 24})
        f.push_back(static_cast<std::uint8_t>(v >> shift));
    f.insert(f.end(), 8, 0);
    return f;
  };
  Bytes tag = header ? frame(true) : Bytes{};
  tag.insert(tag.end(), item.begin(), item.end());
  const Bytes footer = frame(false);
  tag.insert(tag.end(), footer.begin(), footer.end());
  return tag;
}

TEST_F(FormatDispatchTest, VorbisFollowedByAnAppendedTagDecodesAsWithout) {
  const auto input = test::sine(20000, 44100, 440.0, 0.5f, 2);
  const Bytes file = test::encodeOggVorbis(input, 2, 44100);
  const auto plain = dispatch(file);
  ASSERT_TRUE(plain.audio);
  const Bytes id3 = id3v1Tag();
  const Bytes ape = apeTag(true);
  const Bytes apeNoHeader = apeTag(false);
  // Covers each tag alone and both orders of an APE and an ID3v1 tag, with and without the APE
  // header.
  for (const Bytes& tail : {id3, ape, apeNoHeader, behind(ape, id3), behind(id3, apeNoHeader)}) {
    const Bytes tagged = behind(file, tail);
    const auto result = dispatch(tagged);
    ASSERT_TRUE(result.audio) << tail.size();
    EXPECT_EQ(result.audio->frameCount(), 20000u);
    EXPECT_TRUE(std::ranges::equal(result.audio->samples(), plain.audio->samples())) << tail.size();
    auto reader = openVorbisReader(std::make_unique<juce::MemoryInputStream>(tagged.data(), tagged.size(), false));
    ASSERT_TRUE(reader) << tail.size();
    // The length comes from the last Ogg page, so a reader opened on the tagged bytes must find
    // that page in front of the tag.
    EXPECT_EQ(reader->lengthInSamples, 20000);
    juce::AudioBuffer<float> planes(2, 20000);
    EXPECT_TRUE(reader->read(&planes, 0, 20000, 0, true, true));
  }
  // A tag does not make a cut stream whole, nor does other data after the end.
  const Bytes cut(file.begin(), file.end() - 1);
  EXPECT_EQ(dispatchFailure(behind(cut, id3)), damagedSampleMessage);
  EXPECT_EQ(dispatchFailure(behind(Bytes(file.begin(), file.begin() + static_cast<long>(file.size() / 2)), ape)),
            damagedSampleMessage);
  // Bytes that form no known tag after the end of the stream count as damage, and so does the
  // beginning of a second Ogg stream in the next check.
  EXPECT_EQ(dispatchFailure(behind(file, Bytes(100, 0x55))), damagedSampleMessage);
  EXPECT_EQ(dispatchFailure(behind(file, Bytes(file.begin(), file.begin() + 200))), damagedSampleMessage);
}

TEST_F(FormatDispatchTest, VorbisRatesAndChannelsAreChecked) {
  const Bytes at8000 = test::encodeOggVorbis(test::sine(8000, 8000, 440.0, 0.5f, 1), 1, 8000);
  // 8000 Hz is the lowest rate allowed, and the limit itself passes.
  EXPECT_EQ(dispatchFailure(at8000), "");
  // The identification header's rate sits at packet offset 12.
  EXPECT_EQ(dispatchFailure(patchFirstPage(at8000, 12, 7999, 4)), "Sample rate must be an integer from 8 to 192 kHz");
  // The upper limit passes as well. Only the header's rate is patched, so the same audio decodes
  // under the new rate.
  EXPECT_EQ(dispatchFailure(patchFirstPage(at8000, 12, 192000, 4)), "");
  EXPECT_EQ(dispatchFailure(patchFirstPage(at8000, 12, 192001, 4)), "Sample rate must be an integer from 8 to 192 kHz");
  const Bytes three = test::encodeOggVorbis(test::sine(8000, 8000, 440.0, 0.5f, 3), 3, 8000);
  EXPECT_EQ(dispatchFailure(three), "Choose a mono or stereo sample");
  // Both the channel count and the rate are wrong here; the channel message wins, which pins the
  // order of the checks.
  EXPECT_EQ(dispatchFailure(patchFirstPage(three, 12, 7999, 4)), "Choose a mono or stereo sample");
  bool lengthError = false;
  // 8000 mono frames need 32000 bytes, and the budget is one byte short. The flag marks this as a
  // length failure.
  EXPECT_EQ(failureOf([&] { dispatch(at8000, {}, nullptr, 8000 * 4 - 1); }, &lengthError),
            "The sample exceeds the available decoded audio memory budget");
  EXPECT_TRUE(lengthError);
}

TEST_F(FormatDispatchTest, OggOpusGoesToItsDecoderUnlessATagPrecedesIt) {
  const auto input = test::sine(9600, 48000, 440.0, 0.5f, 2);
  const Bytes file = test::encodeOggOpus(input, 2);
  test::writeFuzzSeed("fuzz_dispatch", "opus", file);
  const auto result = dispatch(file);
  ASSERT_TRUE(result.audio);
  EXPECT_EQ(result.audio->frameCount(), 9600u);
  EXPECT_EQ(result.provenance.backend, "libopusfile");
  // Unlike Vorbis, an Opus stream with an ID3 tag in front is refused.
  EXPECT_EQ(dispatchFailure(behind(id3Tag(20), file)), damagedSampleMessage);
}

TEST_F(FormatDispatchTest, Mp3BehindTagsDecodesAndFrameHeadersAreChecked) {
  const auto input = test::sine(44100, 44100, 440.0, 0.5f, 2);
  const Bytes mp3 = test::encodeMp3WithFfmpeg(input, 2, 44100, temp.path().string());
  ASSERT_FALSE(mp3.empty()) << "the ffmpeg command is needed for the MP3 fixture";
  test::writeFuzzSeed("fuzz_dispatch", "mp3",
                      Bytes(mp3.begin(), mp3.begin() + std::min<std::size_t>(mp3.size(), 8192)));
  // Two tags in a row, the first with a footer. The ten footer bytes are not part of the tag's
  // size field, so skipping by that size alone would land in the wrong place.
  const Bytes tagged = behind(behind(id3Tag(30, true), id3Tag(50)), mp3);
  const auto result = dispatch(tagged);
  ASSERT_TRUE(result.audio);
  EXPECT_EQ(result.audio->channelCount(), 2u);
  EXPECT_EQ(result.audio->sampleRate(), 44100u);
  // The encoder may add delay and padding frames, so only a lower bound is checked.
  EXPECT_GE(result.audio->frameCount(), 44100u);
  const auto peak = result.audio->peakRange(0, result.audio->frameCount());
  EXPECT_NEAR(peak.max, 0.5, 0.05);
  EXPECT_EQ(result.provenance.backend, "juce.mp3");
  EXPECT_EQ(result.provenance.observedContract, "sorvane.juce-mp3-f32");

  // Builds eight bytes that start like an MPEG frame. The high four bits of b2 are the bitrate
  // index, and the two bits below them the sample rate index. 0x00 therefore means free format,
  // 0xF0 gives index 15, and 0x9C gives the reserved rate index 3.
  auto header = [](std::uint8_t b1, std::uint8_t b2) { return Bytes{0xFF, b1, b2, 0x00, 0, 0, 0, 0}; };
  EXPECT_EQ(dispatchFailure(header(0xFB, 0x00)), "Free-format MP3 is not supported; export a standard MP3 or WAV file");
  EXPECT_EQ(dispatchFailure(header(0xFB, 0xF0)), damagedSampleMessage); // bitrate index 15
  EXPECT_EQ(dispatchFailure(header(0xEB, 0x90)), damagedSampleMessage); // reserved version
  EXPECT_EQ(dispatchFailure(header(0xFB, 0x9C)), damagedSampleMessage); // reserved rate
  // A valid-looking header that JUCE's reader refuses: the stream is released once.
  Bytes junk = header(0xFB, 0x90);
  // The header announces 128 kbit/s at 44.1 kHz, a frame of 417 bytes, but only 200 bytes are
  // there.
  junk.resize(200, 0);
  EXPECT_EQ(dispatchFailure(junk), damagedSampleMessage);
}

TEST_F(FormatDispatchTest, Id3TagsAreBoundedAndChecked) {
  const Bytes vorbis = test::encodeOggVorbis(test::sine(4000, 8000, 440.0, 0.5f, 1), 1, 8000);
  Bytes many;
  // Tags without a body are 10 bytes each. 4096 of them may stand before the audio; the next check
  // adds one more and is refused.
  for (int i = 0; i < 4096; ++i) {
    const Bytes tag = id3Tag(0);
    many.insert(many.end(), tag.begin(), tag.end());
  }
  EXPECT_EQ(dispatchFailure(behind(many, vorbis)), "");
  EXPECT_EQ(dispatchFailure(behind(behind(many, id3Tag(0)), vorbis)), damagedSampleMessage);
  Bytes badVersion = id3Tag(4);
  badVersion[3] = 0xFF;
  EXPECT_EQ(dispatchFailure(behind(badVersion, vorbis)), damagedSampleMessage);
  Bytes badSize = id3Tag(4);
  // 0x84 has its top bit set, which a seven-bit size byte must not have. Its low bits still spell
  // the true length of 4, so the refusal is about the form of the byte.
  badSize[9] = 0x84;
  EXPECT_EQ(dispatchFailure(behind(badSize, vorbis)), damagedSampleMessage);
  Bytes tooLong = id3Tag(4);
  // The size now claims 127 bytes of body where only 4 follow.
  tooLong[9] = 0x7F;
  EXPECT_EQ(dispatchFailure(tooLong), damagedSampleMessage);
  EXPECT_EQ(dispatchFailure({'I', 'D', '3', 4}), damagedSampleMessage);
}

TEST_F(FormatDispatchTest, RestrictedAndNativePcmContainersByContent) {
  const auto input = test::sine(6000, 44100, 440.0, 0.5f, 2);
  const auto encoded = test::encodeAac(input, 2, 44100, 6000);
  const Bytes m4a = test::aacMp4(encoded, 2, 44100, 6000);
  const Bytes adts = test::aacAdts(encoded, 2, 44100);
  // The CAF and AIFF-C files wrap the same stored PCM, so their decoded samples can be compared
  // directly further down.
  const Bytes caf = test::cafFile(
      {test::cafDescriptionChunk(44100, 0, 4, 2, 16), test::cafDataChunk(test::storePcm(input, 0, 16, 2, true))});
  const Bytes aiffc =
      test::aiffCFile({test::aiffCVersionChunk(), test::aiffCCommonChunk(2, 6000, 16, test::extended80(44100), "NONE"),
                       test::aiffCSoundChunk(test::storePcm(input, 0, 16, 2, true))});
  test::writeFuzzSeed("fuzz_dispatch", "m4a", m4a);
  test::writeFuzzSeed("fuzz_dispatch", "adts", adts);
  test::writeFuzzSeed("fuzz_dispatch", "caf", caf);
  test::writeFuzzSeed("fuzz_dispatch", "aiffc", aiffc);
  EXPECT_EQ(dispatch(m4a).provenance.backend, "ffmpeg.aac");
  EXPECT_EQ(dispatch(m4a).audio->frameCount(), 6000u);
  EXPECT_EQ(dispatch(adts).provenance.backend, "ffmpeg.aac");
  const auto fromCaf = dispatch(caf);
  const auto fromAiffc = dispatch(aiffc);
  ASSERT_TRUE(fromCaf.audio && fromAiffc.audio);
  EXPECT_EQ(fromCaf.audio->frameCount(), 6000u);
  EXPECT_TRUE(
      std::equal(fromCaf.audio->samples().begin(), fromCaf.audio->samples().end(), fromAiffc.audio->samples().begin()));
  // A leading ID3 tag is not accepted for these four containers, even though each of them decodes
  // without it.
  for (const Bytes* file : {&m4a, &adts, &caf, &aiffc})
    EXPECT_EQ(dispatchFailure(behind(id3Tag(10), *file)), damagedSampleMessage);
  EXPECT_EQ(dispatchFailure({'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '!', '!', '!'}), damagedSampleMessage);
  EXPECT_EQ(dispatchFailure({}), damagedSampleMessage);
}

TEST_F(FormatDispatchTest, TheFileNameNeverDecides) {
  const Bytes vorbis = test::encodeOggVorbis(test::sine(4000, 8000, 440.0, 0.5f, 1), 1, 8000);
  const juce::File misnamed(temp.write("kick.mp3", vorbis).string());
  EXPECT_EQ(dispatch(vorbis, {}, &misnamed).provenance.backend, "juce.vorbis");
  // The image is intact, so the failure shows that a source file, when given, is really opened.
  const juce::File gone(temp.path().string() + "/missing.ogg");
  EXPECT_EQ(failureOf([&] { dispatch(vorbis, {}, &gone); }), damagedSampleMessage);
}

TEST_F(FormatDispatchTest, WithoutFfmpegOnlyAacAndAlacFail) {
  if (FfmpegLoader::isBound())
    GTEST_SKIP() << "FFmpeg is already bound in this process; every test runs in a process of its own under CTest";
  // The folder holds no libraries, so FFmpeg cannot be bound. An existing binding would make this
  // setting pointless, hence the skip above.
  FfmpegLoader::setCandidateFoldersForTesting({temp.path().string()});
  const auto input = test::sine(4800, 48000, 440.0, 0.5f, 1);
  const auto encoded = test::encodeAac(input, 1, 48000, 4800);
  EXPECT_EQ(dispatchFailure(test::aacMp4(encoded, 1, 48000, 4800)), ffmpeg_detail::missingMessage);
  std::vector<std::int32_t> values(4096 + 10, 1000);
  EXPECT_EQ(dispatchFailure(test::alacMp4(test::encodeAlac(values, 1, 48000, 16), 1, 48000, 16)),
            ffmpeg_detail::missingMessage);
  // An empty message means success. Opus, Vorbis, CAF and WAV have to work on a machine without
  // FFmpeg.
  EXPECT_EQ(dispatchFailure(test::encodeOggOpus(input, 1)), "");
  EXPECT_EQ(dispatchFailure(test::encodeOggVorbis(input, 1, 48000)), "");
  const Bytes caf = test::cafFile(
      {test::cafDescriptionChunk(48000, 0, 2, 1, 16), test::cafDataChunk(test::storePcm(input, 0, 16, 2, true))});
  EXPECT_EQ(dispatchFailure(caf), "");
  const auto wav = test::wavFile(1, 48000, 16, std::vector<std::int32_t>(100, 7));
  EXPECT_EQ(
      failureOf([&] { decodePcmContainer(wav, pcm_container::readContainerLayout(wav, false), {}, {}, {}, nullptr); }),
      "");
  // Neither the failed attempts nor the other decoders may have bound FFmpeg along the way.
  EXPECT_FALSE(FfmpegLoader::isBound());
}

TEST_F(FormatDispatchTest, PcmContainersDecodeExactlyAndCompareWithExpectedAudio) {
  std::vector<std::int32_t> values(2 * 5000);
  // 7919 is odd and so shares no factor with 65536, which makes all 10000 values distinct. They
  // start at -32768, then -24849.
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<std::int32_t>((i * 7919) % 65536) - 32768;
  for (bool aiff : {false, true}) {
    SCOPED_TRACE(aiff);
    const Bytes file = aiff ? test::aiffFile(2, 44100, 16, values) : test::wavFile(2, 44100, 16, values);
    const auto layout = pcm_container::readContainerLayout(file, false);
    const auto audio = decodePcmContainer(file, layout, {}, {}, {}, nullptr);
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->samples().size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(audio->samples()[i], static_cast<float>(values[i]) / 32768.0f) << i;
    // When the expected audio matches, the very same object is returned instead of a second copy.
    EXPECT_EQ(decodePcmContainer(file, layout, audio, {}, {}, nullptr), audio);

    std::vector<float> changed(audio->samples().begin(), audio->samples().end());
    // Moves one sample by the smallest step a float allows, so that a comparison with a tolerance
    // would miss it.
    changed[777] = std::nextafter(changed[777], 1.0f);
    auto other = std::make_shared<const engine::DecodedAudio>(44100, 2, changed);
    EXPECT_EQ(failureOf([&] { decodePcmContainer(file, layout, other, {}, {}, nullptr); }),
              "The written sample did not preserve the rendered audio.");
    // Drops one stereo frame. The altered sample is still in there, yet the message is about
    // dimensions, so these are compared before the samples.
    changed.resize(changed.size() - 2);
    other = std::make_shared<const engine::DecodedAudio>(44100, 2, changed);
    EXPECT_EQ(failureOf([&] { decodePcmContainer(file, layout, other, {}, {}, nullptr); }),
              "The written sample has unexpected audio dimensions.");
  }
}

TEST_F(FormatDispatchTest, CancellationBeforeEveryReaderBlock) {
  const Bytes vorbis = test::encodeOggVorbis(test::sine(20000, 8000, 440.0, 0.5f, 1), 1, 8000);
  int calls = 0;
  EXPECT_EQ(failureOf([&] {
              decodeSampleBytes(
                  vorbis, 1ull << 32, {}, {}, [&] { return ++calls > 2; }, nullptr, nullptr,
                  SampleLoadPurpose::Preview);
            }),
            "Sample loading cancelled.");
  // The first two checks allow the work, the third stops it, and cancellation is not asked about
  // again.
  EXPECT_EQ(calls, 3);
}

TEST(ReaderTempo, TempoFirstThenBpmWithinTheirSize) {
  juce::StringPairArray metadata;
  EXPECT_FALSE(dispatch_detail::readerTempo(metadata).has_value());
  metadata.set("BPM", "128");
  EXPECT_EQ(dispatch_detail::readerTempo(metadata), 128.0);
  metadata.set("tempo", "96.5");
  EXPECT_EQ(dispatch_detail::readerTempo(metadata), 96.5);
  // A one with 32 zeros is 33 characters long, too long to be accepted as a tempo, so the BPM
  // entry is used instead. Text that is not a number, as below, falls back the same way.
  metadata.set("tempo", "1" + std::string(32, '0'));
  EXPECT_EQ(dispatch_detail::readerTempo(metadata), 128.0);
  metadata.set("tempo", "fast");
  EXPECT_EQ(dispatch_detail::readerTempo(metadata), 128.0);
}

TEST_F(FormatDispatchTest, AVorbisLengthAbove2To30SamplesIsRefusedInMemory) {
  Bytes file = test::encodeOggVorbis(test::sine(4000, 8000, 440.0, 0.5f, 2), 2, 8000);
  // The last page's granule is the length vorbisfile reports.
  std::size_t last = file.size();
  // Scans backwards for the last page marker. The decrement happens before the body runs, so the
  // first index tried is the last byte, and the length test keeps the four-byte comparison inside
  // the file.
  while (last-- > 0)
    if (last + 4 <= file.size() && file[last] == 'O' && file[last + 1] == 'g' && file[last + 2] == 'g' &&
        file[last + 3] == 'S')
      break;
  // This is 2^29 + 1 frames. With two channels of 4-byte floats they need 4 GiB plus 8 bytes, just
  // over the ceiling.
  const std::uint64_t granule = 536870913;
  for (int i = 0; i < 8; ++i)
    file[last + 6 + i] = static_cast<std::uint8_t>(granule >> (8 * i));
  // The checksum field is cleared first, as in patchFirstPage. The last page runs to the end of
  // the file, so no segment table has to be added up for its size.
  for (int i = 22; i < 26; ++i)
    file[last + i] = 0;
  const std::uint32_t crc = test::oggCrc(file.data() + last, file.size() - last);
  for (int i = 0; i < 4; ++i)
    file[last + 22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  bool lengthError = false;
  // The budget is 1 TiB, so it is the fixed ceiling that refuses the file.
  EXPECT_EQ(failureOf([&] { dispatch(file, {}, nullptr, 1ull << 40); }, &lengthError),
            "The sample exceeds the 4 GiB decoded audio memory budget");
  EXPECT_TRUE(lengthError);
  // Streamed, the ceiling does not apply; the missing audio then fails the read.
  EXPECT_EQ(failureOf([&] { dispatch(file, [](std::span<const float>) {}); }), damagedSampleMessage);
}

TEST_F(FormatDispatchTest, AVorbisFileAbove2To30SamplesPassesWhenStreamed) {
  const std::uint64_t frames = 536870913;
  // Unlike the patched file in the previous test, this stream really holds all the frames it
  // announces, so streaming it can succeed.
  const Bytes file = test::longSilentOggVorbis(2, 44100, frames);
  EXPECT_EQ(failureOf([&] { dispatch(file, {}, nullptr, 1ull << 40); }),
            "The sample exceeds the 4 GiB decoded audio memory budget");
  std::uint64_t announced = 0;
  std::uint64_t samples = 0;
  bool silent = true;
  const auto result = decodeSampleBytes(
      file, 1ull << 40, [&](std::uint32_t, std::uint16_t channels, std::uint64_t n) { announced = n * channels; },
      [&](std::span<const float> block) {
        samples += block.size();
        // Checks the samples block by block, because keeping them would take more than 4 GiB.
        silent = silent && std::all_of(block.begin(), block.end(), [](float v) { return v == 0.0f; });
      },
      {}, nullptr, nullptr, SampleLoadPurpose::Commit);
  // A streamed decode returns no audio object. The provenance still counts frames, while the sink
  // counted two samples for each.
  EXPECT_FALSE(result.audio);
  EXPECT_EQ(result.provenance.frames, frames);
  EXPECT_EQ(announced, frames * 2);
  EXPECT_EQ(samples, frames * 2);
  EXPECT_TRUE(silent);
}

TEST(BytesMatchAt, Bounds) {
  const Bytes image = {'a', 'b', 'c'};
  EXPECT_TRUE(bytesMatchAt(image, 0, "abc"));
  // An empty pattern matches at any offset up to and including the end of the image, but not
  // beyond it. A longer pattern must fit completely: three bytes from offset 1 would need a fourth
  // byte.
  EXPECT_TRUE(bytesMatchAt(image, 3, ""));
  EXPECT_FALSE(bytesMatchAt(image, 4, ""));
  EXPECT_FALSE(bytesMatchAt(image, 1, "bcd"));
  EXPECT_FALSE(bytesMatchAt(image, 1, "bd"));
}

} // namespace
} // namespace sorvane::prototype
