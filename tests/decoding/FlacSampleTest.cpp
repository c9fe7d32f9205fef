/*
 * Exercises the FLAC reader in its three forms: reading the stream header, decoding into memory
 * and streaming blocks to a callback from an image or a file. Most tests encode generated integers
 * with the support encoder, sometimes split the result into metadata blocks and frames, change one
 * part and join it again. The decoded floats are then compared exactly with the integers scaled by
 * a power of two, or the error text is compared with the expected message. Other tests pin the
 * order of callbacks, cancellation, the memory limits and the release of reserved memory.
 */
#include "decoding/FlacSample.h"
#include "tests/support/ExpectThrow.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "tests/support/FixedMemoryStatus.h"
#include "tests/support/FlacFixture.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace sorvane::prototype {
namespace {

using Bytes = std::vector<std::uint8_t>;
// One message covers broken files as well as valid but unsupported ones, so a test that expects it
// shows a refusal, not which check refused.
const std::string damaged = "The FLAC sample is damaged or uses an unsupported format";
// 16 GiB, well above the fixed 4 GiB ceiling, so that a test using it meets the ceiling and not
// its own budget.
constexpr std::uint64_t bigBudget = std::uint64_t{1} << 34;

// Full-scale noise with both extremes of the bit depth in it.
std::vector<std::int32_t> valuesFor(unsigned bits, std::size_t frames, unsigned channels, std::uint64_t seed) {
  // For 16 bits, top is 32768 and the noise is floored and clamped to -32768 through 32767. The
  // two extremes are then written over the first two values, so frames times channels must be at
  // least 2.
  const auto noise = test::noise(frames, seed, 1.0f, channels);
  const double top = std::ldexp(1.0, static_cast<int>(bits) - 1);
  std::vector<std::int32_t> values(noise.size());
  for (std::size_t i = 0; i < noise.size(); ++i)
    values[i] = static_cast<std::int32_t>(std::clamp(std::floor(noise[i] * top), -top, top - 1));
  values[0] = static_cast<std::int32_t>(-top);
  values[1] = static_cast<std::int32_t>(top - 1);
  return values;
}

std::vector<float> expectedFloats(const std::vector<std::int32_t>& values, unsigned bits) {
  // The scale is 2^(1 - bits), for example 1/32768 at 16 bits. Multiplying by a power of two adds
  // no rounding here; at 32 bits the conversion to float rounds first, so 2147483647 becomes
  // exactly 1.0.
  const auto scale = static_cast<float>(std::ldexp(1.0, 1 - static_cast<int>(bits)));
  std::vector<float> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    out[i] = static_cast<float>(values[i]) * scale;
  return out;
}

std::vector<float> samplesOf(const engine::DecodedAudio& audio) {
  return {audio.samples().begin(), audio.samples().end()};
}

using sorvane::test::failureOf;

Bytes simpleFlac(unsigned bits = 16, std::size_t frames = 5000, unsigned channels = 2,
                 const test::FlacEncodeOptions& options = {}) {
  return test::encodeFlac(valuesFor(bits, frames, channels, 7), channels, bits, 44100, options);
}

// Exact equality is intended, since FLAC is lossless and the scaling is defined bit for bit.
TEST(FlacSample, EveryBitDepthDecodesExactly) {
  for (const unsigned bits : {8u, 16u, 24u, 32u}) {
    for (const unsigned channels : {1u, 2u}) {
      const auto values = valuesFor(bits, 10000, channels, bits * 10 + channels);
      test::FlacEncodeOptions options;
      // 10000 frames do not divide evenly: eight blocks of 1152 make 9216, and a last block of 784
      // remains.
      options.blockSize = 1152;
      const auto file = test::encodeFlac(values, channels, bits, 48000, options);
      test::writeFuzzSeed("fuzz_containers", "flac-" + std::to_string(bits) + "-" + std::to_string(channels), file);
      const auto audio = decodeFlacSample(file, bigBudget, {});
      ASSERT_NE(audio, nullptr);
      EXPECT_EQ(audio->sampleRate(), 48000u);
      EXPECT_EQ(audio->channelCount(), channels);
      EXPECT_EQ(audio->frameCount(), 10000u);
      EXPECT_EQ(samplesOf(*audio), expectedFloats(values, bits)) << bits << " bits, " << channels << " channels";
    }
  }
}

TEST(FlacSample, SixteenBitValuesScaleByTwoToTheMinusFifteen) {
  std::vector<std::int32_t> values(64, 0);
  values[0] = -32768;
  values[1] = 16384;
  values[2] = 32767;
  const auto audio = decodeFlacSample(test::encodeFlac(values, 1, 16, 8000), bigBudget, {});
  EXPECT_EQ(audio->samples()[0], -1.0f);
  EXPECT_EQ(audio->samples()[1], 0.5f);
  EXPECT_EQ(audio->samples()[2], 32767.0f / 32768.0f);
  // Silence must come out as positive zero, which an ordinary comparison could not tell from
  // negative zero.
  EXPECT_FALSE(std::signbit(audio->samples()[3]));
}

TEST(FlacSample, OtherMetadataBlocksDoNotChangeTheSamples) {
  const auto values = valuesFor(24, 20000, 2, 3);
  test::FlacEncodeOptions extras;
  extras.paddingBytes = 1000;
  extras.picture = true;
  extras.comments = {"TITLE=Loop", "BPM=120"};
  const auto plain = test::encodeFlac(values, 2, 24, 44100);
  const auto decorated = test::encodeFlac(values, 2, 24, 44100, extras);
  const auto parts = test::splitFlac(decorated);
  std::vector<unsigned> types;
  for (const auto& block : parts.blocks)
    types.push_back(block.type);
  // The numbers are FLAC block types in file order: STREAMINFO, VORBIS_COMMENT, PICTURE and
  // PADDING. The check proves that the extras really are in the file before the samples are
  // compared.
  EXPECT_EQ(types, (std::vector<unsigned>{0, 4, 6, 1}));
  test::writeFuzzSeed("fuzz_containers", "flac-metadata", decorated);
  EXPECT_EQ(samplesOf(*decodeFlacSample(decorated, bigBudget, {})), samplesOf(*decodeFlacSample(plain, bigBudget, {})));
  // The first frame starts right after the last metadata block, so its offset is the file size
  // less the size of all frames.
  EXPECT_EQ(readFlacStreamInfo(decorated, bigBudget, false).firstFrameOffset, decorated.size() - parts.frames.size());
}

// Each case alters a fresh copy of one sound mono file, so cases cannot affect each other. The
// bodies sit at or just beside the format's size limits, such as 395 and 396 bytes for a CUESHEET.
TEST(FlacSample, MetadataBlockRules) {
  const auto base = test::splitFlac(simpleFlac(16, 3000, 1));
  // The first member is the block type and the second its body. The eight zero bytes of the
  // comment block are the smallest valid body: an empty vendor string and a count of zero
  // comments.
  const test::FlacBlock padding{1, Bytes(10, 0)};
  const test::FlacBlock comment{4, Bytes(8, 0)};
  struct Case {
    const char* name;
    std::function<void(test::FlacParts&)> change;
    std::string message; // empty: decodes
  };
  const std::vector<Case> cases = {
      {"two PADDING blocks",
       [&](auto& p) {
         p.blocks.insert(p.blocks.end(), {padding, padding});
       },
       ""},
      {"APPLICATION blocks repeat",
       [&](auto& p) {
         // The first 2 is the number of copies to insert and the second is the APPLICATION block
         // type. Four bytes are the smallest body, just the application id.
         p.blocks.insert(p.blocks.end(), 2, {2, Bytes(4, 'a')});
       },
       ""},
      {"two VORBIS_COMMENT blocks",
       [&](auto& p) {
         p.blocks.insert(p.blocks.end(), {comment, comment});
       },
       damaged},
      {"STREAMINFO not first", [&](auto& p) { p.blocks.insert(p.blocks.begin(), padding); }, damaged},
      {"two STREAMINFO blocks", [&](auto& p) { p.blocks.push_back(p.blocks[0]); }, damaged},
      {"reserved block type 7",
       [&](auto& p) {
         p.blocks.push_back({7, Bytes(4, 0)});
       },
       damaged},
      {"short APPLICATION",
       [&](auto& p) {
         p.blocks.push_back({2, Bytes(3, 0)});
       },
       damaged},
      {"SEEKTABLE not of 18-byte points",
       [&](auto& p) {
         // 20 is not a multiple of 18. Zero is, which is why the empty table in the next case is
         // accepted.
         p.blocks.push_back({3, Bytes(20, 0)});
       },
       damaged},
      {"empty SEEKTABLE",
       [&](auto& p) {
         p.blocks.push_back({3, {}});
       },
       ""},
      {"short VORBIS_COMMENT",
       [&](auto& p) {
         p.blocks.push_back({4, Bytes(7, 0)});
       },
       damaged},
      {"short CUESHEET",
       [&](auto& p) {
         p.blocks.push_back({5, Bytes(395, 0)});
       },
       damaged},
      {"two CUESHEET blocks",
       [&](auto& p) {
         p.blocks.insert(p.blocks.end(), 2, {5, Bytes(396, 0)});
       },
       damaged},
      {"short PICTURE",
       [&](auto& p) {
         p.blocks.push_back({6, Bytes(31, 0)});
       },
       damaged},
      {"STREAMINFO of 35 bytes", [&](auto& p) { p.blocks[0].body.push_back(0); }, damaged},
      {"no audio frames", [&](auto& p) { p.frames.clear(); }, damaged},
      {"total samples 0", [&](auto& p) { test::setStreamInfoTotalSamples(p.blocks[0].body, 0); }, damaged},
      {"minimum block size 15", [&](auto& p) { test::setStreamInfoBlockSizes(p.blocks[0].body, 15, 4096); }, damaged},
      {"maximum below minimum", [&](auto& p) { test::setStreamInfoBlockSizes(p.blocks[0].body, 4096, 1024); }, damaged},
      {"three channels", [&](auto& p) { test::setStreamInfoChannels(p.blocks[0].body, 3); },
       "Choose a mono or stereo sample"},
      {"7999 Hz", [&](auto& p) { test::setStreamInfoSampleRate(p.blocks[0].body, 7999); },
       "Sample rate must be an integer from 8 to 192 kHz"},
      {"192001 Hz", [&](auto& p) { test::setStreamInfoSampleRate(p.blocks[0].body, 192001); },
       "Sample rate must be an integer from 8 to 192 kHz"},
      {"4096 metadata blocks",
       [&](auto& p) {
         // The existing blocks are subtracted so that STREAMINFO counts towards the limit: exactly
         // 4096 blocks pass and one more is refused.
         p.blocks.insert(p.blocks.end(), 4096 - p.blocks.size(), {1, {}});
       },
       ""},
      {"4097 metadata blocks",
       [&](auto& p) {
         p.blocks.insert(p.blocks.end(), 4097 - p.blocks.size(), {1, {}});
       },
       "The FLAC sample contains too many metadata blocks"},
      {"trailing tag", [&](auto& p) { p.frames.insert(p.frames.end(), 128, 'T'); }, damaged},
      {"cut short", [&](auto& p) { p.frames.resize(p.frames.size() - 10); }, damaged},
      {"MD5 mismatch", [&](auto& p) { p.blocks[0].body[20] ^= 0x40; }, damaged},
  };
  for (const auto& entry : cases) {
    auto parts = base;
    entry.change(parts);
    const auto file = test::joinFlac(parts);
    // failureOf gives an empty string when nothing was thrown, which is how the cases with an
    // empty message assert a successful decode.
    EXPECT_EQ(failureOf([&] { decodeFlacSample(file, bigBudget, {}); }), entry.message) << entry.name;
  }

  // A metadata block running past the end of the image.
  auto cut = simpleFlac();
  cut.resize(40);
  cut.resize(42, 0);
  // The marker takes 4 bytes, the block header 4 and the STREAMINFO body 34, so the block ends at
  // byte 42 and an image of 41 bytes lacks its last byte.
  EXPECT_EQ(failureOf([&] { readFlacStreamInfo(Bytes(cut.begin(), cut.begin() + 41), bigBudget, false); }), damaged);
  Bytes notFlac = simpleFlac();
  // The marker is case sensitive: it begins with a lower-case f.
  notFlac[0] = 'F';
  EXPECT_EQ(failureOf([&] { readFlacStreamInfo(notFlac, bigBudget, false); }), damaged);
}

TEST(FlacSample, TwentyBitFilesAreRefused) {
  // FLAC itself allows 20 bits per sample; the decoder turns it down although the file is well
  // formed.
  const auto file = test::encodeFlac(valuesFor(20, 2000, 1, 1), 1, 20, 44100);
  EXPECT_EQ(failureOf([&] { decodeFlacSample(file, bigBudget, {}); }), damaged);
}

TEST(FlacSample, BlockSizeSixteenAndAShortLastFrame) {
  test::FlacEncodeOptions options;
  options.blockSize = 16;
  // 325 frames give twenty blocks of 16 and a last one of 5. Only the last block may be shorter
  // than the announced minimum.
  const auto values = valuesFor(16, 16 * 20 + 5, 2, 9);
  const auto file = test::encodeFlac(values, 2, 16, 44100, options);
  const auto info = readFlacStreamInfo(file, bigBudget, false);
  EXPECT_EQ(info.minBlockSize, 16u);
  EXPECT_EQ(samplesOf(*decodeFlacSample(file, bigBudget, {})), expectedFloats(values, 16));
}

TEST(FlacSample, MismatchedMd5FailsOnlyAfterEveryFrameWasDelivered) {
  const std::size_t frames = 9000;
  auto parts = test::splitFlac(simpleFlac(16, frames, 2));
  // Byte 30 of the STREAMINFO body lies in the MD5 field, which takes up bytes 18 to 33. The audio
  // frames stay intact.
  parts.blocks[0].body[30] ^= 1;
  const auto file = test::joinFlac(parts);
  test::writeFuzzSeed("fuzz_containers", "flac-bad-md5", file);
  std::uint64_t delivered = 0;
  // The digest covers the whole sound, so a mismatch shows up only at the end. A consumer of
  // streamed blocks must therefore discard what it has taken when the call throws.
  const auto error = failureOf(
      [&] { streamFlacSample(file, {}, [&](std::span<const float> block) { delivered += block.size() / 2; }, {}); });
  EXPECT_EQ(error, damaged);
  EXPECT_EQ(delivered, frames);
}

TEST(FlacSample, StreamingCallsFormatOnceThenWholeFramesInOrder) {
  const auto values = valuesFor(24, 10001, 2, 5);
  const auto file = test::encodeFlac(values, 2, 24, 96000);
  int formats = 0;
  std::vector<float> streamed;
  streamFlacSample(
      file,
      [&](std::uint32_t rate, std::uint16_t channels, std::uint64_t frames) {
        ++formats;
        // The format has to arrive before the first block, so that a consumer can prepare its
        // output.
        EXPECT_TRUE(streamed.empty());
        EXPECT_EQ(rate, 96000u);
        EXPECT_EQ(channels, 2u);
        EXPECT_EQ(frames, 10001u);
      },
      [&](std::span<const float> block) {
        // A block must not split a stereo frame, or a consumer that counts frames per block would
        // drift.
        EXPECT_EQ(block.size() % 2, 0u);
        streamed.insert(streamed.end(), block.begin(), block.end());
      },
      {});
  EXPECT_EQ(formats, 1);
  EXPECT_EQ(streamed, expectedFloats(values, 24));

  // The disk-backed form reads its frames from the file.
  test::TempFolder folder;
  const auto path = folder.write("a.flac", file);
  std::vector<float> fromFile;
  streamFlacFile(file, juce::File(path.string()), {},
                 [&](std::span<const float> block) { fromFile.insert(fromFile.end(), block.begin(), block.end()); },
                 {});
  EXPECT_EQ(fromFile, streamed);
  // The image in memory is intact here and in the truncated case below, so both failures come from
  // reading the disk file.
  EXPECT_EQ(failureOf([&] { streamFlacFile(file, juce::File((folder / "gone.flac").string()), {}, [](auto) {}, {}); }),
            damaged);
  const auto shortPath = folder.write("short.flac", Bytes(file.begin(), file.begin() + 2000));
  EXPECT_EQ(failureOf([&] { streamFlacFile(file, juce::File(shortPath.string()), {}, [](auto) {}, {}); }), damaged);
}

TEST(FlacSample, OneFrameSound) {
  // Two values are a single stereo frame, the shortest possible sound with two channels.
  const std::vector<std::int32_t> values{1000, -1000};
  const auto file = test::encodeFlac(values, 2, 16, 44100);
  int formats = 0;
  std::size_t blocks = 0;
  streamFlacSample(
      file,
      [&](auto, auto, std::uint64_t frames) {
        ++formats;
        EXPECT_EQ(frames, 1u);
        EXPECT_EQ(blocks, 0u);
      },
      [&](std::span<const float> block) {
        ++blocks;
        EXPECT_EQ(block.size(), 2u);
      },
      {});
  EXPECT_EQ(formats, 1);
  EXPECT_EQ(blocks, 1u);
  EXPECT_EQ(decodeFlacSample(file, bigBudget, {})->frameCount(), 1u);
}

// A type of its own lets the test tell that the sink's exception came through unchanged and was
// not turned into a decoder message.
struct SinkFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(FlacSample, SinkExceptionsAndCancellationReachTheCaller) {
  const auto file = simpleFlac(16, 20000, 2);
  int calls = 0;
  EXPECT_THROW(streamFlacSample(file, {},
                                [&](std::span<const float>) {
                                  if (++calls == 2)
                                    throw SinkFailure("sink is full");
                                },
                                {}),
               SinkFailure);
  // The throw on the second block ends the stream; the sink is not called again.
  EXPECT_EQ(calls, 2);

  int checks = 0;
  // Answers false three times and true from the fourth check on, so the decoder has to ask
  // repeatedly while it works.
  const auto cancelLater = [&] { return ++checks > 3; };
  EXPECT_EQ(failureOf([&] { decodeFlacSample(file, bigBudget, cancelLater); }), "Sample loading cancelled.");
  // Without this reset the counter would already be past 3 and the streaming run would be
  // cancelled at its first check.
  checks = 0;
  EXPECT_EQ(failureOf([&] {
              streamFlacSample(
                  file, {}, [](auto) {}, cancelLater);
            }),
            "Sample loading cancelled.");
}

TEST(FlacSample, DecodedBudgets) {
  auto parts = test::splitFlac(simpleFlac(16, 3000, 2));
  const auto small = test::joinFlac(parts);
  // 3000 frames of two 4-byte floats need 24000 bytes. One byte less is refused, and the exact
  // amount passes below.
  EXPECT_EQ(failureOf([&] { decodeFlacSample(small, 3000 * 2 * 4 - 1, {}); }),
            "The sample exceeds the available decoded audio memory budget");
  EXPECT_NO_THROW(decodeFlacSample(small, 3000 * 2 * 4, {}));

  // 2^29 + 1 stereo frames need 4 GiB plus 8 bytes. Only the announced length changes; the frames
  // still hold 3000.
  test::setStreamInfoTotalSamples(parts.blocks[0].body, (std::uint64_t{1} << 29) + 1);
  const auto huge = test::joinFlac(parts);
  EXPECT_EQ(failureOf([&] { readFlacStreamInfo(huge, bigBudget, false); }),
            "The sample exceeds the 4 GiB decoded audio memory budget");
  // With the last argument true the ceiling is not applied, which is what a streaming caller
  // needs.
  EXPECT_EQ(readFlacStreamInfo(huge, bigBudget, true).totalSamples, (std::uint64_t{1} << 29) + 1);
  // Streaming is not held to the budget; this stream then ends early.
  EXPECT_EQ(failureOf([&] { streamFlacSample(huge, {}, [](auto) {}, {}); }), damaged);
}

TEST(FlacSample, DecodeBufferIsReservedFromTheProcessingBudget) {
  const auto file = simpleFlac(16, 3000, 2);
  {
    // The inner scope ends the simulated machine, so the same decode can be expected to succeed
    // afterwards.
    const test::FixedMemoryStatus machine(2 * test::GiB, 100 * test::MiB); // nothing left for processing
    EXPECT_THAT(failureOf([&] { decodeFlacSample(file, bigBudget, {}); }),
                testing::StartsWith("Decoding this FLAC sample needs about 3 MiB of additional memory; 0 MiB"));
  }
  // A refused reservation must leave nothing behind, and the check after the successful decode
  // shows that its buffer is given back as well.
  EXPECT_EQ(engine::AudioProcessingMemory::reservedBytes(), 0u);
  EXPECT_NO_THROW(decodeFlacSample(file, bigBudget, {}));
  EXPECT_EQ(engine::AudioProcessingMemory::reservedBytes(), 0u);
}

TEST(FlacSample, ImagesAboveFourGibibytesAreRefused) {
  test::TempFolder folder;
  const std::uint64_t length = (std::uint64_t{1} << 32) + 1;
  const auto path = folder / "huge.flac";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Extending the file with ftruncate stores no data, so more than 4 GiB can be mapped without
  // writing them. The contents read as zeros.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
  void* data = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(data, MAP_FAILED);
  const std::span<const std::uint8_t> image(static_cast<const std::uint8_t*>(data), length);
  // The zeros do not carry the FLAC marker, so getting the size message shows that the length is
  // checked before the contents. The limit holds for streaming callers too.
  EXPECT_EQ(failureOf([&] { readFlacStreamInfo(image, bigBudget, true); }),
            "Choose a sample file no larger than 4 GiB");
  ::munmap(data, length);
  ::close(fd);
}

} // namespace
} // namespace sorvane::prototype

namespace sorvane::prototype {
namespace {

TEST(FlacSample, FrameLayoutsNoEncoderWrites) {
  // 106 values: three blocks of 32 and a rest of 10. The layouts below are measured against this
  // length.
  const auto values = valuesFor(16, 32 * 3 + 10, 1, 21);
  using Frames = std::vector<test::HandFlacFrame>;
  // Returns the error text for one layout. The last two arguments are the minimum and maximum
  // block size that the stream header announces, which may disagree with the frames on purpose.
  const auto decode = [&](const Frames& frames, unsigned minimum, unsigned maximum) {
    return failureOf(
        [&] { decodeFlacSample(test::handBuiltFlac(values, 1, 44100, frames, minimum, maximum), bigBudget, {}); });
  };
  // The hand-built stream is sound: a short last frame is accepted.
  const auto good = test::handBuiltFlac(values, 1, 44100, {{32}, {32}, {32}, {10}}, 32, 32);
  EXPECT_EQ(samplesOf(*decodeFlacSample(good, bigBudget, {})), expectedFloats(values, 16));
  // A short frame in the middle is refused.
  EXPECT_EQ(decode({{32}, {10}, {32}, {32}}, 32, 32), damaged);
  // Frames must follow each other without gaps or overlaps.
  EXPECT_EQ(decode({{32}, {32, 40}, {32}, {10}}, 32, 32), damaged);
  // No frame may exceed the maximum block size.
  EXPECT_EQ(decode({{48}, {48}, {10}}, 16, 32), damaged);
  // Frames beyond the announced length are refused.
  EXPECT_EQ(decode({{32}, {32}, {32}, {32}}, 32, 32), damaged);
}

} // namespace
} // namespace sorvane::prototype
