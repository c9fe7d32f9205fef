/*
 * Builds CAF and AIFF-C files in memory from known signals and checks what decodeNativePcm and the
 * PCM preview reader make of them. A Layout row describes one stored format; fileFor writes a
 * signal in it, and expectedFloats works out, without the decoder, the floats that must come back.
 * Decoding needs a track parsed from the same bytes, whereas the reader gets the bytes as a
 * stream. Further tests alter a track, a sample value or a snapshot and expect a set exception
 * type and message.
 */
#include "decoding/PcmContainerDecoder.h"
#include "decoding/PcmLayout.h"
#include "decoding/RestrictedInput.h"
#include "tests/decoding/RestrictedTestSupport.h"
#include "tests/support/CafAiffcWriter.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace sorvane::prototype {
namespace {

using test::PcmBytes;
using test::throwsExactly;

constexpr const char* layoutError = "The sample is damaged or uses an unsupported CAF or AIFF-C PCM layout.";
// 4 GiB, far above the 40000 bytes that 5000 stereo frames of floats need. Tests of the caller's
// limit pass their own figure.
constexpr std::uint64_t budget = std::uint64_t{1} << 32;

// One stored format. The fields must agree with each other: fileFor copies them into header and
// data unchecked, so a compression type that contradicts bigEndian would describe the data
// wrongly.
struct Layout {
  const char* name;
  bool caf;
  const char* compression; // AIFF-C
  // 0 for signed integers, 1 for floats.
  unsigned kind;
  unsigned validBits;
  // Bytes taken up by one sample, which can be more than validBits needs: 24 bits in 4 bytes leave
  // one byte of padding.
  unsigned storage;
  bool bigEndian;
};

// GoogleTest finds this by argument-dependent lookup, so a failure prints the row's name instead
// of the raw bytes of the struct.
void PrintTo(const Layout& layout, std::ostream* os) {
  *os << layout.name;
}

// What the file stores for a signal, and what decoding it must give.
std::vector<float> expectedFloats(const std::vector<float>& signal, const Layout& layout) {
  if (layout.kind == 1)
    return signal;
  std::vector<float> out;
  // Full scale depends on the valid bits, not on the storage: 32768 for 16 bits, 8388608 for 24.
  const double scale = std::ldexp(1.0, static_cast<int>(layout.validBits) - 1);
  for (float x : signal) {
    double q = std::round(static_cast<double>(x) * scale);
    // There is one more step below zero than above it. At 16 bits 1.0 gives 32768 and is held at
    // 32767, while -1.0 gives -32768 and stays.
    q = std::fmin(std::fmax(q, -scale), scale - 1);
    // q is a whole number of at most 24 bits with its sign, which a float holds exactly, so the
    // cast adds no second rounding.
    const float value = static_cast<float>(q / scale);
    // At 16 bits -0.00001 scales to about -0.33 and rounds to -0.0. An integer file can't store
    // that sign, so +0 is expected.
    out.push_back(value == 0.0f ? 0.0f : value);
  }
  return out;
}

PcmBytes fileFor(const Layout& layout, const std::vector<float>& signal, unsigned channels, std::uint32_t rate) {
  const PcmBytes data = test::storePcm(signal, layout.kind, layout.validBits, layout.storage, layout.bigEndian);
  const auto frames = static_cast<std::uint32_t>(signal.size() / channels);
  if (layout.caf) {
    // Flag 1 marks floats and flag 2 little-endian order, so big-endian integers give 0 and
    // little-endian floats 3. AIFF-C has no such flags; there the compression type implies the
    // format.
    const std::uint32_t flags = (layout.kind == 1 ? 1 : 0) | (layout.bigEndian ? 0 : 2);
    return test::cafFile({test::cafDescriptionChunk(rate, flags, layout.storage * channels, channels, layout.validBits),
                          test::cafDataChunk(data)});
  }
  return test::aiffCFile(
      {test::aiffCVersionChunk(),
       test::aiffCCommonChunk(static_cast<std::uint16_t>(channels), frames,
                              static_cast<std::uint16_t>(layout.validBits), test::extended80(rate), layout.compression),
       test::aiffCSoundChunk(data)});
}

// The false argument makes the stream refer to bytes without copying them, so the buffer must
// outlive the returned reader.
std::unique_ptr<PcmPreviewReader> readerOf(const PcmBytes& bytes, std::function<bool()> cancel = {}) {
  return openPcmPreviewReader(std::make_unique<juce::MemoryInputStream>(bytes.data(), bytes.size(), false),
                              std::move(cancel));
}

// Reads frames [start, start + count) of every channel, interleaved.
std::vector<float> readInterleaved(PcmPreviewReader& reader, juce::int64 start, int count) {
  juce::AudioBuffer<float> buffer(static_cast<int>(reader.numChannels), count);
  EXPECT_TRUE(reader.read(&buffer, 0, count, start, true, true));
  std::vector<float> out;
  // Frames form the outer loop because the buffer keeps channels apart while the expected vectors
  // are interleaved: left 0, right 0, left 1, right 1.
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < buffer.getNumChannels(); ++c)
      out.push_back(buffer.getSample(c, i));
  return out;
}

class PcmLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(PcmLayouts, WholeDecodeSinksSnapshotAndPreviewAgree) {
  const Layout& layout = GetParam();
  const unsigned channels = 2;
  const std::size_t frames = 5000; // more than one 4096-frame chunk
  const std::vector<float> signal = test::noise(frames, 7, 0.9f, channels);
  const std::vector<float> expected = expectedFloats(signal, layout);
  const PcmBytes bytes = fileFor(layout, signal, channels, 48000);
  // Cut to at most 600 bytes, the seed is shorter than the samples its layout describes, which
  // alone take 20000 bytes or more.
  test::writeFuzzSeed("fuzz_restricted", std::string("pcm-") + layout.name,
                      PcmBytes(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 600)));

  const RestrictedTrack track = parseRestrictedBuffer(bytes, {});
  ASSERT_EQ(track.frames, frames);

  const DecodedSample whole = decodeNativePcm(bytes, track, budget, {}, {}, {});
  ASSERT_TRUE(whole.audio);
  EXPECT_EQ(whole.audio->sampleRate(), 48000u);
  EXPECT_EQ(whole.audio->channelCount(), channels);
  EXPECT_EQ(whole.audio->frameCount(), frames);
  const auto samples = whole.audio->samples();
  // Passing both end iterators makes a different length fail too, so missing or extra samples
  // can't go unnoticed.
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), expected.begin(), expected.end()));

  // Streaming: dimensions first, then whole-frame blocks, and no audio.
  std::vector<float> streamed;
  int formats = 0;
  std::size_t blocks = 0;
  const DecodedSample sunk = decodeNativePcm(
      bytes, track, budget,
      [&](std::uint32_t rate, std::uint16_t c, std::uint64_t f) {
        EXPECT_EQ(blocks, 0u);
        EXPECT_EQ(rate, 48000u);
        EXPECT_EQ(c, channels);
        EXPECT_EQ(f, frames);
        ++formats;
      },
      [&](std::span<const float> block) {
        // A frame is never split between blocks, so a stereo block has an even number of floats,
        // at most 8192.
        EXPECT_EQ(block.size() % channels, 0u);
        EXPECT_LE(block.size(), 4096u * channels);
        streamed.insert(streamed.end(), block.begin(), block.end());
        ++blocks;
      },
      {});
  EXPECT_FALSE(sunk.audio);
  EXPECT_EQ(formats, 1);
  // 5000 frames don't fit in one block of 4096, but two are enough: 4096 and then 904.
  EXPECT_EQ(blocks, 2u);
  EXPECT_EQ(streamed, expected);

  // Reading from a snapshot copy on disk gives the same samples.
  test::TempFolder temp;
  const juce::File snapshot(temp.write("snapshot.bin", bytes).string());
  const DecodedSample copied = decodeNativePcm(bytes, track, budget, {}, {}, {}, &snapshot);
  const auto copiedSamples = copied.audio->samples();
  EXPECT_TRUE(std::equal(copiedSamples.begin(), copiedSamples.end(), expected.begin(), expected.end()));

  // The preview reader: the whole file, a window inside it and the end.
  const auto reader = readerOf(bytes);
  EXPECT_EQ(reader->getFormatName(), "CAF/AIFF-C PCM");
  EXPECT_EQ(reader->sampleRate, 48000.0);
  EXPECT_EQ(reader->numChannels, channels);
  EXPECT_EQ(reader->lengthInSamples, static_cast<juce::int64>(frames));
  // The reader reports 32-bit floats even for 16-bit and 24-bit files. If usesFloatingPointData
  // were false, JUCE's read would convert the samples from fixed point and spoil values that are
  // floats already.
  EXPECT_EQ(reader->bitsPerSample, 32u);
  EXPECT_TRUE(reader->usesFloatingPointData);
  EXPECT_EQ(readInterleaved(*reader, 0, static_cast<int>(frames)), expected);
  // Frames 4000 to 4499 straddle the 4096-frame chunk boundary.
  EXPECT_EQ(readInterleaved(*reader, 4000, 500),
            std::vector<float>(expected.begin() + 4000 * channels, expected.begin() + 4500 * channels));
  // Starts at frame 4990 and asks for 30. Ten frames exist, giving 20 floats; the other 20 lie
  // past the end and must come back as 40 zeros, with read still returning true.
  std::vector<float> tail = readInterleaved(*reader, static_cast<juce::int64>(frames) - 10, 30);
  EXPECT_EQ(std::vector<float>(tail.begin(), tail.begin() + 20),
            std::vector<float>(expected.end() - 20, expected.end()));
  EXPECT_EQ(std::vector<float>(tail.begin() + 20, tail.end()), std::vector<float>(40, 0.0f));
}

// The lambda makes Layout::name part of the test name, so a new row needs a name that is unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, PcmLayouts,
                         ::testing::Values(Layout{"aifc_none_16", false, "NONE", 0, 16, 2, true},
                                           Layout{"aifc_twos_24", false, "twos", 0, 24, 3, true},
                                           Layout{"aifc_sowt_16", false, "sowt", 0, 16, 2, false},
                                           Layout{"aifc_in24", false, "in24", 0, 24, 3, true},
                                           Layout{"aifc_fl32", false, "fl32", 1, 32, 4, true},
                                           Layout{"caf_int16_big", true, nullptr, 0, 16, 2, true},
                                           Layout{"caf_int16_little", true, nullptr, 0, 16, 2, false},
                                           Layout{"caf_int24_in_3", true, nullptr, 0, 24, 3, true},
                                           Layout{"caf_int24_in_4_little", true, nullptr, 0, 24, 4, false},
                                           Layout{"caf_float_big", true, nullptr, 1, 32, 4, true},
                                           Layout{"caf_float_little", true, nullptr, 1, 32, 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sample bytes are written by hand, so an error shared by storePcm and the decoder can't
// cancel itself out. In the 16-bit file 80 00 is -32768, and -32768 / 32768 is -1.
TEST(PcmDecoding, KnownValuesOfEachWidth) {
  // -1, the smallest step and the largest value of each integer width.
  const PcmBytes sixteen = test::cafFile(
      {test::cafDescriptionChunk(44100, 0, 2, 1, 16), test::cafDataChunk({0x80, 0x00, 0x00, 0x01, 0x7F, 0xFF})});
  // Little-endian with 24 valid bits in 4 bytes: the value fills the upper three bytes and the
  // lowest, stored first, is padding. 00 01 00 00 reads as 0x00000100, which is 1 without the
  // padding, and 00 FF FF 7F gives 8388607.
  const PcmBytes twentyFour =
      test::cafFile({test::cafDescriptionChunk(44100, 2, 4, 1, 24),
                     test::cafDataChunk({0x00, 0x00, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F})});
  test::writeFuzzSeed("fuzz_restricted", "caf-16", sixteen);
  test::writeFuzzSeed("fuzz_restricted", "caf-24-in-4", twentyFour);
  const auto decode = [](const PcmBytes& bytes) {
    const DecodedSample sample = decodeNativePcm(bytes, parseRestrictedBuffer(bytes, {}), budget, {}, {}, {});
    return std::vector<float>(sample.audio->samples().begin(), sample.audio->samples().end());
  };
  EXPECT_EQ(decode(sixteen), (std::vector<float>{-1.0f, 0x1p-15f, 32767 * 0x1p-15f}));
  EXPECT_EQ(decode(twentyFour), (std::vector<float>{-1.0f, 0x1p-23f, 8388607 * 0x1p-23f}));
}

// -0.0f == 0.0f is true, so an ordinary comparison would pass with either sign; signbit tells them
// apart.
TEST(PcmDecoding, NegativeZeroBecomesPositiveZero) {
  const PcmBytes bytes = test::cafFile({test::cafDescriptionChunk(44100, 1, 4, 1, 32),
                                        test::cafDataChunk(test::storePcm({-0.0f, 0.5f}, 1, 32, 4, true))});
  const DecodedSample sample = decodeNativePcm(bytes, parseRestrictedBuffer(bytes, {}), budget, {}, {}, {});
  EXPECT_FALSE(std::signbit(sample.audio->samples()[0]));
  std::vector<float> read = readInterleaved(*readerOf(bytes), 0, 2);
  EXPECT_FALSE(std::signbit(read[0]));
  EXPECT_EQ(read[1], 0.5f);
}

// The headers are valid, so parsing and opening must succeed, and both stand outside the
// throwsExactly calls. The refusal has to come from reading the samples.
TEST(PcmDecoding, DamagedSampleValuesAreRefused) {
  // Big-endian, 24 bits in 4 bytes: the last byte of each sample is padding and must be zero. The
  // first sample passes; the 01 after 12 34 56 spoils the second.
  const PcmBytes lowByte = test::cafFile({test::cafDescriptionChunk(44100, 0, 4, 1, 24),
                                          test::cafDataChunk({0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x01})});
  const PcmBytes nan = test::cafFile(
      {test::cafDescriptionChunk(44100, 1, 4, 1, 32), test::cafDataChunk(test::storePcm({0.0f, NAN}, 1, 32, 4, true))});
  const PcmBytes infinite =
      test::aiffCFile({test::aiffCVersionChunk(), test::aiffCCommonChunk(1, 1, 32, test::extended80(44100), "fl32"),
                       test::aiffCSoundChunk(test::storePcm({INFINITY}, 1, 32, 4, true))});
  for (const PcmBytes* bytes : {&lowByte, &nan, &infinite}) {
    const RestrictedTrack track = parseRestrictedBuffer(*bytes, {});
    EXPECT_TRUE(
        throwsExactly<std::runtime_error>([&] { decodeNativePcm(*bytes, track, budget, {}, {}, {}); }, layoutError));
    const auto reader = readerOf(*bytes);
    juce::AudioBuffer<float> buffer(1, 2);
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { reader->read(&buffer, 0, 2, 0, true, true); }, layoutError));
  }
}

// 100 stereo frames of 16 bits: 400 bytes of sample data, 800 bytes once decoded to floats. Tests
// below rely on these sizes.
PcmBytes smallCaf() {
  return test::cafFile({test::cafDescriptionChunk(44100, 0, 4, 2, 16),
                        test::cafDataChunk(test::storePcm(test::sine(100, 44100, 440, 0.5f, 2), 0, 16, 2, true))});
}

// Each case changes one field of a track that fits the bytes, so a refusal can be traced to that
// field.
TEST(PcmDecoding, TrackAndBudgetChecks) {
  const PcmBytes bytes = smallCaf();
  const RestrictedTrack track = parseRestrictedBuffer(bytes, {});

  RestrictedTrack wrongBytes = track;
  wrongBytes.dataBytes -= 4;
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { decodeNativePcm(bytes, wrongBytes, budget, {}, {}, {}); }, layoutError));
  RestrictedTrack pastEnd = track;
  // Only 100 bytes are left from this offset, but the track claims 400.
  pastEnd.dataOffset = bytes.size() - 100;
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { decodeNativePcm(bytes, pastEnd, budget, {}, {}, {}); }, layoutError));
  RestrictedTrack notPcm = track;
  notPcm.hasPcmLayout = false;
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { decodeNativePcm(bytes, notPcm, budget, {}, {}, {}); }, layoutError));
  RestrictedTrack wideFloat = track;
  wideFloat.sampleKind = 1;
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { decodeNativePcm(bytes, wideFloat, budget, {}, {}, {}); }, layoutError));

  // Decoding needs 100 * 2 * 4 = 800 bytes, so 799 is one short and 800 is just enough.
  EXPECT_TRUE(throwsExactly<std::length_error>([&] { decodeNativePcm(bytes, track, 799, {}, {}, {}); },
                                               "The sample exceeds the available decoded audio memory budget."));
  EXPECT_NO_THROW(decodeNativePcm(bytes, track, 800, {}, {}, {}));

  RestrictedTrack huge = track;
  // Two channels of 2^29 + 1 frames take 8 bytes more than 4 GiB as floats. The count also
  // disagrees with dataBytes and exceeds budget, yet the fixed limit's own message is expected, so
  // that check has to come first.
  huge.frames = (std::uint64_t{1} << 29) + 1;
  EXPECT_TRUE(throwsExactly<std::length_error>([&] { decodeNativePcm(bytes, huge, budget, {}, {}, {}); },
                                               "The sample exceeds the decoded audio budget."));
}

// A snapshot that is one byte short or absent is refused as damaged input, although the complete
// bytes are in the buffer passed beside it.
TEST(PcmDecoding, SnapshotMustBeTheSameFile) {
  const PcmBytes bytes = smallCaf();
  const RestrictedTrack track = parseRestrictedBuffer(bytes, {});
  test::TempFolder temp;
  const juce::File shorter(temp.write("short.bin", PcmBytes(bytes.begin(), bytes.end() - 1)).string());
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { decodeNativePcm(bytes, track, budget, {}, {}, {}, &shorter); },
                                                layoutError));
  const juce::File missing(temp.path().string() + "/missing.bin");
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { decodeNativePcm(bytes, track, budget, {}, {}, {}, &missing); },
                                                layoutError));
}

TEST(PcmDecoding, ProvenanceRecord) {
  const PcmBytes bytes = smallCaf();
  const DecodedSample sample = decodeNativePcm(bytes, parseRestrictedBuffer(bytes, {}), budget, {}, {}, {});
  const DecoderProvenance& p = sample.provenance;
  EXPECT_EQ(p.backend, "sorvane.pcm");
  EXPECT_EQ(p.observedContract, "sorvane.pcm-native-f32");
  EXPECT_EQ(p.sampleRate, 44100u);
  EXPECT_EQ(p.channels, 2);
  EXPECT_EQ(p.frames, 100u);
  EXPECT_TRUE(p.requiresAuthoritativePcm);
  EXPECT_EQ(p.json.find('\n'), std::string::npos);
  const juce::var json = juce::JSON::parse(juce::String(p.json));
  auto* object = json.getDynamicObject();
  ASSERT_NE(object, nullptr);
  std::vector<std::string> keys;
  for (const auto& property : object->getProperties())
    keys.push_back(property.name.toString().toStdString());
  // JUCE keeps object properties in insertion order, so this fixes the order of the keys as well
  // as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "observed_contract", "backend", "sample_rate", "channels",
                                            "frames", "requires_authoritative_pcm", "container", "sample_kind",
                                            "valid_bits", "storage_bytes", "byte_order"}));
  EXPECT_EQ(static_cast<int>(json["schema"]), 1);
  EXPECT_EQ(json["container"].toString(), "caf");
  EXPECT_EQ(json["sample_kind"].toString(), "signed_integer");
  EXPECT_EQ(static_cast<int>(json["valid_bits"]), 16);
  EXPECT_EQ(static_cast<int>(json["storage_bytes"]), 2);
  EXPECT_EQ(json["byte_order"].toString(), "big");
  EXPECT_TRUE(static_cast<bool>(json["requires_authoritative_pcm"]));
}

// 10000 mono frames take three chunks: 4096, 4096 and 1808. The callback returns false allowed
// times and true from then on. Since three allowed calls must still end in cancellation, a full
// decode has to poll at least four times.
TEST(PcmDecoding, CancellationAtEachChunk) {
  const std::vector<float> signal = test::sine(10000, 44100, 100, 0.5f, 1);
  const PcmBytes bytes = test::cafFile(
      {test::cafDescriptionChunk(44100, 0, 2, 1, 16), test::cafDataChunk(test::storePcm(signal, 0, 16, 2, true))});
  const RestrictedTrack track = parseRestrictedBuffer(bytes, {});
  for (int allowed : {0, 1, 2, 3}) {
    int calls = 0;
    std::size_t blocks = 0;
    EXPECT_TRUE(throwsExactly<std::runtime_error>(
        [&] {
          decodeNativePcm(
              bytes, track, budget, {}, [&](std::span<const float>) { ++blocks; }, [&] { return ++calls > allowed; });
        },
        "Sample loading cancelled."));
    // This holds if a poll precedes each block: with one call allowed, a second block must not
    // arrive.
    EXPECT_LE(blocks, static_cast<std::size_t>(allowed));
  }
}

using test_support::ClaimedLengthStream;

TEST(PcmPreviewReader, OpeningRules) {
  EXPECT_TRUE(throwsExactly<std::runtime_error>([] { openPcmPreviewReader(nullptr, {}); }, layoutError));
  const PcmBytes bytes = smallCaf();
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { readerOf(PcmBytes(bytes.begin(), bytes.begin() + 11)); }, layoutError));
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [] { openPcmPreviewReader(std::make_unique<ClaimedLengthStream>((juce::int64{1} << 32) + 1), {}); },
      layoutError));
  // Anything that is not "caff" is read as AIFF-C, whose header check refuses it.
  EXPECT_TRUE(throwsExactly<std::runtime_error>([] { readerOf(PcmBytes(64, 0)); }, layoutError));
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { readerOf(bytes, [] { return true; }); }, "Sample loading cancelled."));
  // The header announces 2^29 + 1 stereo frames over an empty sound chunk. The size limit is what
  // must be reported, so it has to be tested before the missing data is noticed.
  const PcmBytes tooLong = test::aiffCFile({test::aiffCVersionChunk(),
                                            test::aiffCCommonChunk(2, 536870913, 16, test::extended80(44100), "NONE"),
                                            test::aiffCSoundChunk({})});
  EXPECT_TRUE(
      throwsExactly<std::length_error>([&] { readerOf(tooLong); }, "The sample exceeds the decoded audio budget."));
}

TEST(PcmPreviewReader, ReadContract) {
  const PcmBytes bytes = smallCaf();
  bool cancel = false;
  const auto reader = readerOf(bytes, [&] { return cancel; });
  // 9.0 lies outside the range of the decoded samples, so a slot that still holds it was not
  // written.
  std::vector<float> left(10, 9.0f);
  std::vector<float> right(10, 9.0f);
  // JUCE passes destinations as int pointers even when a reader delivers floats, hence the casts.
  // The null entry leaves the file's right channel without a destination, and the third entry is
  // one more than the reader's two channels.
  int* channels[3] = {reinterpret_cast<int*>(left.data()), nullptr, reinterpret_cast<int*>(right.data())};
  EXPECT_TRUE(reader->readSamples(channels, 3, 0, 0, 0));
  EXPECT_EQ(left[0], 9.0f);
  // A negative start is refused through the return value, not by an exception.
  EXPECT_FALSE(reader->readSamples(channels, 3, 0, -1, 5));
  // Only the two reader channels are written; the third destination stays unless past the end.
  EXPECT_TRUE(reader->readSamples(channels, 3, 2, 10, 4));
  // The offset of 2 puts frames 10 to 13 into left[2] to left[5], so left[0] keeps its marker.
  EXPECT_EQ(left[0], 9.0f);
  EXPECT_NE(left[2], 9.0f);
  EXPECT_EQ(right[2], 9.0f);
  // Entirely past the end: every non-null destination is zeroed.
  EXPECT_TRUE(reader->readSamples(channels, 3, 0, 200, 10));
  EXPECT_EQ(left, std::vector<float>(10, 0.0f));
  EXPECT_EQ(right, std::vector<float>(10, 0.0f));
  // The marker is put back because the zeros of the last read would hide a missing write.
  left.assign(10, 9.0f);
  // Start plus count doesn't fit in 64 bits here, so the test for the end can't rely on that sum.
  EXPECT_TRUE(reader->readSamples(channels, 3, 0, std::numeric_limits<juce::int64>::max(), 10));
  EXPECT_EQ(left, std::vector<float>(10, 0.0f));
  // The reader's callback refers to this variable, so setting it cancels a reader that is already
  // open.
  cancel = true;
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { reader->readSamples(channels, 3, 0, 0, 4); },
                                                "Sample loading cancelled."));
}

} // namespace
} // namespace sorvane::prototype
