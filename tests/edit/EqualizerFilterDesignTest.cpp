/*
 * Checks the coefficients a band is turned into by comparing their frequency response with
 * closed-form magnitudes, and then the code that runs them and estimates how long they ring.
 * designBandCascade clamps a band's settings and builds up to eight biquad sections from them,
 * which powerAt evaluates in the frequency domain and processCascade applies sample by sample. The
 * state of a cascade is kept apart from its coefficients, so one design can run on several slots
 * or signals. Frequencies are in Hz, while gain and Q are stored in thousandths.
 */
#include "edit/EqualizerFilterDesign.h"
#include "edit/EqualizerResponseEvaluation.h"
#include "tests/edit/EqualizerTestBands.h"

#include <gmock/gmock.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace sorvane::engine {
namespace {

using test::band;
using test::dynamicBand;

// Evaluates the cascade on the unit circle. The two arguments are z^-1 and z^-2 for the angle w,
// hence the negative sines, and the result is the squared magnitude, so decibels are 10 log10 of
// it.
double powerAt(const BandCascade& cascade, double f, double fs) {
  const double w = 2.0 * std::numbers::pi * f / fs;
  const ComplexValue h = cascadeResponse(cascade, {std::cos(w), -std::sin(w)}, {std::cos(2.0 * w), -std::sin(2.0 * w)});
  return h.re * h.re + h.im * h.im;
}

// Wraps one section in a cascade of count 1, so single sections and whole bands are measured
// through the same evaluator.
double powerOf(const BiquadCoefficients& c, double f, double fs) {
  BandCascade cascade;
  cascade.sections[0] = c;
  cascade.count = 1;
  return powerAt(cascade, f, fs);
}

// The analog prototypes the cookbook sections are bilinear transforms of,
// evaluated at the prewarped frequency.
double prototypePower(int shape, double f, double f0, double gainDb, double q, double fs) {
  using C = std::complex<double>;
  // The tangent ratio undoes the frequency warping of the bilinear transform and scales the corner
  // to 1. At f = f0, s is exactly j whatever the sample rate.
  const C s(0.0, std::tan(std::numbers::pi * f / fs) / std::tan(std::numbers::pi * f0 / fs));
  // Dividing by 40 makes A the square root of the linear gain. At s = j the peak shape gives A *
  // A, the full gain, while the shelves have magnitude A there, half the gain in dB.
  const double A = std::pow(10.0, gainDb / 40.0);
  const double rA = std::sqrt(A);
  C h;
  switch (shape) {
  case 0:
    h = (s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0);
    break;
  case 1:
    h = A * (s * s + (rA / q) * s + A) / (A * s * s + (rA / q) * s + 1.0);
    break;
  case 2:
    h = A * (A * s * s + (rA / q) * s + 1.0) / (s * s + (rA / q) * s + A);
    break;
  case 3:
    h = s * s / (s * s + s / q + 1.0);
    break;
  case 4:
    h = 1.0 / (s * s + s / q + 1.0);
    break;
  case 5:
    h = (s * s + 1.0) / (s * s + s / q + 1.0);
    break;
  default:
    h = (s / q) / (s * s + s / q + 1.0);
    break;
  }
  return std::norm(h);
}

void expectPowerNear(double actual, double expected) {
  // Relative in power, so deep stop bands are checked as tightly as pass bands.
  if (expected < 1e-20)
    EXPECT_LT(actual, 1e-18);
  else
    EXPECT_NEAR(actual / expected, 1.0, 1e-7) << "expected " << expected << " got " << actual;
}

TEST(EqualizerFilterDesign, CookbookSectionsMatchTheirClosedFormMagnitudes) {
  struct Case {
    int shape;
    double f0, gainDb, q, fs;
  };
  const Case cases[] = {{0, 1000, 6, 1, 48000},    {0, 80, -12, 4, 44100},    {0, 15000, 18, 0.3, 96000},
                        {1, 200, 9, 0.707, 48000}, {1, 3000, -15, 2, 44100},  {2, 6000, 12, 0.707, 48000},
                        {2, 400, -6, 1.5, 192000}, {3, 100, 0, 0.707, 48000}, {3, 5000, 0, 3, 44100},
                        {4, 12000, 0, 0.5, 48000}, {4, 300, 0, 10, 8000},     {5, 1000, 0, 5, 48000},
                        {6, 2500, 0, 2, 48000},    {6, 60, 0, 0.25, 44100}};
  const double probes[] = {20, 55, 100, 440, 1000, 2500, 5000, 9000, 14000, 19000};
  for (const Case& c : cases) {
    const BiquadCoefficients section = designBiquad(c.shape, c.f0, c.gainDb, c.q, c.fs);
    for (double f : probes) {
      // The bilinear mapping ends at half the sample rate, where the tangent diverges. The 8000 Hz
      // case therefore skips the probes from 5000 up.
      if (f >= c.fs / 2)
        continue;
      SCOPED_TRACE(testing::Message() << "shape " << c.shape << " f0 " << c.f0 << " at " << f);
      expectPowerNear(powerOf(section, f, c.fs), prototypePower(c.shape, f, c.f0, c.gainDb, c.q, c.fs));
    }
  }
  // The defining points: peak gain at the centre, half the shelf gain at the corner, a zero at the notch.
  EXPECT_NEAR(10 * std::log10(powerOf(designBiquad(0, 1000, 6, 1, 48000), 1000, 48000)), 6.0, 1e-9);
  EXPECT_NEAR(10 * std::log10(powerOf(designBiquad(1, 500, 12, 0.707, 48000), 500, 48000)), 6.0, 1e-9);
  EXPECT_NEAR(10 * std::log10(powerOf(designBiquad(6, 700, 0, 3, 48000), 700, 48000)), 0.0, 1e-9);
  EXPECT_LT(powerOf(designBiquad(5, 1000, 0, 5, 48000), 1000, 48000), 1e-20);
}

TEST(EqualizerFilterDesign, CutsAreExactDigitalButterworthFilters) {
  const double fs = 48000;
  const double fc = 1000;
  const double probes[] = {20, 100, 300, 700, 950, 1000, 1050, 1500, 3000, 8000, 16000, 23000};
  for (std::uint8_t slope : {6, 12, 18, 24, 36, 48, 72, 96}) {
    // Each order adds 6 dB per octave. Slope 18 is order 3, which needs one second-order and one
    // first-order section, hence the rounding up in the expected count.
    const int order = slope / 6;
    for (std::uint8_t shape : {3, 4}) {
      auto b = band(shape, static_cast<std::uint32_t>(fc));
      b.slope = slope;
      const BandCascade cascade = designBandCascade(b, fs, 0);
      EXPECT_EQ(cascade.count, static_cast<std::uint64_t>(order / 2 + order % 2));
      const double wc = std::tan(std::numbers::pi * fc / fs);
      for (double f : probes) {
        const double ratio = std::tan(std::numbers::pi * f / fs) / wc;
        // The high cut mirrors the low cut by inverting the ratio. At f = fc the ratio is 1, so
        // each slope must give a power of one half, about -3 dB.
        const double expected =
            shape == 3 ? 1.0 / (1.0 + std::pow(1.0 / ratio, 2 * order)) : 1.0 / (1.0 + std::pow(ratio, 2 * order));
        SCOPED_TRACE(testing::Message() << "shape " << int(shape) << " slope " << int(slope) << " at " << f);
        expectPowerNear(powerAt(cascade, f, fs), expected);
      }
    }
  }
}

TEST(EqualizerFilterDesign, CutSectionsFollowTheOrderAndTheResonanceFactor) {
  const double fs = 48000;
  auto cut = band(3, 500, 0, 2000);
  cut.slope = 6;
  BandCascade c = designBandCascade(cut, fs, 0);
  ASSERT_EQ(c.count, 1u);
  // A first-order section is stored as a biquad with its second-order terms at zero. Q has no
  // place in it, so the 2.0 set here has no effect.
  EXPECT_EQ(c.sections[0].a2, 0.0);
  EXPECT_EQ(c.sections[0].b2, 0.0);

  cut.slope = 12;
  c = designBandCascade(cut, fs, 0);
  ASSERT_EQ(c.count, 1u);
  // A second-order Butterworth section has Q 1 / (2 cos(pi / 4)) = 0.7071, and the band's Q of 2
  // multiplies it to about 1.414.
  const BiquadCoefficients twelve = designBiquad(3, 500, 0, 1.0 / (2.0 * std::cos(std::numbers::pi / 4)) * 2.0, fs);
  EXPECT_DOUBLE_EQ(c.sections[0].a1, twelve.a1);
  EXPECT_DOUBLE_EQ(c.sections[0].a2, twelve.a2);

  cut.slope = 18;
  c = designBandCascade(cut, fs, 0);
  ASSERT_EQ(c.count, 2u);
  // For odd orders the first-order section comes first and the resonant one follows at index 1.
  EXPECT_EQ(c.sections[0].a2, 0.0);
  const BiquadCoefficients eighteen = designBiquad(3, 500, 0, 2.0, fs); // Q 1.0 times q 2.0
  EXPECT_DOUBLE_EQ(c.sections[1].a2, eighteen.a2);

  cut.slope = 96;
  EXPECT_EQ(designBandCascade(cut, fs, 0).count, 8u);
}

TEST(EqualizerFilterDesign, BandsThatChangeNothingDesignNoSections) {
  auto disabled = band(0, 1000, 6000);
  disabled.enabled = false;
  auto bypassed = band(0, 1000, 6000);
  bypassed.bypass = true;
  const auto flat = band(0, 1000, 0);
  for (const auto& b : {disabled, bypassed, flat}) {
    const BandCascade c = designBandCascade(b, 48000, 1);
    EXPECT_EQ(c.count, 0u);
    CascadeState state;
    // With no sections the input must come back bit for bit, so an inactive band costs no
    // rounding.
    EXPECT_EQ(processCascade(c, state, 0, 0.3125), 0.3125);
  }
  auto unknown = dynamicBand(0, 1000, 6000, -6000, -24000);
  unknown.shape = 8;
  EXPECT_EQ(designBandCascade(unknown, 48000, 1).count, 0u);
  auto routed = band(3, 100, 0, 1000, 4);
  EXPECT_EQ(designBandCascade(routed, 48000, 0).channel, 4);
}

TEST(EqualizerFilterDesign, DynamicAmountMovesTheGainByTheRange) {
  const auto b = dynamicBand(0, 1000, 0, -6000, -24000);
  const BandCascade still = designBandCascade(b, 48000, 0);
  // Unlike a flat static band, a dynamic band with 0 dB gain keeps its section at amount 0. The
  // section is neutral there, as the two unity checks show, but present for the amount to move.
  ASSERT_EQ(still.count, 1u);
  EXPECT_NEAR(powerAt(still, 1000, 48000), 1.0, 1e-12);
  EXPECT_NEAR(powerAt(still, 123, 48000), 1.0, 1e-12);
  const BandCascade full = designBandCascade(b, 48000, 1);
  EXPECT_NEAR(10 * std::log10(powerAt(full, 1000, 48000)), -6.0, 1e-9);
  // Amounts outside 0 to 1 and not-a-number are clamped.
  EXPECT_NEAR(10 * std::log10(powerAt(designBandCascade(b, 48000, 7), 1000, 48000)), -6.0, 1e-9);
  EXPECT_NEAR(powerAt(designBandCascade(b, 48000, std::nan("")), 1000, 48000), 1.0, 1e-12);

  // The total gain stops at +54 dB.
  const auto loud = dynamicBand(0, 1000, 30000, 24000, -24000);
  EXPECT_NEAR(10 * std::log10(powerAt(designBandCascade(loud, 48000, 1), 1000, 48000)), 54.0, 1e-9);
}

TEST(EqualizerFilterDesign, RateFrequencyAndQAreClamped) {
  // Zero, negative and non-finite rates fall back to 48000, so infinity does not become the upper
  // limit. Finite positive rates are held between 8000 and 192000.
  EXPECT_EQ(clampEqualizerSampleRate(0), 48000.0);
  EXPECT_EQ(clampEqualizerSampleRate(-44100), 48000.0);
  EXPECT_EQ(clampEqualizerSampleRate(std::numeric_limits<double>::infinity()), 48000.0);
  EXPECT_EQ(clampEqualizerSampleRate(std::nan("")), 48000.0);
  EXPECT_EQ(clampEqualizerSampleRate(4000), 8000.0);
  EXPECT_EQ(clampEqualizerSampleRate(384000), 192000.0);

  const auto high = band(0, 30000, 6000);
  // 30000 Hz lies above half the sample rate, so the centre is held at 0.495 * 44100 = 21829.5 Hz,
  // just below it. The coefficients are compared exactly, as both sides go through the same
  // design.
  const BiquadCoefficients expected = designBiquad(0, 21829.5, 6, 1, 44100);
  EXPECT_EQ(designBandCascade(high, 44100, 0).sections[0], expected);
  const auto b = band(0, 1000, 6000);
  EXPECT_EQ(designBandCascade(b, std::nan(""), 0).sections[0], designBiquad(0, 1000, 6, 1, 48000));
  EXPECT_EQ(designBandCascade(b, 384000, 0).sections[0], designBiquad(0, 1000, 6, 1, 192000));

  auto narrow = band(0, 1000, 6000, 30000);
  EXPECT_EQ(designBandCascade(narrow, 48000, 0).sections[0], designBiquad(0, 1000, 6, 30, 48000));
  narrow.q = 65000; // beyond the stored range: still designed, at Q 30
  EXPECT_EQ(designBandCascade(narrow, 48000, 0).sections[0], designBiquad(0, 1000, 6, 30, 48000));
  // A stored Q of 50 means 0.05 and is raised to the lower limit of 0.1.
  auto wide = band(0, 1000, 6000, 50);
  EXPECT_EQ(designBandCascade(wide, 48000, 0).sections[0], designBiquad(0, 1000, 6, 0.1, 48000));
}

TEST(EqualizerFilterDesign, TiltIsALowShelfCutAndAHighShelfLift) {
  const BandCascade c = designBandCascade(band(7, 800, 6000, 700), 48000, 0);
  ASSERT_EQ(c.count, 2u);
  // The 6 dB tilt is split into -3 dB below and +3 dB above. At 800 Hz each shelf reaches half its
  // gain, so -1.5 and +1.5 cancel and the pivot stays level.
  EXPECT_EQ(c.sections[0], designBiquad(1, 800, -3, 0.7, 48000));
  EXPECT_EQ(c.sections[1], designBiquad(2, 800, 3, 0.7, 48000));
}

TEST(EqualizerFilterDesign, ProcessCascadeFlushesTinyStates) {
  const BandCascade c = designBandCascade(band(0, 1000, 6000), 48000, 0);
  CascadeState state;
  processCascade(c, state, 1, 1.0);
  for (int i = 0; i < 200000; ++i)
    processCascade(c, state, 1, 0.0);
  // The states must be exactly zero, because rounding in the feedback can keep a denormal value
  // circulating, and denormal arithmetic is slow on many processors.
  EXPECT_EQ(state.s1(0, 1), 0.0);
  EXPECT_EQ(state.s2(0, 1), 0.0);
}

TEST(EqualizerFilterDesign, StereoCascadesGiveExactlyTheSingleSlotResults) {
  auto cut = band(3, 80, 0, 2500);
  cut.slope = 96;
  const BandCascade c = designBandCascade(cut, 44100, 0);
  CascadeState paired, single;
  std::uint64_t seed = 1;
  for (int n = 0; n < 5000; ++n) {
    // The unsigned product wraps by definition, so the noise is the same on each run. The top 53
    // bits divided by 2^53 and shifted by 0.5 give values from -0.5 up to but not including 0.5.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    double l = static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
    double r = n % 7 == 0 ? 0.0 : -l * 0.3;
    // The expected values come first because processCascadeStereo overwrites l and r in place.
    const double expectedL = processCascade(c, single, 0, l);
    const double expectedR = processCascade(c, single, 1, r);
    processCascadeStereo(c, paired, l, r);
    // Stops at the first difference, since the two states would diverge from there and each later
    // frame would fail too.
    ASSERT_EQ(l, expectedL);
    ASSERT_EQ(r, expectedR);
  }
}

TEST(EqualizerTailFrames, InactiveAndRoutedAwayEqualizersHaveNoTail) {
  domain::SampleEqualizerSettings s;
  EXPECT_EQ(s.tailFrames(48000, 2), 0u);
  s.outputGain = 6000;
  // Output gain alone stores nothing between frames, so it adds no tail.
  EXPECT_EQ(s.tailFrames(48000, 2), 0u);
  s.bands[3] = band(0, 1000, 6000, 1000, 4);
  // Channel 4 is the side signal, which a mono render does not have, so the band never runs and
  // cannot ring. With two channels the same band counts.
  EXPECT_EQ(s.tailFrames(48000, 1), 0u);
  EXPECT_GT(s.tailFrames(48000, 2), 960u);
  s.bypass = true;
  EXPECT_EQ(s.tailFrames(48000, 2), 0u);
}

TEST(EqualizerTailFrames, TheTailCoversTheRingOutAndStopsAtTenSeconds) {
  domain::SampleEqualizerSettings s = test::busySettings();
  const std::uint64_t tail = s.tailFrames(48000, 2);
  ASSERT_GT(tail, 960u);
  ASSERT_LT(tail, 480000u);
  // Impulse response of every static band in series: after the tail it has
  // decayed far below the 120 dB the measure aims at.
  const BandCascades cascades = designAllBands(s, 48000, 0);
  CascadeState states[24];
  double peak = 0.0, late = 0.0;
  for (std::uint64_t n = 0; n < tail + 4800; ++n) {
    double x = n == 0 ? 1.0 : 0.0;
    for (std::size_t i = 0; i < 24; ++i)
      x = processCascade(cascades[i], states[i], 0, x);
    peak = std::max(peak, std::fabs(x));
    // The 4800 frames after the tail, 100 ms at this rate, must stay under one millionth of the
    // peak, which is -120 dB.
    if (n >= tail)
      late = std::max(late, std::fabs(x));
  }
  EXPECT_LT(late, 1e-6 * peak);

  domain::SampleEqualizerSettings sharp;
  // A 10 Hz cut of order 16 at Q 30 rings far longer than the limit, so the result is exactly ten
  // times the sample rate.
  sharp.bands[0] = band(3, 10, 0, 30000);
  sharp.bands[0].slope = 96;
  EXPECT_EQ(sharp.tailFrames(192000, 2), 1920000u);
  EXPECT_EQ(sharp.tailFrames(44100, 1), 441000u);
}

} // namespace
} // namespace sorvane::engine
