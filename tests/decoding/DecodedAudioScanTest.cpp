// The sample scan is vectorised; these compare its peaks bit for bit with the
// plain sequential std::min/std::max fold, on inputs where lane order could
// show: mixed signed zeros, denormals, the extremes, partial tails.
#include "decoding/DecodedAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane::engine {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
// Compared as a whole string, so rewording the exception breaks these tests.
const char* const nonFinite = "Decoded audio samples must be finite";

// The bounds are sample indices, with end excluded. Starting from {inf, -inf} lets the first
// sample replace both values; an empty range would return them unchanged.
DecodedAudio::Peak reference(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
  DecodedAudio::Peak p{inf, -inf};
  for (std::size_t i = begin; i < end; ++i) {
    // The running value must stay the first argument: on a tie std::min and std::max return it, so
    // the earliest zero keeps its sign. The samples {+0.0, -0.0} give +0.0 for both, and the
    // reverse order gives -0.0.
    p.min = std::min(p.min, samples[i]);
    p.max = std::max(p.max, samples[i]);
  }
  return p;
}

::testing::AssertionResult sameBits(DecodedAudio::Peak got, DecodedAudio::Peak want) {
  // Plain == would call -0.0 and +0.0 equal and hide exactly the difference looked for here.
  if (std::bit_cast<std::uint32_t>(got.min) == std::bit_cast<std::uint32_t>(want.min) &&
      std::bit_cast<std::uint32_t>(got.max) == std::bit_cast<std::uint32_t>(want.max))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got {" << got.min << ", " << got.max << "} want {" << want.min << ", "
                                       << want.max << "}";
}

// A linear congruential generator that wraps at 32 bits, so a seed gives the same samples on each
// run and a failing label can be reproduced.
struct Rng {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    // The lowest bit of the state merely alternates, since multiplier and increment are both odd.
    // Without the shift, a pool of two values would yield a strict +0.0, -0.0, +0.0 sequence.
    return state >> 8;
  }
};

// Each pattern draws samples from a small pool, so ties between equal values
// (above all -0.0 and +0.0) are frequent.
enum class Pattern { anyValue, zerosAndPositives, zerosAndNegatives, zerosOnly, denormals, extremes };

std::vector<float> make(Pattern pattern, std::size_t count, std::uint32_t seed) {
  const float denormal = std::numeric_limits<float>::denorm_min();
  const std::vector<float> any = {0.0f,    -0.0f,    denormal, -denormal, FLT_MIN, -FLT_MIN,
                                  FLT_MAX, -FLT_MAX, 1.0f,     -1.0f,     0.5f,    -0.25f};
  // Indexed by the enumerator's value, so the order must follow Pattern. Beside zeros, the second
  // pool has only positives, so ties between zeros settle the minimum; the third has only
  // negatives, so they settle the maximum.
  const std::vector<float> pools[] = {
      any,
      {0.0f, -0.0f, 0.25f, denormal, FLT_MAX},
      {0.0f, -0.0f, -0.25f, -denormal, -FLT_MAX},
      {0.0f, -0.0f},
      {0.0f, -0.0f, denormal, -denormal, 2 * denormal, -2 * denormal},
      {FLT_MAX, -FLT_MAX, 0.0f, -0.0f},
  };
  const auto& pool = pools[static_cast<int>(pattern)];
  Rng rng{seed};
  std::vector<float> samples(count);
  for (auto& s : samples)
    s = pool[rng.next() % pool.size()];
  return samples;
}

// The samples are interleaved whole frames, so their count is a multiple of channels. The label
// identifies the input in failure messages.
struct Input {
  std::vector<float> samples;
  unsigned channels;
  std::string label;
};

std::vector<Input> inputs() {
  std::vector<Input> all;
  // Lengths on and just beside 16, 256 and 512 leave remainders of different sizes after any full
  // vectors or blocks.
  const std::size_t frameCounts[] = {1, 2, 3, 5, 15, 16, 17, 33, 255, 256, 257, 300, 511, 512, 513, 1000};
  const Pattern patterns[] = {Pattern::anyValue,  Pattern::zerosAndPositives, Pattern::zerosAndNegatives,
                              Pattern::zerosOnly, Pattern::denormals,         Pattern::extremes};
  for (unsigned channels : {1u, 2u})
    for (std::size_t frames : frameCounts)
      for (Pattern pattern : patterns)
        for (std::uint32_t seed = 1; seed <= 6; ++seed)
          all.push_back({make(pattern, frames * channels, seed * 7919u + static_cast<std::uint32_t>(frames)), channels,
                         std::to_string(channels) + "ch " + std::to_string(frames) + " frames pattern " +
                             std::to_string(static_cast<int>(pattern)) + " seed " + std::to_string(seed)});
  // A lone zero of each sign at each place in a block of otherwise positive
  // or otherwise negative samples, and both zeros in either order.
  for (std::size_t at = 0; at < 40; ++at)
    for (float fill : {0.5f, -0.5f})
      for (float zero : {0.0f, -0.0f}) {
        std::vector<float> v(37, fill);
        v[at % v.size()] = zero;
        // The second zero has the opposite sign and may land before or after the first: at = 0
        // uses places 0 and 3, at = 8 uses 8 and 6. At 27 both fall on the same place and this one
        // overwrites the other, leaving a lone zero.
        v[(at * 5 + 3) % v.size()] = -zero;
        all.push_back({v, 1, "zero at " + std::to_string(at)});
      }
  return all;
}

TEST(DecodedAudioScan, PeakTableMatchesTheSequentialFoldBitForBit) {
  for (const auto& input : inputs()) {
    DecodedAudio audio(48000, static_cast<std::uint16_t>(input.channels), input.samples);
    const std::size_t blockSamples = DecodedAudio::peakBlockFrames * input.channels;
    // Rounded up, because a partial last block gets a peak of its own. A peak spans all channels
    // of its block, not one channel.
    ASSERT_EQ(audio.peaks().size(), (input.samples.size() + blockSamples - 1) / blockSamples) << input.label;
    for (std::size_t b = 0; b < audio.peaks().size(); ++b)
      EXPECT_TRUE(sameBits(audio.peaks()[b], reference(input.samples, b * blockSamples,
                                                       std::min(input.samples.size(), (b + 1) * blockSamples))))
          << input.label << " block " << b;
  }
}

TEST(DecodedAudioScan, BuilderPeaksMatchTheSequentialFoldForAnyChunking) {
  for (const auto& input : inputs()) {
    const std::uint64_t frames = input.samples.size() / input.channels;
    // Most of these sizes do not divide a block evenly, so a block's peak has to be carried across
    // appends. A size above the frame count becomes a single append.
    for (std::size_t chunkFrames : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{100}, std::size_t{256},
                                    static_cast<std::size_t>(frames)}) {
      DecodedAudioBuilder builder(48000, static_cast<std::uint16_t>(input.channels), frames);
      const std::span<const float> all(input.samples);
      for (std::size_t at = 0; at < all.size(); at += chunkFrames * input.channels)
        builder.append(all.subspan(at, std::min(chunkFrames * input.channels, all.size() - at)));
      auto built = builder.finish();
      // Compared by bits, since == would accept a zero whose sign changed on the way through the
      // builder.
      ASSERT_TRUE(std::equal(
          built->samples().begin(), built->samples().end(), input.samples.begin(), input.samples.end(),
          [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }))
          << input.label;
      // The directly built table serves as the expected value; the test above ties it to the
      // sequential fold.
      DecodedAudio direct(48000, static_cast<std::uint16_t>(input.channels), input.samples);
      ASSERT_EQ(built->peaks().size(), direct.peaks().size());
      for (std::size_t b = 0; b < direct.peaks().size(); ++b)
        EXPECT_TRUE(sameBits(built->peaks()[b], direct.peaks()[b]))
            << input.label << " chunk " << chunkFrames << " block " << b;
    }
  }
}

TEST(DecodedAudioScan, PeakRangeMatchesTheSequentialFoldBitForBit) {
  for (const auto& input : inputs()) {
    DecodedAudio audio(48000, static_cast<std::uint16_t>(input.channels), input.samples);
    const std::uint64_t frames = audio.frameCount();
    // Up to 64 frames every range is tried, which makes 561 for 33 frames. Longer inputs are
    // sampled: 1000 frames give a step of 42 and 24 starting points.
    const std::uint64_t step = frames > 64 ? frames / 24 + 1 : 1;
    for (std::uint64_t start = 0; start < frames; start += step)
      for (std::uint64_t end = start + 1; end <= frames; end += step)
        EXPECT_TRUE(sameBits(audio.peakRange(start, end),
                             reference(input.samples, start * input.channels, end * input.channels)))
            << input.label << " range " << start << ".." << end;
  }
}

TEST(DecodedAudioScan, ANonFiniteSampleAnywhereIsRejected) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::signaling_NaN(), inf, -inf};
  // Two full stereo blocks and a partial tail: every place in the vector
  // loop, its remainder and the scalar tail.
  const std::size_t frames = 2 * DecodedAudio::peakBlockFrames + 45;
  for (float value : bad)
    for (std::size_t at = 0; at < 2 * frames; ++at) {
      // The pools hold only finite values, so the sample planted next is the sole reason for a
      // rejection.
      auto samples = make(Pattern::anyValue, 2 * frames, static_cast<std::uint32_t>(at) + 1);
      samples[at] = value;
      try {
        DecodedAudio audio(48000, 2, samples);
        ADD_FAILURE() << "accepted " << value << " at " << at;
      } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), nonFinite) << at;
      }

      DecodedAudioBuilder builder(48000, 2, frames);
      const std::span<const float> all(samples);
      const std::size_t chunk = 2 * 37;
      std::size_t from = 0;
      // Appends the chunks that end at or before the bad sample, outside the try because they must
      // be accepted. For at = 100 that is samples 0 to 73, and the next append, 74 to 147, holds
      // the bad one.
      for (; from + chunk <= at; from += chunk)
        builder.append(all.subspan(from, chunk));
      try {
        builder.append(all.subspan(from, std::min(chunk, all.size() - from)));
        ADD_FAILURE() << "builder accepted " << value << " at " << at;
      } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), nonFinite) << at;
      }
      // A refused append must also keep the builder from finishing, even when the refused chunk
      // was the last one due.
      EXPECT_THROW(builder.finish(), std::invalid_argument);
    }
}

} // namespace
} // namespace sorvane::engine
