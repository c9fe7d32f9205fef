/*
 * Compares decoded audio objects with answers worked out independently: a synthetic signal goes
 * in, and a brute-force scan of the stored samples gives the minimum and maximum that the peak
 * table and range queries must match. The block-by-block builder is held to the same result as the
 * direct constructor, and both are checked for their exact exception types and messages. Tests
 * that depend on memory put a fixed memory status in scope first, and one also sets a limit on the
 * current thread that it has to put back. The frame-count helpers are tested separately with plain
 * numbers.
 */
#include "decoding/DecodedAudio.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "tests/support/ExpectThrow.h"

#include "tests/support/FixedMemoryStatus.h"
#include "tests/support/Signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace sorvane::engine {
namespace {

using test::GiB;
using test::MiB;
using ::testing::HasSubstr;

using test::messageOf;

// Gives a repeatable signal whose amplitude factor steps from 1 to 7 and starts again, so
// neighbouring blocks tend to have different extremes and a peak taken from the wrong block shows
// up. The argument counts samples, not frames, so callers multiply by the channel count.
std::vector<float> ramp(std::size_t samples) {
  std::vector<float> v(samples);
  for (std::size_t i = 0; i < samples; ++i)
    v[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)) * (1.0 + static_cast<double>(i % 7)));
  return v;
}

// The reference answer for peaks: it reads each sample of the half-open frame range [start, end)
// and merges all channels into one minimum and maximum. An empty range would return the starting
// infinities, +inf as min and -inf as max, so callers pass at least one frame.
DecodedAudio::Peak scan(const DecodedAudio& audio, std::uint64_t start, std::uint64_t end) {
  DecodedAudio::Peak p{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (std::uint64_t f = start; f < end; ++f)
    for (unsigned c = 0; c < audio.channelCount(); ++c) {
      p.min = std::min(p.min, audio.sampleAt(f, c));
      p.max = std::max(p.max, audio.sampleAt(f, c));
    }
  return p;
}

// The entry count is the frame count divided by 256, rounded up, and doesn't depend on the
// channels: 1000 stereo frames give 4 entries, the last covering frames 768 to 999.
TEST(DecodedAudio, PeakTableHasOneEntryPer256Frames) {
  struct Case {
    std::size_t frames;
    unsigned channels;
    std::size_t peaks;
  } cases[] = {{1, 1, 1}, {256, 1, 1}, {257, 1, 2}, {512, 2, 2}, {1000, 2, 4}};
  for (const auto& c : cases) {
    DecodedAudio audio(44100, static_cast<std::uint16_t>(c.channels), ramp(c.frames * c.channels));
    // Must be an ASSERT, because the loop below indexes the table up to the expected count.
    ASSERT_EQ(audio.peaks().size(), c.peaks) << c.frames;
    EXPECT_EQ(audio.frameCount(), c.frames);
    for (std::size_t i = 0; i < c.peaks; ++i) {
      // The end is clamped to the frame count, since the last block may be partial and the scan
      // must not read past the samples.
      auto expected = scan(audio, i * 256, std::min<std::uint64_t>(c.frames, (i + 1) * 256));
      EXPECT_EQ(audio.peaks()[i].min, expected.min);
      EXPECT_EQ(audio.peaks()[i].max, expected.max);
    }
  }
  // 257 frames: the second entry covers the one last frame.
  std::vector<float> v(257, 0.0f);
  // The other samples are zero, so a minimum or maximum that started from 0, or leaked in from the
  // first block, would not give -0.75 for both.
  v[256] = -0.75f;
  DecodedAudio last(48000, 1, std::move(v));
  EXPECT_EQ(last.peaks()[1].min, -0.75f);
  EXPECT_EQ(last.peaks()[1].max, -0.75f);
}

TEST(DecodedAudio, AccessorsAndSharedCopies) {
  std::vector<float> v = {0.1f, -0.2f, 0.3f, -0.4f, 0.5f, -0.6f};
  // Taken before the move, because v no longer owns the buffer afterwards. Equal pointers later
  // prove that the same allocation is in use.
  const float* original = v.data();
  DecodedAudio audio(96000, 2, std::move(v));
  EXPECT_EQ(audio.samples().data(), original); // moved in, never copied
  EXPECT_EQ(audio.sampleRate(), 96000u);
  EXPECT_EQ(audio.channelCount(), 2u);
  EXPECT_EQ(audio.frameCount(), 3u);
  // Samples are interleaved, so frame 2, channel 1 is at index 2 * 2 + 1 = 5, the last value.
  EXPECT_EQ(audio.sampleAt(2, 1), -0.6f);
  EXPECT_EQ(audio.sampleBytes(), 4 * 6u);
  // Three frames fit in one entry, which holds two 4-byte floats whatever the channel count.
  EXPECT_EQ(audio.peakBytes(), 8u);
  // Copying the object shares both the samples and the peak table, so the pointers stay equal
  // instead of leading to new allocations.
  DecodedAudio copy = audio;
  EXPECT_EQ(copy.samples().data(), original);
  EXPECT_EQ(copy.peaks().data(), audio.peaks().data());
}

// The order of the checks is part of the contract: rate, then channels, then complete frames, then
// finite values. The first case breaks the first three rules at once and must report the rate.
TEST(DecodedAudio, RejectsInvalidInputInOrder) {
  using V = std::vector<float>;
  float nan = std::numeric_limits<float>::quiet_NaN();
  float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    V samples;
    const char* message;
  } cases[] = {
      {0, 3, V{}, "Decoded audio sample rate must be positive"},
      {44100, 0, V{1.0f}, "The playback kernel accepts only mono or stereo audio"},
      {44100, 3, V{1.0f, 2.0f, 3.0f}, "The playback kernel accepts only mono or stereo audio"},
      {44100, 1, V{}, "Decoded audio must contain one or more complete interleaved frames"},
      {44100, 2, V{0.0f, 0.0f, 0.0f}, "Decoded audio must contain one or more complete interleaved frames"},
      {44100, 2, V{0.0f, 0.0f, 0.0f, nan}, "Decoded audio samples must be finite"},
      {44100, 1, V{-inf}, "Decoded audio samples must be finite"},
  };
  // The reference is not const because the samples are moved out of each case; through a const
  // reference std::move would copy them.
  for (auto& c : cases)
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { DecodedAudio(c.rate, c.channels, std::move(c.samples)); }),
              c.message);
  // A NaN deep inside a long sound rejects all of it.
  auto v = ramp(100000);
  v[77777] = nan;
  EXPECT_THROW(DecodedAudio(44100, 1, std::move(v)), std::invalid_argument);
}

// Ten samples need a single 8-byte peak entry, yet even that is refused when no memory is left,
// and the message speaks of 1 MiB.
TEST(DecodedAudio, PeakTableIsCheckedAgainstTheBudget) {
  test::FixedMemoryStatus machine(2 * GiB, 100 * MiB); // nothing left
  EXPECT_THAT(messageOf<std::runtime_error>([] { DecodedAudio(44100, 1, std::vector<float>(10, 0.0f)); }),
              HasSubstr("Preparing the waveform needs about 1 MiB of additional memory; 0 MiB"));
}

// The ranges are chosen around the 256-frame blocks: inside one block, ending on a boundary,
// straddling one, and exactly one block. 100 to 2900 has partial blocks at both ends with whole
// ones between, and 2816 to 3000 is just the short last block.
TEST(DecodedAudio, PeakRangeMatchesAScanOfTheSamples) {
  DecodedAudio audio(44100, 2, ramp(2 * 3000));
  struct Range {
    std::uint64_t start, end;
  } ranges[] = {{0, 3000},  {0, 1},      {10, 11},    {10, 255},    {10, 256},    {255, 257},
                {256, 512}, {100, 2900}, {511, 1025}, {2999, 3000}, {2816, 3000}, {1, 3000}};
  for (const auto& r : ranges) {
    auto got = audio.peakRange(r.start, r.end);
    auto want = scan(audio, r.start, r.end);
    EXPECT_EQ(got.min, want.min) << r.start << ".." << r.end;
    EXPECT_EQ(got.max, want.max) << r.start << ".." << r.end;
  }
  auto whole = audio.peakRange(0, 3000);
  // Starting from the whole-range result, lo and hi move only if some table entry lies outside it,
  // so equality afterwards shows that no entry does.
  float lo = whole.min, hi = whole.max;
  for (const auto& p : audio.peaks()) {
    lo = std::min(lo, p.min);
    hi = std::max(hi, p.max);
  }
  EXPECT_EQ(whole.min, lo);
  EXPECT_EQ(whole.max, hi);
}

// With 300 frames, valid ranges are non-empty and end at 300 at the latest. The cases are an empty
// range, an end one too far, a reversed range and a start at the very end.
TEST(DecodedAudio, PeakRangeOutsideTheBufferThrows) {
  DecodedAudio audio(44100, 1, ramp(300));
  // The init-captures s and e make ordinary copies, because C++17 does not let a lambda capture
  // structured bindings.
  for (auto [start, end] : {std::pair<std::uint64_t, std::uint64_t>{10, 10}, {0, 301}, {20, 10}, {300, 301}})
    EXPECT_EQ(messageOf<std::out_of_range>([&, s = start, e = end] { audio.peakRange(s, e); }),
              "Decoded audio peak range is outside the buffer");
}

TEST(DecodedAudioBuilder, BuildsTheSameAudioAsTheConstructor) {
  for (unsigned channels : {1u, 2u}) {
    auto samples = ramp(1234 * channels);
    // The builder is told the total number of frames up front, and finish() accepts neither more
    // nor fewer.
    DecodedAudioBuilder builder(48000, static_cast<std::uint16_t>(channels), 1234);
    // Uneven blocks that straddle peak boundaries, and an empty one.
    std::size_t sizes[] = {0, 3, 250, 7, 512, 100, 362};
    // Counts samples, while the sizes are in frames, hence the multiplication by the channel
    // count. The sizes add up to 1234.
    std::size_t at = 0;
    for (std::size_t frames : sizes) {
      builder.append(std::span<const float>(samples).subspan(at, frames * channels));
      at += frames * channels;
    }
    ASSERT_EQ(at, samples.size());
    auto built = builder.finish();
    // Copies the samples instead of moving them, which also leaves them intact for the comparison
    // below.
    DecodedAudio direct(48000, static_cast<std::uint16_t>(channels), samples);
    ASSERT_EQ(built->frameCount(), 1234u);
    EXPECT_EQ(built->sampleRate(), 48000u);
    EXPECT_EQ(built->channelCount(), channels);
    EXPECT_TRUE(std::equal(built->samples().begin(), built->samples().end(), samples.begin()));
    ASSERT_EQ(built->peaks().size(), direct.peaks().size());
    for (std::size_t i = 0; i < direct.peaks().size(); ++i) {
      EXPECT_EQ(built->peaks()[i].min, direct.peaks()[i].min);
      EXPECT_EQ(built->peaks()[i].max, direct.peaks()[i].max);
    }
    // The first finish() handed the audio over, so a second call is refused as if frames were
    // lacking.
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { builder.finish(); }),
              "Decoded audio did not contain all declared frames");
  }
}

// After a rejected block the builder stays closed. Three samples are one and a half stereo frames
// and fail; the two samples after them would be a valid frame but are refused as well, and so is
// finish().
TEST(DecodedAudioBuilder, AFailedAppendClosesTheBuilder) {
  const char* blocks = "Decoded audio blocks must contain the declared complete frames";
  DecodedAudioBuilder builder(44100, 2, 1000);
  std::vector<float> three(3, 0.0f), two(2, 0.0f);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { builder.append(three); }), blocks);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { builder.append(two); }), blocks);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { builder.finish(); }),
            "Decoded audio did not contain all declared frames");

  DecodedAudioBuilder nonFinite(44100, 1, 4);
  std::vector<float> bad = {0.0f, std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { nonFinite.append(bad); }), "Decoded audio samples must be finite");
  // This block would fit the declared 4 frames, but the NaN before it closed the builder, so the
  // message is now the one about blocks.
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { nonFinite.append(std::vector<float>(2, 0.0f)); }), blocks);

  DecodedAudioBuilder tooMany(44100, 1, 4);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { tooMany.append(std::vector<float>(5, 0.0f)); }), blocks);

  DecodedAudioBuilder shortOne(44100, 2, 1000);
  // One frame short of the declared 1000: append() accepts it, and the shortage is reported only
  // by finish().
  shortOne.append(std::vector<float>(2 * 999, 0.25f));
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { shortOne.finish(); }),
            "Decoded audio did not contain all declared frames");
}

TEST(DecodedAudioBuilder, ConstructorChecks) {
  const char* shape = "Decoded audio needs a positive rate and complete mono or stereo frames";
  EXPECT_EQ(messageOf<std::invalid_argument>([] { DecodedAudioBuilder(0, 1, 10); }), shape);
  EXPECT_EQ(messageOf<std::invalid_argument>([] { DecodedAudioBuilder(44100, 3, 10); }), shape);
  EXPECT_EQ(messageOf<std::invalid_argument>([] { DecodedAudioBuilder(44100, 2, 0); }), shape);
  const char* bound = "Decoded audio exceeds the per-sample PCM memory budget";
  // Both counts are one frame above 4 GiB of float samples: 2^29 stereo frames of 8 bytes, or 2^30
  // mono frames of 4 bytes, are exactly 4 GiB.
  EXPECT_EQ(messageOf<std::length_error>([] { DecodedAudioBuilder(44100, 2, 536870913); }), bound);
  EXPECT_EQ(messageOf<std::length_error>([] { DecodedAudioBuilder(44100, 1, 1073741825); }), bound);

  test::FixedMemoryStatus machine(16 * GiB, 10 * GiB);
  // The limit belongs to the thread and would affect later tests, so the old one is kept and
  // restored at the end. EXPECT_THAT lets the test run on to that line even when it fails. The
  // 195.5 MiB needed shows as 196, and the 100 MiB reported comes from this limit.
  auto previous = AudioProcessingMemory::limitThread(100 * MiB);
  // 24 M stereo frames need 192 MiB + 1.5 MiB + 2 MiB of headroom.
  EXPECT_THAT(messageOf<std::runtime_error>([] { DecodedAudioBuilder(44100, 2, 24 * MiB); }),
              HasSubstr("Decoding this sample needs about 196 MiB of additional memory; 100 MiB is available"));
  AudioProcessingMemory::restoreThreadLimit(previous);
}

// Scaling is frames * to / from rounded to the nearest whole number, with halves going up: 3
// frames from rate 2 to 1 are 1.5 and give 2, while 1 frame from 192000 to 8000 gives 0.
TEST(FrameCounts, ScaleAndConvertTable) {
  struct Case {
    std::uint64_t frames;
    std::uint32_t from, to;
    std::uint64_t scaled;
  } cases[] = {
      {44100, 44100, 48000, 48000},
      {3, 2, 1, 2},
      {1, 192000, 8000, 0},
      {1, 2, 1, 1},
      {5, 4, 2, 3},
      {88200, 44100, 22050, 44100},
      {1, 44100, 48000, 1},
      {0, 44100, 48000, 0},
      {12345, 48000, 48000, 12345},
      {441, 44100, 48000, 480},
      {100, 48000, 44100, 92}, // 91.875 rounds to 92
  };
  for (const auto& c : cases)
    EXPECT_EQ(scaleFrameCount(c.frames, c.from, c.to), c.scaled) << c.frames << " " << c.from << "->" << c.to;

  // Near the 64-bit bound the split arithmetic still gives the exact value.
  std::uint64_t big = ~std::uint64_t{0} / 2;
  // Here big is 2^63 - 1, and half of it rounds up to 2^62. Computing big * 2 + 2 directly before
  // dividing by 4 would wrap round to 0.
  EXPECT_EQ(scaleFrameCount(big, 4, 2), (big + 1) / 2);
  EXPECT_EQ(messageOf<std::length_error>([] { scaleFrameCount(~std::uint64_t{0} / 3, 1, 4); }),
            "Converted sample duration exceeds the frame-count bound");

  // Unlike scaleFrameCount, which gives 0 for these numbers, a conversion of existing audio never
  // shrinks to nothing here: the result is raised to 1.
  EXPECT_EQ(convertedFrameCount(1, 192000, 8000), 1u);
  EXPECT_EQ(convertedFrameCount(44100, 44100, 48000), 48000u);
  const char* bounds = "Sample conversion requires positive frames and rates";
  // The largest accepted frame count, inclusive: it converts unchanged at equal rates, and one
  // more is an invalid argument. Doubling the rate from this count has valid input but too large a
  // result, so it throws length_error instead.
  std::uint64_t frameBound = (std::uint64_t{1} << 60) - 1;
  EXPECT_EQ(messageOf<std::invalid_argument>([] { convertedFrameCount(0, 44100, 48000); }), bounds);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { convertedFrameCount(frameBound + 1, 48000, 48000); }), bounds);
  EXPECT_EQ(messageOf<std::invalid_argument>([] { convertedFrameCount(10, 7999, 48000); }), bounds);
  EXPECT_EQ(messageOf<std::invalid_argument>([] { convertedFrameCount(10, 48000, 192001); }), bounds);
  EXPECT_EQ(convertedFrameCount(frameBound, 48000, 48000), frameBound);
  EXPECT_EQ(messageOf<std::length_error>([&] { convertedFrameCount(frameBound, 8000, 16000); }),
            "Converted sample duration exceeds the byte-addressable frame range");
}

} // namespace
} // namespace sorvane::engine
