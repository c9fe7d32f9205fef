/*
 * Checks the equalizer's evaluated power response and its automatic gain against results found by
 * other means. The first tests compare single points of the curve with values worked out from one
 * band's complex response. The automatic gain is compared with a dense numeric integration, and
 * the last two tests send impulses through the offline equalizer and read them back with a DFT.
 * Views 0 to 4 stand for the mean of both channels, left, right, mid and side, and the mode is the
 * source's channel count.
 */
#include "edit/EqualizerResponseEvaluation.h"
#include "edit/LiveEqualizer.h"
#include "tests/edit/EqualizerTestBands.h"

#include <gmock/gmock.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace sorvane::engine {
namespace {

using test::band;

// Evaluates the cascade on the unit circle, passing z^-1 and z^-2 as real and imaginary parts. At
// f = 12000 and fs = 48000, w is pi/2 and z^-1 is (0, -1). The result stays complex because the
// mono tests must add it to an unfiltered channel before taking the power.
std::complex<double> bandResponse(const domain::SampleEqualizerBand& b, double f, double fs) {
  const double w = 2.0 * std::numbers::pi * f / fs;
  const ComplexValue h =
      cascadeResponse(designBandCascade(b, fs, 0), {std::cos(w), -std::sin(w)}, {std::cos(2 * w), -std::sin(2 * w)});
  return {h.re, h.im};
}

// Returns linear power, so 1.0 means unchanged and 6 dB is about 3.98. The bands are designed with
// a dynamic amount of 0, which gives the static curve.
double power(const domain::SampleEqualizerSettings& s, double f, int view, std::uint16_t mode, double fs = 48000) {
  return combinedPowerResponse(designAllBands(s, fs, 0), f, fs, view, mode);
}

TEST(EqualizerResponseEvaluation, EmptyCascadesAreFlatButAMonoSourceHasNoSide) {
  const domain::SampleEqualizerSettings flat;
  for (int view = 0; view <= 4; ++view) {
    EXPECT_EQ(power(flat, 1000, view, 2), 1.0);
    // With one signal in both channels, (L - R) / 2 is zero, so view 4 has no power even though
    // nothing is filtered.
    EXPECT_EQ(power(flat, 1000, view, 1), view == 4 ? 0.0 : 1.0);
  }
  // A view number outside 0 to 4 must still give a flat result, not the zero of the mono side
  // view.
  EXPECT_EQ(power(flat, 1000, 9, 1), 1.0);
  EXPECT_EQ(averagePowerGainDb(designAllBands(flat, 48000, 0), 48000, 2), 0.0);
}

TEST(EqualizerResponseEvaluation, MonoRoutingOfALeftBell) {
  domain::SampleEqualizerSettings s;
  // Channel 1 routes the band to the left, so the right output keeps a response of exactly 1.
  s.bands[5] = band(0, 1000, 6000, 1000, 1);
  for (double f : {200.0, 1000.0, 3000.0}) {
    const std::complex<double> h = bandResponse(s.bands[5], f, 48000);
    EXPECT_NEAR(power(s, f, 1, 1), std::norm(h), 1e-12);
    EXPECT_NEAR(power(s, f, 2, 1), 1.0, 1e-12);
    // One mono signal reaches both outputs, as H on the left and 1 on the right. View 0 averages
    // their powers: at 1000 Hz the 6 dB band gives (3.98 + 1) / 2, about 2.49. Mid and side must
    // add or subtract the complex values before squaring, since phase matters there.
    EXPECT_NEAR(power(s, f, 0, 1), (std::norm(h) + 1.0) / 2.0, 1e-12);
    EXPECT_NEAR(power(s, f, 3, 1), std::norm((h + 1.0) / 2.0), 1e-12);
    EXPECT_NEAR(power(s, f, 4, 1), std::norm((h - 1.0) / 2.0), 1e-12);
  }
}

TEST(EqualizerResponseEvaluation, MidAndSideOnMonoAndStereoSources) {
  domain::SampleEqualizerSettings side;
  side.bands[0] = band(0, 1000, 6000, 1000, 4);
  domain::SampleEqualizerSettings mid;
  mid.bands[0] = band(0, 1000, 6000, 1000, 3);
  domain::SampleEqualizerSettings both;
  both.bands[0] = band(0, 1000, 6000, 1000, 0);
  const double g = std::norm(bandResponse(both.bands[0], 1000, 48000));
  for (int view = 0; view <= 4; ++view) {
    // A side band finds no signal in a mono source and must leave the curve at exactly 1.0, while
    // a mid band acts there just like one on both channels.
    EXPECT_EQ(power(side, 1000, view, 1), view == 4 ? 0.0 : 1.0) << view;
    EXPECT_NEAR(power(mid, 1000, view, 1), power(both, 1000, view, 1), 1e-12) << view;
  }
  // On a stereo source the mid and side signals are independent, so a band on one of them leaves
  // the other at a power of 1.
  EXPECT_NEAR(power(mid, 1000, 3, 2), g, 1e-12);
  EXPECT_NEAR(power(mid, 1000, 4, 2), 1.0, 1e-12);
  EXPECT_NEAR(power(side, 1000, 4, 2), g, 1e-12);
  EXPECT_NEAR(power(side, 1000, 3, 2), 1.0, 1e-12);
}

TEST(EqualizerResponseEvaluation, PerSlotOutputsHonourTheArrayLength) {
  domain::SampleEqualizerSettings s;
  s.bands[1] = band(0, 1000, 6000);
  s.bands[3] = band(0, 1000, -6000);
  // The 99s are sentinels. The array length passed is 2, so the band in slot 3 must not cause a
  // write and the third element must survive. Slot values are in dB, unlike the returned power,
  // and an empty slot reads 0.
  double perSlot[3] = {99, 99, 99};
  combinedPowerResponse(designAllBands(s, 48000, 0), 1000, 48000, 0, 2, perSlot, 2);
  EXPECT_EQ(perSlot[0], 0.0);
  EXPECT_NEAR(perSlot[1], 6.0, 1e-9);
  EXPECT_EQ(perSlot[2], 99.0);
}

// Brute-force mean power over log frequency from 20 Hz to 20 kHz.
double bruteForceCorrection(const domain::SampleEqualizerSettings& s, double fs, std::uint16_t mode) {
  const BandCascades cascades = designAllBands(s, fs, 0);
  // The upper end drops below 20 kHz where 0.475 of the sample rate is less, which begins under
  // about 42.1 kHz. At 44100 Hz the product is 20947.5, so 20000 applies.
  const double lo = std::log(20.0), hi = std::log(std::min(0.475 * fs, 20000.0));
  const int n = 400000;
  double sum = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double p = combinedPowerResponse(cascades, std::exp(lo + (hi - lo) * i / n), fs, 0, mode);
    // Trapezoid rule: the two end points count half, so dividing by the n intervals gives the
    // mean.
    sum += (i == 0 || i == n) ? p / 2 : p;
  }
  // The correction is the negated mean level: a mean power of 2 gives about -3.01 dB.
  return -10.0 * std::log10(sum / n);
}

TEST(EqualizerResponseEvaluation, AutoGainMatchesTheMeanPowerOverLogFrequency) {
  domain::SampleEqualizerSettings broad;
  broad.autoGain = true;
  broad.bands[0] = band(0, 1000, 6000, 200);
  const double broadDb = equalizerAutoGainDb(broad, 48000, 2);
  EXPECT_LT(broadDb, -2.0);
  EXPECT_GT(broadDb, -6.0);
  EXPECT_NEAR(broadDb, bruteForceCorrection(broad, 48000, 2), 1e-3);

  // Sharp resonances are found through their breakpoints, not missed between samples.
  domain::SampleEqualizerSettings sharp;
  // The brute-force grid steps by about 0.06 Hz at 3333 Hz, where frequency over Q is about 111
  // Hz, so it resolves this peak. The left-only band also brings the mono routing into the mean.
  sharp.autoGain = true;
  sharp.bands[0] = band(0, 3333, 24000, 30000);
  sharp.bands[1] = band(5, 777, 0, 20000);
  sharp.bands[2] = band(1, 90, -9000, 1000, 1);
  EXPECT_NEAR(equalizerAutoGainDb(sharp, 44100, 1), bruteForceCorrection(sharp, 44100, 1), 1e-3);

  // Both records ask for more correction than is allowed, so the exact comparisons show the result
  // being held at 18 dB in either direction.
  domain::SampleEqualizerSettings loud;
  loud.autoGain = true;
  loud.bands[0] = band(1, 30000, 24000, 700);
  loud.bands[1] = band(0, 1000, 24000, 100);
  EXPECT_EQ(equalizerAutoGainDb(loud, 48000, 2), -18.0);

  domain::SampleEqualizerSettings quiet = loud;
  quiet.bands[0].gain = -30000;
  quiet.bands[1].gain = -30000;
  EXPECT_EQ(equalizerAutoGainDb(quiet, 48000, 2), 18.0);

  // The same bands gave a correction below -2 dB above, so the zeros here come from the
  // switched-off flag and from the bypass.
  broad.autoGain = false;
  EXPECT_EQ(equalizerAutoGainDb(broad, 48000, 2), 0.0);
  broad.autoGain = true;
  broad.bypass = true;
  EXPECT_EQ(equalizerAutoGainDb(broad, 48000, 2), 0.0);
}

// An impulse through the offline equalizer, read back through single-bin
// DFTs, gives the evaluated response of every view.
TEST(EqualizerResponseEvaluation, ImpulseResponsesMatchTheEvaluatedResponse) {
  const double fs = 48000;
  domain::SampleEqualizerSettings s = test::busySettings();
  for (auto& b : s.bands)
    b.dynamic = false; // static curve only
  const std::size_t frames = 1 << 16;
  // Puts a unit impulse into one channel of an interleaved stereo buffer and returns both outputs.
  // Two runs, one per input, give the four paths of the equalizer, including the crosstalk made by
  // mid and side bands.
  const auto impulseResponse = [&](std::size_t channel) {
    std::vector<float> buffer(frames * 2, 0.0f);
    buffer[channel] = 1.0f;
    applySampleEqualizer(buffer.data(), buffer.size(), 2, static_cast<std::uint32_t>(fs), s, nullptr);
    std::vector<double> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      left[i] = buffer[2 * i];
      right[i] = buffer[2 * i + 1];
    }
    return std::pair{left, right};
  };
  const auto [fromLeftL, fromLeftR] = impulseResponse(0);
  const auto [fromRightL, fromRightR] = impulseResponse(1);
  const BandCascades cascades = designAllBands(s, fs, 0);
  for (double f : {25.0, 61.0, 130.0, 250.0, 510.0, 800.0, 1200.0, 2200.0, 4500.0, 7000.0, 12000.0, 17000.0, 21000.0}) {
    // A and C are the left input's paths to the left and right outputs, B and D the right input's.
    const auto A = test::dft(fromLeftL, f, fs), C = test::dft(fromLeftR, f, fs);
    const auto B = test::dft(fromRightL, f, fs), D = test::dft(fromRightR, f, fs);
    // Powers are summed over the two inputs as for independent signals of equal level, and scaled
    // so that a flat equalizer gives 1. With A = D = 1 and B = C = 0, view 3 is (1 + 1) / 2 = 1.
    const double measured[5] = {(std::norm(A) + std::norm(B) + std::norm(C) + std::norm(D)) / 2,
                                std::norm(A) + std::norm(B), std::norm(C) + std::norm(D),
                                (std::norm(A + C) + std::norm(B + D)) / 2, (std::norm(A - C) + std::norm(B - D)) / 2};
    for (int view = 0; view <= 4; ++view) {
      const double evaluated = combinedPowerResponse(cascades, f, fs, view, 2);
      EXPECT_NEAR(10 * std::log10(measured[view]), 10 * std::log10(evaluated), 2e-3) << f << " Hz, view " << view;
    }
  }
}

TEST(EqualizerResponseEvaluation, MonoImpulseResponsesMatchTheMonoEvaluation) {
  const double fs = 44100;
  domain::SampleEqualizerSettings s = test::busySettings();
  for (auto& b : s.bands)
    b.dynamic = false;
  // The left and right bands make the outputs differ, so a mono source needs two output channels.
  // Without that the side view below would have no power to compare.
  ASSERT_EQ(s.outputChannels(1), 2);
  const std::size_t frames = 1 << 16;
  std::vector<float> buffer(frames * 2, 0.0f);
  buffer[0] = buffer[1] = 1.0f; // a mono source laid out as stereo
  // The buffer has 2 channels, while the last argument says that the source has 1.
  applySampleEqualizer(buffer.data(), buffer.size(), 2, static_cast<std::uint32_t>(fs), s, nullptr, 1);
  std::vector<double> left(frames), right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = buffer[2 * i];
    right[i] = buffer[2 * i + 1];
  }
  const BandCascades cascades = designAllBands(s, fs, 0);
  for (double f : {40.0, 250.0, 800.0, 2200.0, 3400.0, 9000.0, 15000.0}) {
    // Both inputs carry the impulse in a single run, so each output already holds the sum of its
    // two paths.
    const auto HL = test::dft(left, f, fs), HR = test::dft(right, f, fs);
    EXPECT_NEAR(10 * std::log10(std::norm(HL)), 10 * std::log10(combinedPowerResponse(cascades, f, fs, 1, 1)), 2e-3);
    EXPECT_NEAR(10 * std::log10(std::norm(HR)), 10 * std::log10(combinedPowerResponse(cascades, f, fs, 2, 1)), 2e-3);
    // Side is (HL - HR) / 2, and halving the amplitude divides the power by 4.
    EXPECT_NEAR(10 * std::log10(std::norm(HL - HR) / 4), 10 * std::log10(combinedPowerResponse(cascades, f, fs, 4, 1)),
                2e-3);
  }
}

} // namespace
} // namespace sorvane::engine
