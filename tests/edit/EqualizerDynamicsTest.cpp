/*
 * Runs equalizer bands one frame at a time on sines and silence, and checks the level detector,
 * the gain movement it drives, channel routing and the activity record of the offline equalizer.
 * The dynamic tests keep one order per frame: the analytic filter reads the unprocessed sample,
 * updateDynamics moves the processor's envelope and amount, and processBandFrame then filters the
 * frame in place. Band gains, ranges and thresholds are given in thousandths of a dB, so a range
 * of -6000 means -6 dB.
 */
#include "edit/EqualizerBandProcessor.h"
#include "edit/LiveEqualizer.h"
#include "tests/edit/EqualizerTestBands.h"
#include "tests/support/Signals.h"

#include <gmock/gmock.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace sorvane::engine {
namespace {

using test::band;
using test::dynamicBand;

struct DynamicRun {
  // Share of the band's range in force after the last frame, from 0 to 1. Like envelope it is a
  // snapshot, while outputRms is an average.
  double amount = 0.0;
  double envelope = 0.0;
  double outputRms = 0.0;
};

// Feeds a steady sine (peak `amplitude`) through one prepared processor, the
// way the equalizers do, and measures the last second's output.
DynamicRun runSine(const domain::SampleEqualizerBand& b, double frequency, double amplitude, double seconds = 2.0,
                   double fs = 48000) {
  EqualizerBandProcessor p;
  prepareBandProcessor(p, b, fs);
  AnalyticSignalFilter analytic(fs);
  const std::size_t frames = static_cast<std::size_t>(seconds * fs);
  double sum = 0.0;
  std::size_t counted = 0;
  for (std::size_t n = 0; n < frames; ++n) {
    double L = amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / fs);
    double R = L;
    // The detector must read the sample before processBandFrame overwrites L and R, otherwise the
    // band's own gain would feed back into the level it measures.
    const AnalyticPair pair = analytic.process(L);
    updateDynamics(p, pair, pair, fs);
    processBandFrame(p, L, R, true);
    // Only the last fs frames count, so a 2 s run has its first second to settle. seconds must be
    // at least 1: the subtraction is unsigned and would wrap for a shorter run, leaving counted at
    // 0.
    if (n >= frames - static_cast<std::size_t>(fs)) {
      sum += L * L;
      ++counted;
    }
  }
  return {p.amount, p.envelope, std::sqrt(sum / static_cast<double>(counted))};
}

// Returns the peak amplitude of a sine that reads levelDb above thresholdDb. For 9 over -24 the
// exponent is (-15 + 3.01) / 20, which gives a peak of about 0.2515.
double dbAboveThreshold(double levelDb, double thresholdDb) {
  // A sine of peak A reads 20 log10(A) - 3.01 dB (mean square).
  return std::pow(10.0, (levelDb + thresholdDb + 10 * std::log10(2.0)) / 20.0);
}

TEST(AnalyticSignal, ThePairFollowsTheEnvelopeOfASine) {
  for (double fs : {8000.0, 44100.0, 96000.0}) {
    for (double f : {60.0, 440.0, 1000.0, 3000.0}) {
      AnalyticSignalFilter filter(fs);
      double lowest = 1e9, highest = 0;
      for (int n = 0; n < static_cast<int>(fs); ++n) {
        const AnalyticPair p = filter.process(0.5 * std::sin(2 * std::numbers::pi * f * n / fs));
        // The first half second is left out while the filter settles. After that the magnitude
        // must stay within 1% of the 0.5 peak at each sample, without the ripple a plain rectifier
        // would show.
        if (n > fs / 2) {
          const double magnitude = std::hypot(p.first, p.second);
          lowest = std::min(lowest, magnitude);
          highest = std::max(highest, magnitude);
        }
      }
      EXPECT_GT(lowest, 0.5 * 0.99) << f << " Hz at " << fs;
      EXPECT_LT(highest, 0.5 * 1.01) << f << " Hz at " << fs;
      filter.reset();
      const AnalyticPair first = filter.process(1.0);
      EXPECT_DOUBLE_EQ(first.second, 0.0); // the imaginary path starts from the previous (zero) input
    }
  }
}

TEST(EqualizerDynamics, TheSoftKneeJoinsBothSidesSmoothly) {
  EXPECT_EQ(dynamicReductionDb(-3.0), 0.0);
  EXPECT_EQ(dynamicReductionDb(-10.0), 0.0);
  // The knee spans -3 to +3 dB as (x + 3)^2 / 16 and goes on as 0.75 x. At x = 3 both give 2.25,
  // and the knee's slope, 2 * 6 / 16, is 0.75 as well, so neither value nor slope jumps.
  EXPECT_DOUBLE_EQ(dynamicReductionDb(3.0), 2.25);
  EXPECT_DOUBLE_EQ(dynamicReductionDb(2.999999999), (2.999999999 + 3) * (2.999999999 + 3) / 16);
  EXPECT_DOUBLE_EQ(dynamicReductionDb(0.0), 9.0 / 16.0);
  EXPECT_DOUBLE_EQ(dynamicReductionDb(9.0), 6.75);
}

TEST(EqualizerDynamics, ALevelWellBelowTheThresholdKeepsTheStaticCurve) {
  const auto b = dynamicBand(0, 1000, 0, -6000, -24000);
  const double amplitude = dbAboveThreshold(-20.0, -24.0);
  const DynamicRun run = runSine(b, 1000, amplitude);
  // 20 dB under the threshold is far below the knee's start at -3 dB, so the amount is exactly
  // zero and the 0 dB static gain passes the sine at its input level.
  EXPECT_EQ(run.amount, 0.0);
  EXPECT_NEAR(run.outputRms, amplitude / std::sqrt(2.0), 1e-4 * amplitude);
}

TEST(EqualizerDynamics, NineDecibelsOverTheThresholdReachesTheFullRange) {
  const auto b = dynamicBand(0, 1000, 0, -6000, -24000);
  const double amplitude = dbAboveThreshold(9.0, -24.0);
  const DynamicRun run = runSine(b, 1000, amplitude);
  // The reduction at 9 dB over is 0.75 * 9 = 6.75 dB, more than the 6 dB range, so the amount
  // stops at exactly 1. The 4 dB lift below is exceeded in the same way.
  EXPECT_EQ(run.amount, 1.0);
  EXPECT_NEAR(20 * std::log10(run.outputRms / (amplitude / std::sqrt(2.0))), -6.0, 0.01);
  // A positive range lifts the band instead.
  auto lift = b;
  lift.range = 4000;
  const DynamicRun lifted = runSine(lift, 1000, amplitude);
  EXPECT_EQ(lifted.amount, 1.0);
  EXPECT_NEAR(20 * std::log10(lifted.outputRms / (amplitude / std::sqrt(2.0))), 4.0, 0.01);
}

TEST(EqualizerDynamics, KneeExamplesSetTheAmount) {
  const auto b = dynamicBand(0, 1000, 0, -6000, -24000);
  struct Case {
    double overDb, expectedAmount;
  };
  // The expected amount is the knee's reduction divided by the size of the range: at 6 dB over,
  // 0.75 * 6 = 4.5 dB out of 6 gives 0.75.
  for (const Case c : {Case{-3.0, 0.0}, Case{0.0, 0.5625 / 6}, Case{3.0, 2.25 / 6}, Case{6.0, 4.5 / 6}}) {
    const DynamicRun run = runSine(b, 1000, dbAboveThreshold(c.overDb, -24.0));
    // The detector reads a steady sine to within a few hundredths of a dB.
    const double tolerance = 0.75 * 0.05 / 6 + 0.002;
    EXPECT_NEAR(run.amount, c.expectedAmount, tolerance) << c.overDb << " dB over";
  }
}

TEST(EqualizerDynamics, AShelfDetectorListensOnlyToItsOwnRegion) {
  const auto low = dynamicBand(1, 200, 3000, -6000, -40000);
  // A 0.5 sine reads about -9 dB, 31 dB over this threshold. For the amount to stay under 0.01 the
  // detector must weaken the 8 kHz tone by roughly 33 dB, down to about 2 dB below the threshold.
  EXPECT_LT(runSine(low, 8000, 0.5).amount, 0.01);
  EXPECT_EQ(runSine(low, 60, 0.5).amount, 1.0);
  const auto high = dynamicBand(2, 6000, 3000, -6000, -40000);
  EXPECT_LT(runSine(high, 100, 0.5).amount, 0.01);
  EXPECT_EQ(runSine(high, 15000, 0.5).amount, 1.0);
}

TEST(EqualizerDynamics, SilenceAfterALoudPassageReleasesTheBand) {
  const double fs = 48000;
  const auto b = dynamicBand(0, 1000, 0, -6000, -24000);
  EqualizerBandProcessor p;
  prepareBandProcessor(p, b, fs);
  AnalyticSignalFilter analytic(fs);
  double L = 0, R = 0;
  for (int n = 0; n < 48000; ++n) {
    L = R = 0.5 * std::sin(2 * std::numbers::pi * 1000 * n / fs);
    const AnalyticPair pair = analytic.process(L);
    updateDynamics(p, pair, pair, fs);
    processBandFrame(p, L, R, true);
  }
  ASSERT_EQ(p.amount, 1.0);
  const double loud = p.envelope;
  // After one release time constant (150 ms) the envelope has fallen by about 1/e.
  for (int n = 0; n < 7200; ++n) {
    L = R = 0;
    const AnalyticPair pair = analytic.process(0.0);
    updateDynamics(p, pair, pair, fs);
    processBandFrame(p, L, R, true);
  }
  EXPECT_NEAR(p.envelope / loud, std::exp(-1.0), 0.05);
  // The 40 s of silence are about 267 release time constants. Pure exponential decay would still
  // leave a representable value near 1e-116, so the exact zeros below need the follower to flush
  // tiny values.
  for (int n = 0; n < 48000 * 40; ++n) {
    const AnalyticPair pair = analytic.process(0.0);
    updateDynamics(p, pair, pair, fs);
  }
  EXPECT_EQ(p.envelope, 0.0);
  EXPECT_EQ(p.amount, 0.0);
}

TEST(EqualizerDynamics, PreparationSetsTheFollowerAndUpdateInterval) {
  struct Case {
    double rate;
    std::uint32_t interval;
  };
  // The intervals equal rate / 3000 rounded to the nearest frame, such as 44100 / 3000 = 14.7
  // giving 15, which keeps updates about a third of a millisecond apart at each rate.
  for (const Case c : {Case{48000, 16}, Case{44100, 15}, Case{192000, 64}, Case{8000, 3}}) {
    EqualizerBandProcessor p;
    prepareBandProcessor(p, dynamicBand(0, 1000, 0, -6000, -24000), c.rate);
    EXPECT_TRUE(p.dynamic);
    EXPECT_EQ(p.updateInterval, c.interval) << c.rate;
    EXPECT_DOUBLE_EQ(p.attackCoefficient, std::exp(-1000.0 / (10 * c.rate)));
    EXPECT_DOUBLE_EQ(p.releaseCoefficient, std::exp(-1000.0 / (150 * c.rate)));
  }
  EqualizerBandProcessor cut;
  auto b = dynamicBand(3, 100, 0, -6000, -24000); // cuts ignore dynamics
  prepareBandProcessor(cut, b, 48000);
  EXPECT_FALSE(cut.dynamic);
  EqualizerBandProcessor noRange;
  prepareBandProcessor(noRange, dynamicBand(0, 1000, 3000, 0, -24000), 48000);
  EXPECT_FALSE(noRange.dynamic);
}

TEST(EqualizerBandRouting, MonoFramesIgnoreRightAndSideBands) {
  const double fs = 48000;
  // Channel 2 is right and 4 is side. Neither exists in a mono frame, so even a +12 dB band must
  // return the sample bit for bit.
  for (std::uint8_t channel : {2, 4}) {
    EqualizerBandProcessor p;
    prepareBandProcessor(p, band(0, 1000, 12000, 1000, channel), fs);
    double L = 0.25, R = 0.0;
    processBandFrame(p, L, R, false);
    EXPECT_EQ(L, 0.25);
  }
  EqualizerBandProcessor mid, stereo;
  prepareBandProcessor(mid, band(0, 1000, 12000, 1000, 3), fs);
  prepareBandProcessor(stereo, band(0, 1000, 12000, 1000, 0), fs);
  for (int n = 0; n < 64; ++n) {
    double a = std::sin(n * 0.1), b = a, ra = 0, rb = 0;
    processBandFrame(mid, a, ra, false);
    processBandFrame(stereo, b, rb, false);
    EXPECT_EQ(a, b);
  }
}

TEST(EqualizerBandRouting, StereoMidAndSideTouchOnlyTheirSignal) {
  const double fs = 48000;
  EqualizerBandProcessor mid, side;
  prepareBandProcessor(mid, band(0, 1000, 12000, 1000, 3), fs);
  prepareBandProcessor(side, band(0, 1000, 12000, 1000, 4), fs);
  for (int n = 0; n < 256; ++n) {
    const double x = std::sin(n * 0.13);
    // Pure side content passes a mid band unchanged, and pure mid a side band.
    double L = x, R = -x;
    processBandFrame(mid, L, R, true);
    EXPECT_NEAR(L, x, 1e-15);
    EXPECT_NEAR(R, -x, 1e-15);
    double L2 = x, R2 = x;
    processBandFrame(side, L2, R2, true);
    EXPECT_NEAR(L2, x, 1e-15);
    EXPECT_NEAR(R2, x, 1e-15);
  }
}

TEST(EqualizerDynamics, TheOfflineEqualizerRecordsActivity) {
  domain::SampleEqualizerSettings s;
  s.bands[7] = dynamicBand(0, 1000, 0, -6000, -24000);
  s.bands[2] = band(0, 300, 3000);
  std::vector<float> audio = test::sine(480000, 48000, 1000, 0.5f);
  EqualizerActivity activity;
  activity.count = 7; // stale contents are reset first
  applySampleEqualizer(audio.data(), audio.size(), 1, 48000, s, nullptr, 0, &activity);
  EXPECT_EQ(activity.sampleRate, 48000u);
  EXPECT_EQ(activity.frames, 480000u);
  // Updates come every 16 frames, the first on frame 15. The 30000 updates of this render exceed
  // 2048 points, so one in 15 is kept: stride 16 * 15 = 240 and 480000 / 240 = 2000 points.
  EXPECT_EQ(activity.firstFrame, 15u);
  EXPECT_EQ(activity.stride, 240u);
  EXPECT_EQ(activity.count, 2000u);
  float values[24];
  activity.valueAt(400000, values);
  EXPECT_EQ(values[7], 1.0f);
  EXPECT_EQ(values[2], 0.0f);
  // Peak envelope of a 0.5 sine: mean square 0.125, about -9 dB.
  EXPECT_NEAR(activity.levelDb[7], 10 * std::log10(0.125), 0.1);
  EXPECT_EQ(activity.levelDb[2], -std::numeric_limits<float>::infinity());

  // Long renders are thinned to at most 2048 points.
  std::vector<float> longAudio = test::sine(48000 * 30, 48000, 1000, 0.5f);
  applySampleEqualizer(longAudio.data(), longAudio.size(), 1, 48000, s, nullptr, 0, &activity);
  // 1440000 frames hold 90000 updates, and 90000 / 2048 rounds up to 44 updates per point.
  EXPECT_EQ(activity.stride, 16u * 44u);
  EXPECT_LE(activity.count, 2048u);
}

TEST(EqualizerActivityRecord, ValueAtOutsideTheRecordGivesZeros) {
  EqualizerActivity a;
  a.firstFrame = 15;
  a.stride = 10;
  a.count = 3;
  a.frames = 1000;
  for (std::size_t p = 0; p < 3; ++p)
    a.points[p].fill(static_cast<float>(p + 1));
  float out[24];
  a.valueAt(14, out);
  EXPECT_EQ(out[0], 0.0f);
  a.valueAt(15, out);
  EXPECT_EQ(out[5], 1.0f);
  // The points sit at frames 15, 25 and 35, and each holds until the next. Frame 34.9 still reads
  // the second point, where interpolation would give almost 3.
  a.valueAt(34.9, out);
  EXPECT_EQ(out[5], 2.0f);
  a.valueAt(999, out); // far beyond the last point, before the end
  EXPECT_EQ(out[5], 3.0f);
  a.valueAt(1000, out);
  EXPECT_EQ(out[5], 0.0f);
  a.valueAt(std::nan(""), out);
  EXPECT_EQ(out[5], 0.0f);
  a.reset();
  for (float level : a.levelDb)
    EXPECT_EQ(level, -std::numeric_limits<float>::infinity());
  a.valueAt(20, out);
  EXPECT_EQ(out[5], 0.0f);
}

} // namespace
} // namespace sorvane::engine
