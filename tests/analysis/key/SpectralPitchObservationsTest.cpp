/*
 * Runs the harmonic-series classifier on synthetic signals at 11025 Hz and checks the pitch
 * observations, the power per frame slot and the concentrated tones it returns. classify gathers
 * the outputs of one call in a Pass. A floor of 60 Hz stands for the first pass and 160 Hz for the
 * second; the first can fill a SpectrumCache that the second reads in place of samples, so their
 * order matters. The decimator and the FFT are tested separately at the end.
 */
#include "analysis/key/SpectralPitchObservations.h"

#include "tests/analysis/key/KeySignals.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace sorvane::engine {
namespace {

struct Pass {
  std::vector<PitchObservation> observations;
  std::array<double, keyFrameSlots> framePower{};
  double totalPower = 0.0;
  NarrowbandTones tones;
};

Pass classify(const std::vector<double>& samples, double rate, double floorHz, SpectrumCache* cache = nullptr) {
  Pass pass;
  // Concentrated tones are requested only at the 60 Hz floor, so pass.tones stays empty for a 160
  // Hz call. The exact comparison works because the callers pass the literal 60.0.
  EXPECT_TRUE(classifyHarmonicSeries(samples, rate, 0, pass.observations, floorHz, pass.totalPower, pass.framePower,
                                     floorHz == 60.0 ? &pass.tones : nullptr, 0, nullptr, cache));
  return pass;
}

std::vector<double> tones(double rate, std::size_t count, std::initializer_list<std::pair<double, double>> partials) {
  std::vector<double> x(count, 0.0);
  for (std::size_t i = 0; i < count; ++i)
    for (const auto& [f, a] : partials)
      x[i] += a * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / rate);
  return x;
}

TEST(SpectralPitchObservationsTest, APureToneGivesOneObservationPerFrameCarryingTheBandPower) {
  const double rate = 11025;
  const auto x = tones(rate, 20000, {{440.0, 0.5}});
  for (const double floorHz : {60.0, 160.0}) {
    const auto pass = classify(x, rate, floorHz);
    // Frames are 4096 samples long and start 1024 apart, so the last three hops begin no full
    // frame: 19 - 3 = 16, the same as (20000 - 4096) / 1024 + 1 in whole numbers.
    const std::size_t frames = 20000 / 1024 - 3;
    ASSERT_EQ(pass.observations.size(), frames) << floorHz;
    double band = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      EXPECT_NEAR(pass.observations[i].midi, 69.0, 0.01);
      EXPECT_EQ(pass.observations[i].frame, i);
      EXPECT_DOUBLE_EQ(pass.observations[i].power, pass.framePower[i]);
      band += pass.framePower[i];
    }
    EXPECT_DOUBLE_EQ(pass.totalPower, band);
  }
}

TEST(SpectralPitchObservationsTest, UnrelatedTonesShareTheBandPowerAndOvertonesAreDamped) {
  const double rate = 11025;
  // 440 and 622 Hz share no series: two candidates.
  auto pass = classify(tones(rate, 4096, {{440.0, 0.5}, {622.0, 0.5}}), rate, 60.0);
  ASSERT_EQ(pass.observations.size(), 2u);
  EXPECT_NEAR(pass.observations[0].power + pass.observations[1].power, pass.framePower[0], 1e-9 * pass.framePower[0]);
  EXPECT_NEAR(pass.observations[0].power, pass.observations[1].power, 0.05 * pass.observations[0].power);

  // Add an octave of 440 at half its level; 622 keeps the frame from being
  // one series. The octave keeps 0.05 of its relative amplitude.
  pass = classify(tones(rate, 4096, {{440.0, 0.5}, {880.0, 0.25}, {622.0, 0.5}}), rate, 60.0);
  ASSERT_EQ(pass.observations.size(), 3u);
  // Band power is shared by squared relative amplitude. 440 and 622 Hz weigh 1 each; the octave
  // weighs (0.05 * 0.5)^2 = 0.000625, so it gets about 0.03 % of the frame's power.
  const double scale = pass.framePower[0] / (1.0 + 0.0025 * 0.25 + 1.0);
  EXPECT_NEAR(pass.observations[2].midi, midiOf(880.0), 0.01);
  EXPECT_NEAR(pass.observations[2].power, 0.0025 * 0.25 * scale, 0.1 * 0.0025 * 0.25 * scale);
}

TEST(SpectralPitchObservationsTest, SilenceNoiseAndShortWindowsEmitNothing) {
  const double rate = 11025;
  SpectrumCache cache;
  auto pass = classify(std::vector<double>(4095, 0.3), rate, 60.0, &cache);
  EXPECT_TRUE(pass.observations.empty());
  EXPECT_TRUE(cache.complete); // no frame at all, still complete

  pass = classify(std::vector<double>(8192, 0.3), rate, 60.0); // constant: silence once the mean is gone
  EXPECT_TRUE(pass.observations.empty());
  EXPECT_EQ(pass.totalPower, 0.0);

  const auto noise = test::noise(8192, 3);
  pass = classify(std::vector<double>(noise.begin(), noise.end()), rate, 60.0);
  EXPECT_TRUE(pass.observations.empty());
  // Power is counted even for frames that yield no pitch, so an empty observation list does not
  // mean silence.
  EXPECT_GT(pass.totalPower, 0.0);
}

TEST(SpectralPitchObservationsTest, TheSecondPassReadsTheCacheAndIgnoresLowPeaks) {
  const double rate = 11025;
  const auto x = tones(rate, 12288, {{440.0, 0.5}, {622.0, 0.4}});
  SpectrumCache cache;
  const auto first = classify(x, rate, 60.0, &cache);
  ASSERT_TRUE(cache.complete);
  const auto fresh = classify(x, rate, 160.0);
  // The sample vector is empty, so these observations can only come from the spectra that the
  // first pass stored.
  const auto cached = classify({}, rate, 160.0, &cache);
  ASSERT_EQ(fresh.observations.size(), cached.observations.size());
  for (std::size_t i = 0; i < fresh.observations.size(); ++i) {
    EXPECT_DOUBLE_EQ(fresh.observations[i].midi, cached.observations[i].midi);
    EXPECT_DOUBLE_EQ(fresh.observations[i].power, cached.observations[i].power);
  }
  EXPECT_FALSE(first.observations.empty());

  // Peaks only between 60 and 160 Hz and not one series: nothing in the view band.
  const auto low = classify(tones(rate, 4096, {{80.0, 0.5}, {131.0, 0.5}}), rate, 160.0);
  EXPECT_TRUE(low.observations.empty());
}

TEST(SpectralPitchObservationsTest, ConcentratedTonesOfTheFirstPass) {
  const double rate = 11025;
  // Amplitudes 1.0 and 0.3 give powers of 1 and 0.09: the stronger tone holds about 92 % of the
  // band and the weaker one, with about 8 %, is still listed as secondary.
  const auto pass = classify(tones(rate, 4096, {{440.0, 1.0}, {622.0, 0.3}}), rate, 60.0);
  ASSERT_EQ(pass.tones.dominant.size(), 1u);
  ASSERT_EQ(pass.tones.secondary.size(), 1u);
  EXPECT_NEAR(pass.tones.dominant[0].midi, 69.0, 0.01);
  EXPECT_NEAR(pass.tones.secondary[0].midi, midiOf(622.0), 0.01);
  // A tone below 65 % of the band power is no dominant tone.
  const auto even = classify(tones(rate, 4096, {{440.0, 0.5}, {622.0, 0.45}}), rate, 60.0);
  // The powers are 0.25 and 0.2025, so the stronger tone holds only about 55 %.
  EXPECT_TRUE(even.tones.dominant.empty());
}

TEST(SpectralPitchObservationsTest, DecimationFilterAndReading) {
  EXPECT_EQ(designDecimationFilter(1), std::vector<double>{1.0});
  const auto taps = designDecimationFilter(4);
  ASSERT_EQ(taps.size(), 65u);
  double sum = 0.0;
  for (const double t : taps)
    sum += t;
  // Unit sum means that a constant signal keeps its level through the filter.
  EXPECT_NEAR(sum, 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(taps[0], taps[64]);

  std::vector<float> ramp(10);
  for (std::size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<float>(i) * 0.1f;
  const DecodedAudio audio(8000, 1, ramp);
  std::vector<double> out;
  ASSERT_TRUE(decimateChannel(audio, {2, 9}, 0, 1, {1.0}, out, nullptr));
  // The window is half open: {2, 9} covers samples 2 to 8.
  ASSERT_EQ(out.size(), 7u);
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_EQ(out[i], static_cast<double>(ramp[i + 2]));
  ASSERT_TRUE(decimateChannel(audio, {0, 10}, 0, 4, taps, out, nullptr));
  // Ten samples at a factor of 4 round up to three outputs. The seven values left from the call
  // before must be replaced, not extended.
  EXPECT_EQ(out.size(), 3u);
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(decimateChannel(audio, {0, 10}, 0, 4, taps, out, &cancel));
}

TEST(SpectralPitchObservationsTest, ForwardFftMatchesTheDefinition) {
  std::vector<std::complex<double>> x(16);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = {std::cos(0.3 * i), 0.1 * static_cast<double>(i)};
  auto y = x;
  forwardFft(y);
  for (std::size_t k = 0; k < x.size(); ++k) {
    // The reference is the direct sum with a negative exponent and no division by the length, so a
    // transform scaled by 1/16 would fail here.
    std::complex<double> sum;
    for (std::size_t n = 0; n < x.size(); ++n)
      sum += x[n] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * n) / 16.0);
    EXPECT_NEAR(std::abs(y[k] - sum), 0.0, 1e-12);
  }
}

TEST(SpectralPitchObservationsTest, ForwardFftTakesAnyPowerOfTwo) {
  // Below, at and beyond the largest length of the shared plan; the long
  // ones are checked at a few bins against the sum itself.
  for (const std::size_t size : {1u, 2u, 16384u, 32768u, 131072u}) {
    SCOPED_TRACE(size);
    std::vector<std::complex<double>> x(size);
    for (std::size_t i = 0; i < size; ++i)
      x[i] = {std::sin(0.37 * static_cast<double>(i)) + 0.25, std::cos(0.011 * static_cast<double>(i * i % 977))};
    auto y = x;
    forwardFft(y);
    for (const std::size_t k : {std::size_t{0}, size / 3, size / 2, size - 1}) {
      std::complex<long double> sum;
      for (std::size_t n = 0; n < size; ++n) {
        // The phase repeats every size steps, so reducing k * n first leaves the angle within one
        // turn. At 131072 points the product reaches about 1.7e10, and an angle that large would
        // lose digits in the cosine and sine.
        const auto turn = static_cast<long double>((k * n) % size) / static_cast<long double>(size);
        const auto angle = -2.0L * std::numbers::pi_v<long double> * turn;
        sum += std::complex<long double>(x[n].real(), x[n].imag()) *
               std::complex<long double>(std::cos(angle), std::sin(angle));
      }
      EXPECT_NEAR(y[k].real(), static_cast<double>(sum.real()), 1e-8) << k;
      EXPECT_NEAR(y[k].imag(), static_cast<double>(sum.imag()), 1e-8) << k;
    }
  }
  for (const std::size_t size : {0u, 3u, 12u, 40000u}) {
    // Zero must throw as well instead of passing as an empty transform, whereas length 1 counts as
    // a power of two and is accepted above.
    std::vector<std::complex<double>> x(size);
    EXPECT_TRUE(test::throwsExactly<std::invalid_argument>([&] { forwardFft(x); },
                                                           "The transform length must be a power of two"))
        << size;
  }
}

} // namespace
} // namespace sorvane::engine
