/*
 * Feeds synthetic frames of 4096 samples at 12000 Hz to the spectral peak analysis and checks
 * which peaks and pitches come out. The analyzer holds the peaks, so analyzeSpectralPeaks has to
 * run before peaks() is read or handed, with the returned band value, to extractFramePitches.
 */
#include "analysis/key/KeySpectralPrimitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace sorvane::engine::key_detail {
namespace {

std::vector<double> frameOf(double rate, std::initializer_list<double> frequencies) {
  std::vector<double> x(4096, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i)
    for (const double f : frequencies)
      x[i] += 0.2 * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / rate);
  return x;
}

TEST(KeySpectralPrimitivesTest, EqualPartialsOfA3GiveOnePitch) {
  SpectralAnalyzer analyzer;
  const auto frame = frameOf(12000, {220, 440, 660, 880});
  const double band = analyzeSpectralPeaks(analyzer, frame.data(), 12000, 0);
  std::vector<FramePitch> pitches;
  // 220 Hz is MIDI 57 and the other three tones are its harmonics 2 to 4, so they must fold into
  // it although they are equally strong.
  extractFramePitches(analyzer.peaks(), band, 0, 0, nullptr, pitches);
  ASSERT_EQ(pitches.size(), 1u);
  EXPECT_NEAR(pitches[0].pitch, 57.0, 0.01);
}

TEST(KeySpectralPrimitivesTest, SilenceAndConstantFramesHaveNoPeaksInEitherMode) {
  SpectralAnalyzer analyzer;
  for (const double level : {0.0, 0.4})
    for (const int mode : {0, 1}) {
      const std::vector<double> frame(4096, level);
      EXPECT_EQ(analyzeSpectralPeaks(analyzer, frame.data(), 12000, mode), 0.0);
      EXPECT_TRUE(analyzer.peaks().empty());
    }
}

TEST(KeySpectralPrimitivesTest, PeaksStayInsideTheBand) {
  SpectralAnalyzer analyzer;
  const auto frame = frameOf(12000, {50, 300, 3600});
  analyzeSpectralPeaks(analyzer, frame.data(), 12000, 0);
  ASSERT_EQ(analyzer.peaks().size(), 1u);
  EXPECT_NEAR(analyzer.peaks()[0].frequency, 300.0, 0.5);
}

TEST(KeySpectralPrimitivesTest, NearHarmonicToleranceAndRange) {
  EXPECT_TRUE(isNearHarmonic(660.0, 220.0, 0.06));
  // The tolerance is in semitones: 0.07 above the third harmonic already misses a limit of 0.06.
  EXPECT_FALSE(isNearHarmonic(660.0 * std::pow(2.0, 0.07 / 12.0), 220.0, 0.06));
  EXPECT_TRUE(isNearHarmonic(24.0 * 100.0, 100.0, 0.06));
  EXPECT_FALSE(isNearHarmonic(25.0 * 100.0, 100.0, 0.06));
}

} // namespace
} // namespace sorvane::engine::key_detail
