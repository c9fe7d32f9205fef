/*
 * Feeds synthetic signals through the streaming rate converter and through resample, and compares
 * the output with known sines, constants and an independent computation of the filter. Many cases
 * go through convert, which serves input frames from a vector and collects the output blocks with
 * their sizes. Others call the converter directly to make a callback fail, cancel midway or hold
 * two conversions in step. Memory limits and the helper start counter outlast a single call, so
 * tests restore the limits they set and compare the counter with a value read beforehand.
 */
#include "engine/SampleRateConversion.h"
#include "tests/support/ExpectThrow.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "tests/support/FixedMemoryStatus.h"
#include "tests/support/Signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace sorvane::engine {
namespace {

using test::GiB;
using test::MiB;
using ::testing::HasSubstr;

using test::messageOf;

// Samples are interleaved while blockSizes counts frames, so a stereo block of 4096 frames adds
// 8192 samples.
struct Converted {
  std::vector<float> samples;
  std::vector<std::size_t> blockSizes;
};

// Runs convertSampleSpan over an in-memory input. first is an output frame, not an input frame,
// and the default of one thread keeps the helper out unless a test asks for two.
Converted convert(const std::vector<float>& input, unsigned channels, std::uint32_t from, std::uint32_t to,
                  std::uint64_t first = 0, std::uint32_t threads = 1, std::function<bool()> cancelled = {}) {
  Converted result;
  convertSampleSpan(
      input.size() / channels, channels, from, to,
      [&](std::uint64_t frame, std::span<float> out) {
        // A failed ASSERT returns from this lambda, not from convert; it skips the copy, which
        // would otherwise read past the input.
        ASSERT_LE(frame * channels + out.size(), input.size());
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(frame * channels), out.size(), out.begin());
      },
      [&](std::span<const float> block) {
        result.blockSizes.push_back(block.size() / channels);
        result.samples.insert(result.samples.end(), block.begin(), block.end());
      },
      cancelled, first, threads);
  return result;
}

// The converter's output frame k computed straight from the filter's
// definition, one frame at a time, without tables shared between frames.
double referenceFrame(const std::vector<float>& input, unsigned channels, unsigned channel, std::uint64_t in,
                      std::uint64_t out, std::uint64_t k) {
  // Going up in rate, the cutoff stays tied to the input rate; going down, it shrinks with the
  // output rate so that content above the new Nyquist limit is removed.
  double ratio = std::min(static_cast<double>(out) / static_cast<double>(in), 1.0);
  // h is the cutoff as a fraction of the input's Nyquist frequency, and w spans 32 zero crossings
  // of the sinc on each side, so a lower cutoff needs a longer filter.
  double h = 0.94 * ratio, w = 32.0 / h;
  // For 44100 to 48000, w = 32 / 0.94 = 34.04, which gives a radius of 35 and 71 taps.
  auto radius = static_cast<std::int64_t>(std::ceil(w));
  auto taps = 2 * radius + 1;
  // Builds the tap weights for an output position lying p input frames past the centre tap, with p
  // from 0 to 1.
  auto row = [&](double p) {
    std::vector<double> c(static_cast<std::size_t>(taps));
    double sum = 0;
    for (std::int64_t j = 0; j < taps; ++j) {
      double x = static_cast<double>(j - radius) - p;
      // Taps outside the window keep their zero; at its edge the window terms already reach 0.42 -
      // 0.5 + 0.08 = 0.
      if (std::fabs(x) < w) {
        double a = x * std::numbers::pi / w;
        double arg = h * std::numbers::pi * x;
        c[static_cast<std::size_t>(j)] =
            (arg == 0 ? 1.0 : std::sin(arg) / arg) * h * (0.42 + 0.5 * std::cos(a) + 0.08 * std::cos(2 * a));
      }
      sum += c[static_cast<std::size_t>(j)];
    }
    // Dividing by the sum gives the row unit gain, so a constant input keeps its level at whatever
    // phase it is sampled.
    for (auto& v : c)
      v /= sum;
    return c;
  };
  // Splits the output position into a whole input frame and a remainder in steps of 1/1024. For
  // 44100 to 48000 and k = 2, 88200 / 48000 gives pos 1 and remainder 40200, so phase = 857.6, r =
  // 857 and f = 0.6.
  auto pos = static_cast<std::int64_t>(k * in / out);
  double phase = static_cast<double>((k * in) % out) * 1024.0 / static_cast<double>(out);
  double r = std::floor(phase), f = phase - r;
  // r reaches 1023 at most, so the upper row may sit at p = 1; row handles that directly, with no
  // wrap to the next input frame.
  auto lo = row(r / 1024.0), hi = row((r + 1) / 1024.0);
  auto last = static_cast<std::int64_t>(input.size() / channels) - 1;
  double acc = 0;
  for (std::int64_t j = 0; j < taps; ++j) {
    // Positions before the first or after the last frame repeat that frame instead of reading
    // silence.
    auto q = std::clamp<std::int64_t>(pos - radius + j, 0, last);
    double weight =
        lo[static_cast<std::size_t>(j)] + (hi[static_cast<std::size_t>(j)] - lo[static_cast<std::size_t>(j)]) * f;
    acc += weight * input[static_cast<std::size_t>(q) * channels + channel];
  }
  // Stays in double so that the caller rounds to float once. The caller compares for equality, so
  // reordering this arithmetic can make it fail.
  return acc;
}

// The radius is ceil(32 / (0.94 × min(out / in, 1))). 192000 to 8000 gives 32 / 0.039167 = 817.02,
// hence 818, while both upward pairs stay at 35.
TEST(SampleRateConversion, FilterRadiusFollowsTheLowerRate) {
  EXPECT_EQ(conversion_detail::filterRadius(44100, 48000), 35u);
  EXPECT_EQ(conversion_detail::filterRadius(48000, 44100), 38u);
  EXPECT_EQ(conversion_detail::filterRadius(192000, 8000), 818u);
  EXPECT_EQ(conversion_detail::filterRadius(8000, 192000), 35u);
}

TEST(SampleRateConversion, ReservesTheFilterTableInTheSharedBudget) {
  test::FixedMemoryStatus machine(16 * GiB, 10 * GiB);
  auto input = test::sine(1000, 44100, 440);
  // 71 taps; the input window (here all 1000 frames) is also counted in doubles.
  std::uint64_t needed = 71 * 8200 + 2 * MiB + 1000 * 8;
  // needed is 582200 + 2097152 + 8000 = 2687352 bytes, about 2.56 MiB. One byte less must be
  // refused, and the message then shows the need as 3 MiB and the limit as 2 MiB.
  auto previous = AudioProcessingMemory::limitThread(needed - 1);
  EXPECT_THAT(messageOf<std::runtime_error>([&] { convert(input, 1, 44100, 48000); }),
              HasSubstr("Converting this sample needs about 3 MiB of additional memory; 2 MiB is available"));
  // The limit belongs to the thread and would carry over into later tests, so it is put back after
  // each attempt.
  AudioProcessingMemory::restoreThreadLimit(previous);
  // A limit equal to the need is enough. 1000 × 48000 / 44100 = 1088.4, hence 1088 frames.
  previous = AudioProcessingMemory::limitThread(needed);
  EXPECT_EQ(convert(input, 1, 44100, 48000).samples.size(), 1088u);
  AudioProcessingMemory::restoreThreadLimit(previous);
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);
}

// Exact equality is possible because filter rows sum to one and the ends repeat the edge frame, so
// no fade appears at the start or end. The two channels hold different constants, which would
// expose a mix-up between them.
TEST(SampleRateConversion, ConstantsStayConstantEverywhere) {
  struct Pair {
    std::uint32_t from, to;
  } pairs[] = {{44100, 48000}, {48000, 44100}, {192000, 8000}, {8000, 192000},
               {22050, 96000}, {96000, 88200}, {44100, 47999}, {48000, 44099}};
  for (auto [from, to] : pairs)
    for (unsigned channels : {1u, 2u}) {
      std::vector<float> input(3000 * channels);
      for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = (i % channels == 0) ? 0.625f : -0.3f;
      auto output = convert(input, channels, from, to).samples;
      ASSERT_EQ(output.size(), scaleFrameCount(3000, from, to) * channels);
      for (std::size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ(output[i], input[i % channels]) << from << "->" << to << " sample " << i;
    }
}

TEST(SampleRateConversion, SinesKeepTheirShapeAndOutOfBandOnesVanish) {
  // 1 kHz at 44.1 kHz resampled to 48 kHz matches the 1 kHz sine at 48 kHz.
  auto input = test::sine(44100, 44100, 1000, 0.5f, 2);
  auto output = convert(input, 2, 44100, 48000).samples;
  ASSERT_EQ(output.size(), 2 * 48000u);
  auto expected = test::sine(48000, 48000, 1000, 0.5f, 2);
  double worst = 0;
  // Leaves out 100 frames at each end, more than the filter radius of 35 input frames, since near
  // the ends repeated edge frames stand where the sine would go on.
  for (std::size_t i = 2 * 100; i < output.size() - 2 * 100; ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(output[i]) - expected[i]));
  EXPECT_LT(worst, 2e-4);

  // 15 kHz lies above the 11.025 kHz Nyquist of the lower rate.
  auto high = test::sine(48000, 48000, 15000, 0.5f);
  // The cutoff lands at 0.94 × 11025 = 10363 Hz. The RMS bound of 1e-3 below is about 51 dB under
  // the input's RMS of 0.354.
  auto down = convert(high, 1, 48000, 22050).samples;
  double energy = 0;
  for (std::size_t i = 200; i < down.size() - 200; ++i)
    energy += static_cast<double>(down[i]) * down[i];
  EXPECT_LT(std::sqrt(energy / static_cast<double>(down.size() - 400)), 1e-3);
}

TEST(SampleRateConversion, MatchesTheFilterDefinitionAtBlockEdgesAndEnds) {
  // Rate pairs with few distinct phases and with nearly every phase distinct.
  for (unsigned channels : {1u, 2u}) {
    auto input = test::noise(10000, 7, 0.8f, channels);
    // 44100 to 48000 reduces to 147:160, so 160 phases repeat; 48000 to 44099 has no common
    // factor, so no phase recurs within this input.
    for (auto [from, to] : {std::pair<std::uint32_t, std::uint32_t>{44100, 48000},
                            {48000, 44100},
                            {96000, 8000},
                            {44100, 47999},
                            {48000, 44099}}) {
      auto output = convert(input, channels, from, to).samples;
      std::uint64_t frames = output.size() / channels;
      // The positions cover both ends, where taps are clamped, and the neighbours of the
      // 4096-frame block boundaries.
      for (std::uint64_t k : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{34}, std::uint64_t{4095},
                              std::uint64_t{4096}, std::uint64_t{4097}, std::uint64_t{8191}, frames - 1}) {
        // 96000 to 8000 yields about 833 frames from 10000, so the later positions do not exist
        // for that pair.
        if (k >= frames)
          continue;
        for (unsigned c = 0; c < channels; ++c)
          EXPECT_EQ(output[k * channels + c], static_cast<float>(referenceFrame(input, channels, c, from, to, k)))
              << channels << " channels, " << from << "->" << to << " frame " << k;
      }
    }
  }
}

TEST(SampleRateConversion, StreamsInBlocksAndStartsAnywhere) {
  auto input = test::noise(20000, 3, 0.5f, 2);
  auto whole = convert(input, 2, 44100, 48000);
  std::uint64_t total = scaleFrameCount(20000, 44100, 48000);
  ASSERT_EQ(whole.samples.size(), 2 * total);
  for (std::size_t i = 0; i + 1 < whole.blockSizes.size(); ++i)
    EXPECT_EQ(whole.blockSizes[i], 4096u);
  // About 21769 output frames make five full blocks and a shorter last one. The check needs a
  // total that is not a multiple of 4096, since the remainder would then be 0 and the last block
  // full.
  EXPECT_EQ(whole.blockSizes.back(), total % 4096);

  // Each tail must be identical to the same part of the whole run, so the filter phase has to
  // follow from the absolute output frame, not from the distance to the start.
  for (std::uint64_t first : {std::uint64_t{1}, std::uint64_t{4095}, std::uint64_t{10000}, total - 1}) {
    auto tail = convert(input, 2, 44100, 48000, first).samples;
    ASSERT_EQ(tail.size(), 2 * (total - first));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.samples.begin() + static_cast<std::ptrdiff_t>(2 * first)))
        << first;
  }
  // Starting exactly at the end is allowed and writes no block; one frame further is an error.
  EXPECT_TRUE(convert(input, 2, 44100, 48000, total).blockSizes.empty());
  EXPECT_EQ(messageOf<std::out_of_range>([&] { convert(input, 2, 44100, 48000, total + 1); }),
            "Preview start is outside the converted audio.");

  // Equal rates copy the input through in blocks, from the start frame on.
  auto same = convert(input, 2, 48000, 48000, 5);
  // Start frame 5 is sample 10 in stereo. The remaining 19995 frames fill four blocks of 4096 and
  // leave 3611 for a fifth.
  EXPECT_TRUE(std::equal(same.samples.begin(), same.samples.end(), input.begin() + 10));
  EXPECT_EQ(same.blockSizes.size(), 5u);
}

TEST(SampleRateConversion, OneInputFrameGivesAtLeastOneOutputFrame) {
  for (auto [from, to] : {std::pair<std::uint32_t, std::uint32_t>{192000, 8000}, {8000, 192000}, {44100, 48000}}) {
    auto output = convert({0.25f, -0.5f}, 2, from, to).samples;
    // 192000 to 8000 would scale one frame to 1/24 of a frame, hence the floor of one. Every tap
    // is clamped to the single input frame, so the output repeats its values.
    ASSERT_EQ(output.size(), 2 * std::max<std::uint64_t>(1, scaleFrameCount(1, from, to)));
    for (std::size_t i = 0; i < output.size(); i += 2) {
      EXPECT_NEAR(output[i], 0.25f, 1e-7);
      EXPECT_NEAR(output[i + 1], -0.5f, 1e-7);
    }
  }
}

TEST(SampleRateConversion, RejectsBadArguments) {
  // Callbacks that do nothing are enough, as each call here must throw on its arguments.
  auto read = [](std::uint64_t, std::span<float>) {};
  auto write = [](std::span<const float>) {};
  const char* shape = "Streaming conversion requires mono/stereo audio at 8 to 192 kHz";
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { convertSampleSpan(10, 3, 44100, 48000, read, write, {}, 0, 1); }),
            shape);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { convertSampleSpan(10, 1, 7999, 48000, read, write, {}, 0, 1); }),
            shape);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { convertSampleSpan(10, 1, 44100, 192001, read, write, {}, 0, 1); }),
            shape);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { convertSampleSpan(10, 1, 44100, 48000, {}, write, {}, 0, 1); }),
            shape);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { convertSampleSpan(10, 1, 44100, 48000, read, {}, {}, 0, 1); }),
            shape);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { convertSampleSpan(0, 1, 44100, 48000, read, write, {}, 0, 1); }),
            "Sample conversion requires positive frames and rates");
  // 2^60 frames get the same refusal as zero. One frame fewer passes that check, but doubling the
  // rate then takes the output to about 2^61 frames, which is a length error instead.
  EXPECT_EQ(messageOf<std::invalid_argument>(
                [&] { convertSampleSpan(std::uint64_t{1} << 60, 1, 44100, 48000, read, write, {}, 0, 1); }),
            "Sample conversion requires positive frames and rates");
  EXPECT_EQ(messageOf<std::length_error>(
                [&] { convertSampleSpan((std::uint64_t{1} << 60) - 1, 1, 8000, 16000, read, write, {}, 0, 1); }),
            "Converted sample duration exceeds the byte-addressable frame range");
}

TEST(SampleRateConversion, CancellationAndCallbackErrorsLeaveNothingHeld) {
  test::FixedMemoryStatus machine(16 * GiB, 10 * GiB);
  auto input = test::noise(200000, 1, 0.5f, 2);
  int blocks = 0;
  // Turns true after the second write; the count of 2 checked below shows that no third block was
  // delivered.
  auto cancelAfterTwoBlocks = [&] { return blocks >= 2; };
  auto reader = [&](std::uint64_t f, std::span<float> out) {
    std::copy_n(input.begin() + f * 2, out.size(), out.begin());
  };
  EXPECT_EQ(messageOf<std::runtime_error>([&] {
              convertSampleSpan(
                  200000, 2, 44100, 48000, reader, [&](std::span<const float>) { ++blocks; }, cancelAfterTwoBlocks, 0,
                  2);
            }),
            "Sample preparation cancelled.");
  EXPECT_EQ(blocks, 2);
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);

  // A type the converter cannot know, so catching it shows that callback exceptions come through
  // unchanged.
  struct SinkFailure : std::exception {};
  EXPECT_THROW(convertSampleSpan(
                   200000, 2, 44100, 48000, reader, [](std::span<const float>) { throw SinkFailure(); }, {}, 0, 2),
               SinkFailure);
  // Equal rates take the copying path, and here it is the reader that throws rather than the
  // writer.
  EXPECT_THROW(convertSampleSpan(
                   200000, 2, 48000, 48000, [](std::uint64_t, std::span<float>) { throw SinkFailure(); },
                   [](std::span<const float>) {}, {}, 0, 2),
               SinkFailure);
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);

  // An early cancel stops while the filter table is being built.
  EXPECT_EQ(messageOf<std::runtime_error>([&] { convert(input, 2, 44100, 48000, 0, 1, [] { return true; }); }),
            "Sample preparation cancelled.");
}

TEST(SampleRateConversionHelper, StartsOnlyForLargeConversionsThatAskForIt) {
  if (std::thread::hardware_concurrency() < 2)
    GTEST_SKIP() << "one hardware thread";
  auto input = test::noise(70000, 5, 0.5f, 2);
  // The counter is not reset between tests, so the checks compare with its value at this point.
  auto before = conversion_detail::helperStarts();
  auto alone = convert(input, 2, 48000, 47000, 0, 2); // 68542 output frames
  EXPECT_EQ(conversion_detail::helperStarts(), before + 1);
  auto single = convert(input, 2, 48000, 47000, 0, 1);
  EXPECT_EQ(conversion_detail::helperStarts(), before + 1);
  EXPECT_EQ(single.samples, alone.samples); // the split gives the same samples
  // Fewer than 65536 output frames after the start frame: no helper.
  convert(input, 2, 48000, 47000, alone.samples.size() / 2 - 65535, 2);
  EXPECT_EQ(conversion_detail::helperStarts(), before + 1);
  // Exactly 65536 frames remain, the smallest amount that starts a helper.
  convert(input, 2, 48000, 47000, alone.samples.size() / 2 - 65536, 2);
  EXPECT_EQ(conversion_detail::helperStarts(), before + 2);
}

TEST(SampleRateConversionHelper, TwoSimultaneousConversionsShareOneHelper) {
  if (std::thread::hardware_concurrency() < 2)
    GTEST_SKIP() << "one hardware thread";
  auto input = test::noise(100000, 9, 0.5f, 2);
  auto before = conversion_detail::helperStarts();
  std::atomic<int> inside{0};
  // Bounds the wait below, so that a conversion whose partner does not arrive ends in a failed
  // check rather than a hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto reader = [&](std::uint64_t f, std::span<float> out) {
    std::copy_n(input.begin() + f * 2, out.size(), out.begin());
  };
  // Each conversion waits in its first block until both are running.
  auto run = [&] {
    bool first = true;
    convertSampleSpan(
        100000, 2, 44100, 48000, reader,
        [&](std::span<const float>) {
          if (first) {
            first = false;
            // Each conversion counts itself in before it waits, so the two release each other.
            // With the count raised after the wait, both would sit there until the deadline.
            ++inside;
            while (inside.load() < 2 && std::chrono::steady_clock::now() < deadline)
              std::this_thread::yield();
          }
        },
        {}, 0, 2);
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  // Confirms that both ran at the same time. Without that overlap they could use the helper in
  // turn, and the start count would say nothing about sharing.
  EXPECT_EQ(inside.load(), 2);
  EXPECT_EQ(conversion_detail::helperStarts(), before + 1);
  // Once both are done the helper is free again.
  convert(input, 2, 44100, 48000, 0, 2);
  EXPECT_EQ(conversion_detail::helperStarts(), before + 2);
}

TEST(Resample, ReturnsTheSameAudioWhenTheRateMatches) {
  auto audio = std::make_shared<const DecodedAudio>(48000, 2, test::sine(100, 48000, 100, 0.5f, 2));
  // Both budgets are zero, yet the same pointer must come back because equal rates need no
  // conversion.
  SampleConversionLimits none{0, 0, {}, 1};
  EXPECT_EQ(resample(audio, 48000, none), audio);
}

TEST(Resample, ConvertsTheWholeSoundWithItsPeaks) {
  test::FixedMemoryStatus machine(16 * GiB, 10 * GiB);
  auto samples = test::sine(44100, 44100, 1000, 0.5f, 2);
  // samples is passed without a move because the same vector is streamed through convert below for
  // comparison.
  auto audio = std::make_shared<const DecodedAudio>(44100, 2, samples);
  auto converted = resample(audio, 48000, {});
  EXPECT_EQ(converted->sampleRate(), 48000u);
  EXPECT_EQ(converted->channelCount(), 2u);
  EXPECT_EQ(converted->frameCount(), 48000u);
  auto streamed = convert(samples, 2, 44100, 48000).samples;
  EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), converted->samples().begin()));
  EXPECT_EQ(converted->peaks().size(), 188u);
  EXPECT_NEAR(converted->peakRange(0, 48000).max, 0.5f, 1e-3);
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);
}

TEST(Resample, RefusesBeforeAnyWork) {
  auto audio = std::make_shared<const DecodedAudio>(44100, 2, std::vector<float>(2 * 44100, 0.1f));
  auto limits = [](std::uint64_t bytes, std::uint64_t work) { return SampleConversionLimits{bytes, work, {}, 1}; };
  EXPECT_EQ(messageOf<std::runtime_error>([&] {
              // The rates match here, so the cancel check has to come before the shortcut that
              // returns the source.
              resample(audio, 44100, SampleConversionLimits{0, 0, [] { return true; }, 1});
            }),
            "Sample preparation cancelled.");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { resample(nullptr, 48000, {}); }),
            "Sample conversion requires decoded audio and a positive rate");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { resample(audio, 0, {}); }),
            "Sample conversion requires decoded audio and a positive rate");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { resample(audio, 200000, {}); }),
            "Sample conversion rates must be in [8000, 192000] Hz");
  auto odd = std::make_shared<const DecodedAudio>(7000, 1, std::vector<float>(7000, 0.1f));
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { resample(odd, 48000, {}); }),
            "Sample conversion rates must be in [8000, 192000] Hz");
  // 48000 stereo frames need 384000 bytes.
  EXPECT_EQ(messageOf<std::length_error>([&] { resample(audio, 48000, limits(383999, 160'000'000'000ULL)); }),
            "Converted PCM exceeds the available per-sample memory budget");
  // 48000 frames × 2 channels × 4 bytes = 384000: a budget equal to the need is accepted, and so
  // is the exact work budget below.
  EXPECT_NO_THROW(resample(audio, 48000, limits(384000, 160'000'000'000ULL)));
  // 96000 output samples × 71 taps.
  EXPECT_EQ(messageOf<std::length_error>([&] { resample(audio, 48000, limits(1 << 30, 96000 * 71 - 1)); }),
            "Sample conversion exceeds the bounded filter-work budget");
  EXPECT_NO_THROW(resample(audio, 48000, limits(1 << 30, 96000 * 71)));

  test::FixedMemoryStatus machine(16 * GiB, 10 * GiB);
  auto previous = AudioProcessingMemory::limitThread(4 * MiB);
  EXPECT_THAT(messageOf<std::runtime_error>([&] { resample(audio, 48000, {}); }),
              HasSubstr("Converting this sample needs about"));
  AudioProcessingMemory::restoreThreadLimit(previous);
}

} // namespace
} // namespace sorvane::engine
