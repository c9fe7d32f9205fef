#include "analysis/key/PhaseStatistics.h"

#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

namespace sorvane::engine::key_detail {
namespace {

std::vector<double> tones(std::size_t count, std::initializer_list<std::pair<double, double>> partials) {
  std::vector<double> x(count);
  for (std::size_t i = 0; i < count; ++i)
    for (const auto& [frequency, amplitude] : partials)
      x[i] += amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / 12000.0);
  return x;
}

TEST(PhaseStatisticsTest, ChannelsAreBroughtTo12000Hz) {
  // 44100 Hz reduces to 40 / 147: a 440 Hz sine stays a 440 Hz sine.
  const DecodedAudio source(44100, 2, test::sine(44100, 44100, 440.0, 0.5f, 2));
  const auto x = readChannelAt12000(source, {0, 44100}, 1, nullptr);
  ASSERT_EQ(x.size(), (40u * 44100u + 146u) / 147u);
  double worst = 0.0;
  for (std::size_t n = 2000; n < 10000; ++n)
    worst = std::max(worst, std::abs(x[n] - 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * n / 12000.0)));
  EXPECT_LT(worst, 5e-3);

  // At 12000 Hz the window is copied as it is.
  const auto samples = test::sine(6000, 12000, 1000.0);
  const DecodedAudio same(12000, 1, samples);
  const auto copy = readChannelAt12000(same, {100, 5100}, 0, nullptr);
  ASSERT_EQ(copy.size(), 5000u);
  for (std::size_t i = 0; i < copy.size(); ++i)
    ASSERT_EQ(copy[i], static_cast<double>(samples[100 + i]));

  const std::atomic<bool> cancel{true};
  EXPECT_TRUE(readChannelAt12000(source, {0, 44100}, 0, &cancel).empty());
  EXPECT_TRUE(readChannelAt12000(same, {0, 6000}, 0, &cancel).empty());
  // 12001 Hz reduces to 12000 / 12001: too long a filter.
  const DecodedAudio odd(12001, 1, std::vector<float>(12001, 0.0f));
  EXPECT_TRUE(readChannelAt12000(odd, {0, 12001}, 0, nullptr).empty());
}

TEST(PhaseStatisticsTest, ASteadySineIsPhaseConsistentAndOnOnePitchClass) {
  const auto sine = tones(120000, {{440.0, 0.5}});
  for (const std::size_t size : {2048u, 4096u}) {
    const auto s = phaseStatistics(sine, size, nullptr);
    // The first and last frame lack a neighbour: no consistent peak, inactive.
    const double frames = static_cast<double>((120000 - size) / (size / 2) + 1);
    EXPECT_GT(s[0], 0.95) << size;
    EXPECT_GT(s[1], 0.99) << size;
    EXPECT_NEAR(s[15], 1.0, 1e-6) << size; // the largest share of the sorted profile
    EXPECT_DOUBLE_EQ(s[16], 1.0) << size;
    EXPECT_NEAR(s[3], (frames - 2.0) / frames, 1e-12) << size;
    EXPECT_DOUBLE_EQ(s[20], 0.0) << size;
    EXPECT_NEAR(s[21], 1.0, 1e-12) << size;
    EXPECT_NEAR(s[26], s[0], 1e-9) << size; // a lone sine is its own fundamental
  }
}

TEST(PhaseStatisticsTest, AnOctaveAboveAStrongPeakIsNoFundamental) {
  const auto pair = tones(120000, {{220.0, 0.5}, {440.0, 0.5}});
  const auto s = phaseStatistics(pair, 4096, nullptr);
  EXPECT_GT(s[0], 0.95);
  EXPECT_NEAR(s[26], s[0] / 2.0, 0.05); // only the 220 Hz peak remains
  // Both are A: one pitch class.
  EXPECT_NEAR(s[15], 1.0, 1e-6);
}

TEST(PhaseStatisticsTest, ShortSilentOutOfBandAndCancelledSignals) {
  // Shorter than N + 1024 samples: two frames at 2048, one at 4096. A single
  // frame has no neighbours, so nothing is phase-consistent.
  const auto brief = tones(3000, {{440.0, 0.5}});
  const auto one = phaseStatistics(brief, 4096, nullptr);
  EXPECT_EQ(one[0], 0.0);
  EXPECT_EQ(one[1], 0.0);
  EXPECT_EQ(one[2], 0.0);
  EXPECT_EQ(phaseStatistics(brief, 2048, nullptr)[0], 0.0); // two frames: each lacks a neighbour

  for (const double v : phaseStatistics(std::vector<double>(20000, 0.0), 2048, nullptr))
    EXPECT_EQ(v, 0.0);
  // A 30 Hz tone lies below the searched band.
  const auto low = phaseStatistics(tones(24000, {{30.0, 0.5}}), 4096, nullptr);
  EXPECT_LT(low[0], 0.5);
  EXPECT_LT(low[4 + 11], 1.0);

  const std::atomic<bool> cancel{true};
  for (const double v : phaseStatistics(tones(24000, {{440.0, 0.5}}), 2048, &cancel))
    EXPECT_EQ(v, 0.0);
}

TEST(PhaseStatisticsTest, ThePhaseTestReadsTheNeighbouringSpectra) {
  // A peak at bin 10 whose phase advances as bin 10.25 would: the estimates
  // say 10.25 bins, within the 0.15 Hz floor of tolerance at 12000 / 4096.
  const std::size_t n = 4096;
  const std::size_t hop = 2048;
  PhaseSpectrumRing ring;
  const double k = 10.0;
  const double f = 10.02 * 12000.0 / static_cast<double>(n);
  for (std::size_t c = 0; c < 3; ++c) {
    ring[c].assign(n / 2 + 1, {});
    ring[c][10] = std::polar(1.0, 2.0 * std::numbers::pi * 10.02 * static_cast<double>(hop * c) / n);
  }
  std::vector<PhaseFrame> frames(3);
  for (auto& frame : frames) {
    frame.peakCount = 2;
    frame.peaks[0] = {10, f, 1.0, 0.0, 1.0, true, false, true};
    frame.peaks[1] = {20, 2.0 * f * (1.0 + 1e-4), 0.5, 0.0, 0.25, true, false, true};
  }
  markPhaseConsistentPeaks(frames, 1, ring, 12000.0, n, hop);
  EXPECT_TRUE(frames[1].peaks[0].phaseConsistent);
  EXPECT_TRUE(frames[1].peaks[0].fundamental);
  EXPECT_FALSE(frames[1].peaks[1].fundamental); // the octave of a strong peak
  markPhaseConsistentPeaks(frames, 0, ring, 12000.0, n, hop);
  EXPECT_FALSE(frames[0].peaks[0].phaseConsistent);
  // A peak whose phase disagrees with its frequency by a quarter bin fails.
  frames[1].peaks[0].frequency = (k + 0.27) * 12000.0 / static_cast<double>(n);
  markPhaseConsistentPeaks(frames, 1, ring, 12000.0, n, hop);
  EXPECT_FALSE(frames[1].peaks[0].phaseConsistent);
}

} // namespace
} // namespace sorvane::engine::key_detail
