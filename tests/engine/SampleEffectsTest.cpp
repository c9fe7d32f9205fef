#include "engine/SampleEffects.h"
#include "engine/EffectDrive.h"
#include "engine/EffectLowPass.h"
#include "engine/EffectReverb.h"
#include "engine/SampleEffectTails.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/RealtimeWatch.h"
#include "tests/support/Signals.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <vector>

namespace sorvane::engine {
namespace {

using domain::SampleEffectSettings;

constexpr std::uint32_t rate48k = 48000;

// An interleaved buffer with the input at its start and room for the tail
// and start shift the settings ask for.
struct Render {
  std::vector<float> samples;
  std::uint16_t channels;
  SampleEffectsResult result;

  float at(std::uint64_t frame, unsigned channel = 0) const { return samples[frame * channels + channel]; }
  std::uint64_t frames() const { return samples.size() / channels; }
};

Render run(const std::vector<float>& input, std::uint16_t inputChannels, std::uint16_t outputChannels,
           const SampleEffectSettings& s, std::uint32_t rate = rate48k, float gain = 1.0f) {
  const std::uint64_t n = input.size() / inputChannels;
  const std::uint64_t frames = n + s.tailFrames(rate) + effectMillisecondsToFrames(rate, s.shiftMilliseconds);
  Render r{std::vector<float>(frames * outputChannels, 0.0f), outputChannels, {}};
  for (std::uint64_t i = 0; i < n; ++i)
    for (unsigned c = 0; c < outputChannels; ++c)
      r.samples[i * outputChannels + c] = input[i * inputChannels + std::min<unsigned>(c, inputChannels - 1)];
  r.result = applySampleEffects(r.samples, n, inputChannels, outputChannels, rate, s, gain, nullptr);
  return r;
}

// Level in dB of `frequency` over the frames [from, from + count) of one
// channel, through a Blackman-Harris window, relative to a full-scale sine.
double levelDb(const Render& r, unsigned channel, std::uint64_t from, std::uint64_t count, double frequency,
               double rate = rate48k) {
  double re = 0, im = 0, windowSum = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count - 1);
    const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
    re += w * r.at(from + i, channel) * std::cos(phase);
    im -= w * r.at(from + i, channel) * std::sin(phase);
    windowSum += w;
  }
  return 20.0 * std::log10(2.0 * std::hypot(re, im) / windowSum + 1e-300);
}

double rms(const Render& r, unsigned channel, std::uint64_t from, std::uint64_t count) {
  double sum = 0;
  for (std::uint64_t i = from; i < from + count; ++i)
    sum += static_cast<double>(r.at(i, channel)) * r.at(i, channel);
  return std::sqrt(sum / static_cast<double>(count));
}

TEST(SampleEffectTails, TableOfSettings) {
  struct Case {
    const char* what;
    SampleEffectSettings s;
    std::uint64_t frames;
  };
  SampleEffectSettings none;
  SampleEffectSettings shortReverb;
  shortReverb.reverbPercent = 40;
  SampleEffectSettings longDelay; // 2000 ms at 85 %: 58 repeats, but no extended setting caps it at 8 s
  longDelay.delayPercent = 30;
  longDelay.delayMilliseconds = 2000;
  longDelay.delayFeedbackPercent = 85;
  SampleEffectSettings longDelayExtended = longDelay;
  longDelayExtended.extendedTails = true;
  SampleEffectSettings longDelayDecay = longDelay; // a non-default decay also allows 30 s
  longDelayDecay.reverbPercent = 10;
  longDelayDecay.reverbDecayMilliseconds = 1600;
  SampleEffectSettings singleRepeat;
  singleRepeat.delayPercent = 50;
  singleRepeat.delayMilliseconds = 500;
  singleRepeat.delayFeedbackPercent = 0;
  SampleEffectSettings echo;
  echo.echoPercent = 50; // 375 ms, 45 %: ceil(ln 1e-4 / ln 0.45) = 12 repeats, 4895 ms
  SampleEffectSettings lowPass;
  lowPass.lowPassHertz = 1000;
  SampleEffectSettings warm;
  warm.drivePercent = 100;
  warm.warmDrive = true;
  for (const Case& c :
       {Case{"nothing", none, 0}, Case{"reverb 1500 ms", shortReverb, 144000},
        Case{"delay capped at 8 s", longDelay, 384000}, Case{"delay with extended tails", longDelayExtended, 1440000},
        Case{"delay beside a longer reverb decay", longDelayDecay, 1440000}, Case{"one repeat", singleRepeat, 24960},
        Case{"echo", echo, 234960},
        // ceil(ln 1e6 x 1.41421 x 48000 / (2 pi 1000)) + 4
        Case{"low-pass 1 kHz", lowPass, 154},
        // ceil(ln 1e6 x 48000 / (2 pi 8000)) + 64
        Case{"warm drive", warm, 78}})
    EXPECT_EQ(c.s.tailFrames(rate48k), c.frames) << c.what;
  EXPECT_EQ(feedbackTailMs(500, 0), 520u);
  EXPECT_EQ(feedbackTailMs(100, 50), 100u * 15 + 20); // 0.5^14 < 1e-4 <= 0.5^13
  SampleEffectSettings standard;
  standard.drivePercent = 1;
  EXPECT_EQ(driveTailFrames(standard, rate48k), 64u);
}

TEST(SampleEffects, DelayWithoutFeedbackRepeatsOnceAndIsMeasuredRightAfterTheRepeat) {
  SampleEffectSettings s;
  s.delayPercent = 50;
  s.delayMilliseconds = 500;
  s.delayFeedbackPercent = 0;
  const Render r = run(test::clicks(1000, {0, 10}, 0.8f), 1, 1, s);
  for (std::uint64_t i = 0; i < r.frames(); ++i) {
    const float want = i == 0 || i == 10 ? 0.8f : i == 24000 || i == 24010 ? 0.4f : 0.0f;
    ASSERT_EQ(r.at(i), want) << "frame " << i;
  }
  // The last repeat sits at input frame 24010; the tail window of 1 ms
  // holding it ends the sound.
  EXPECT_TRUE(r.result.measured);
  EXPECT_GT(r.result.frames, 24010u);
  EXPECT_LE(r.result.frames, 24010u + 48);
}

TEST(SampleEffects, PingPongAlternatesRepeatsStartingLeft) {
  SampleEffectSettings s;
  s.delayPercent = 100;
  s.delayMilliseconds = 100;
  s.delayFeedbackPercent = 60;
  s.delayPingPong = true;
  const Render r = run(test::clicks(100, {0}, 1.0f), 1, 2, s);
  const std::uint64_t L = 4800;
  EXPECT_EQ(r.at(0, 0), 1.0f);
  EXPECT_EQ(r.at(0, 1), 1.0f);
  for (std::uint64_t k = 1; k <= 4; ++k) {
    const unsigned loud = k % 2 == 1 ? 0 : 1;
    EXPECT_GT(std::fabs(r.at(k * L, loud)), 0.1f) << "repeat " << k;
    // Only the high-pass's settling leaks across.
    EXPECT_LT(std::fabs(r.at(k * L, 1 - loud)), 1e-6f) << "repeat " << k;
  }
  // The first repeat comes back at full level; each later one is 60 %
  // of the one before (less the 90 Hz high-pass).
  EXPECT_NEAR(r.at(L, 0), 1.0f, 1e-6);
  EXPECT_NEAR(r.at(2 * L, 1), 0.6f, 0.02f);
  EXPECT_NEAR(r.at(3 * L, 0), 0.36f, 0.02f);

  // With one output channel the same settings fall back to a plain delay.
  const Render mono = run(test::clicks(100, {0}, 1.0f), 1, 1, s);
  EXPECT_NEAR(mono.at(L), 1.0f, 1e-6);
  EXPECT_NEAR(mono.at(2 * L), 0.6f, 0.02f);
}

TEST(SampleEffects, MonoReverbComesOutAsTwoDifferentChannels) {
  SampleEffectSettings s;
  s.reverbPercent = 50;
  const Render r = run(test::noise(4800, 3, 0.5f), 1, 2, s);
  double difference = 0;
  for (std::uint64_t i = 4800; i < 48000; ++i)
    difference += std::fabs(r.at(i, 0) - r.at(i, 1));
  EXPECT_GT(difference, 1.0);
  EXPECT_GT(rms(r, 0, 9600, 4800), 1e-3);
  EXPECT_GT(rms(r, 1, 9600, 4800), 1e-3);
  // The tail is measured where the reverb falls 60 dB below its peak,
  // well before the 3 s that were reserved.
  EXPECT_TRUE(r.result.measured);
  EXPECT_GT(r.result.frames, 4800u + 48000u);
  EXPECT_LT(r.result.frames, r.frames());
}

TEST(SampleEffects, ReverbPreDelayHoldsTheWetSignalBack) {
  SampleEffectSettings s;
  s.reverbPercent = 100;
  s.reverbPreDelayMilliseconds = 100;
  const Render r = run(test::clicks(10, {0}, 1.0f), 1, 2, s);
  // Shortest path: pre-delay plus the shortest line (19.1 ms) less its modulation depth.
  for (std::uint64_t i = 1; i < 4800 + 890; ++i)
    ASSERT_EQ(r.at(i, 0), 0.0f) << i;
  EXPECT_GT(rms(r, 0, 4800 + 890, 4800), 1e-4);
}

TEST(SampleEffects, LowPassIsThreeDecibelsDownAtItsCutoffForEitherSlope) {
  for (std::uint8_t slope : {0, 1}) {
    for (double cutoff : {1000.0, 5000.0}) {
      SampleEffectSettings s;
      s.lowPassHertz = static_cast<std::uint16_t>(cutoff);
      s.lowPassSlope = slope;
      const Render r = run(test::sine(48000, rate48k, cutoff, 0.5f), 1, 1, s);
      const double db = 20 * std::log10(rms(r, 0, 24000, 19200) / (0.5 / std::sqrt(2.0)));
      // A prewarped Butterworth response: -3.01 dB at the cutoff.
      EXPECT_NEAR(db, -3.01, 0.5) << "slope " << int(slope) << " cutoff " << cutoff;
      // An octave above, the slope shows: the Butterworth response at the
      // prewarped frequency ratio.
      const Render above = run(test::sine(48000, rate48k, 2 * cutoff, 0.5f), 1, 1, s);
      const double dbAbove = 20 * std::log10(rms(above, 0, 24000, 19200) / (0.5 / std::sqrt(2.0)));
      const double ratio =
          std::tan(std::numbers::pi * 2 * cutoff / rate48k) / std::tan(std::numbers::pi * cutoff / rate48k);
      const double order = slope == 0 ? 2 : 4;
      EXPECT_NEAR(dbAbove, -10 * std::log10(1 + std::pow(ratio, 2 * order)), 0.2)
          << "slope " << int(slope) << " cutoff " << cutoff;
    }
  }
}

TEST(SampleEffects, LowPassCutoffClampsAndResonanceRaisesTheLastSection) {
  EXPECT_DOUBLE_EQ(EffectLowPass(20, 48000, 0, 0).warpedCutoff(), std::tan(std::numbers::pi * 20 / 48000));
  EXPECT_DOUBLE_EQ(EffectLowPass(19000, 8000, 0, 0).warpedCutoff(), std::tan(std::numbers::pi * 0.45));
  EffectLowPass resonant(1000, 48000, 100, 1);
  EXPECT_EQ(resonant.sections(), 2);
  EXPECT_DOUBLE_EQ(resonant.quality(0), 0.541196100146197);
  EXPECT_NEAR(resonant.quality(1), 6.0, 1e-12);

  // Q 6 at full resonance: +15.6 dB at the cutoff for 12 dB/oct.
  SampleEffectSettings s;
  s.lowPassHertz = 2000;
  s.lowPassResonancePercent = 100;
  const Render r = run(test::sine(48000, rate48k, 2000, 0.05f), 1, 1, s);
  EXPECT_NEAR(20 * std::log10(rms(r, 0, 24000, 19200) / (0.05 / std::sqrt(2.0))), 15.56, 0.3);
}

TEST(SampleEffects, HeavyDriveOfANineKilohertzSineKeepsAliasesDown) {
  // Well into saturation, each case at least 1 dB short of the linear gain:
  // full drive (+24 dB) of a -18 dBFS sine, three quarters of a -6 dBFS one.
  struct Case {
    std::uint16_t amount;
    float amplitude;
  };
  for (bool warm : {false, true}) {
    for (const Case c : {Case{100, 0.125f}, Case{75, 0.5f}}) {
      SampleEffectSettings s;
      s.drivePercent = c.amount;
      s.warmDrive = warm;
      const Render r = run(test::sine(48000, rate48k, 9000, c.amplitude), 1, 1, s);
      const double fundamental = levelDb(r, 0, 9600, 19200, 9000);
      const EffectDrive drive(c.amount, warm, rate48k);
      const double linear = 20 * std::log10(c.amplitude * drive.preGain() * drive.postGain());
      EXPECT_LT(fundamental, linear - 1.0) << "amount " << c.amount << ", warm " << warm;
      // Every odd harmonic of 9 kHz above 24 kHz folds back onto 3, 15 or 21 kHz.
      for (double alias : {3000.0, 15000.0, 21000.0})
        EXPECT_LT(levelDb(r, 0, 9600, 19200, alias) - fundamental, -60.0)
            << alias << " Hz, amount " << c.amount << ", warm " << warm;
    }
  }
}

TEST(SampleEffects, DriveAddsNoDelay) {
  // At a low level tanh is nearly linear, so the fully driven signal must be
  // the input times a gain, in phase, up to the oversampling filter's edge.
  SampleEffectSettings s;
  s.drivePercent = 100;
  const Render r = run(test::sine(9600, rate48k, 6000, 0.001f), 1, 1, s);
  const Render dry = run(test::sine(9600, rate48k, 6000, 0.001f), 1, 1, SampleEffectSettings{});
  double cross = 0, power = 0;
  for (std::uint64_t i = 2000; i < 8000; ++i) {
    cross += static_cast<double>(r.at(i)) * dry.at(i);
    power += static_cast<double>(dry.at(i)) * dry.at(i);
  }
  const double gain = cross / power;
  EXPECT_GT(gain, 1.0); // the make-up gain of a -12 dBFS sine
  double residual = 0;
  for (std::uint64_t i = 2000; i < 8000; ++i)
    residual += std::pow(r.at(i) - gain * dry.at(i), 2.0);
  EXPECT_LT(10 * std::log10(residual / (gain * gain * power)), -50.0);
}

TEST(SampleEffects, DriveTanhMatchesTheLibraryWithinAFewUnitsInTheLastPlace) {
  double worst = 0;
  for (double x = -25.0; x <= 25.0; x += 0.00037) {
    const double want = std::tanh(x);
    const double got = driveTanh(x);
    const double ulp = std::nextafter(std::fabs(want), 2.0) - std::fabs(want);
    worst = std::max(worst, std::fabs(got - want) / ulp);
  }
  EXPECT_LE(worst, 4.0);
  for (double x : {0.0, 1e-300, 1e-12, 19.0, 30.0, 1e300}) {
    EXPECT_NEAR(driveTanh(x), std::tanh(x), 4 * std::numeric_limits<double>::epsilon() * std::fabs(std::tanh(x)));
    EXPECT_EQ(driveTanh(-x), -driveTanh(x));
  }
  EXPECT_TRUE(std::signbit(driveTanh(-0.0)));
}

TEST(SampleEffects, WarmDriveKeepsAFullScaleSineAtFullScale) {
  SampleEffectSettings s;
  s.drivePercent = 100;
  s.warmDrive = true;
  const Render r = run(test::sine(48000, rate48k, 100, 1.0f), 1, 1, s);
  float peak = 0;
  for (std::uint64_t i = 4800; i < 43200; ++i)
    peak = std::max(peak, std::fabs(r.at(i)));
  EXPECT_NEAR(peak, 1.0f, 0.02f);
  EffectDrive drive(100, true, 48000);
  EXPECT_DOUBLE_EQ(drive.postGain(), 1.0 / std::atan(16.0));
}

TEST(SampleEffects, StartShiftPutsSilenceBeforeTheSound) {
  SampleEffectSettings s;
  s.shiftMilliseconds = 100;
  const std::vector<float> input = test::noise(1000, 9, 0.5f, 2);
  const Render r = run(input, 2, 2, s);
  ASSERT_EQ(r.frames(), 4800u + 1000u);
  for (std::uint64_t i = 0; i < 4800; ++i)
    ASSERT_EQ(r.at(i, 0), 0.0f);
  for (std::uint64_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(r.at(4800 + i, 0), input[2 * i]);
    ASSERT_EQ(r.at(4800 + i, 1), input[2 * i + 1]);
  }
  EXPECT_FALSE(r.result.measured);
  EXPECT_EQ(r.result.frames, 4800u);
}

TEST(SampleEffects, EchoRepeatsDarkerAndSaturated) {
  SampleEffectSettings s;
  s.echoPercent = 100;
  s.echoMilliseconds = 100;
  s.echoFeedbackPercent = 85;
  s.echoTonePercent = 0;
  const Render r = run(test::sine(4800, rate48k, 5000, 0.9f), 1, 1, s);
  // The tone filter takes the top off each repeat: 5 kHz falls from one to the next.
  const double first = rms(r, 0, 4800 + 1000, 2400);
  const double second = rms(r, 0, 9600 + 1000, 2400);
  EXPECT_GT(first, 0.0);
  EXPECT_LT(second, first);
  for (float v : r.samples)
    ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 4.0f);
}

TEST(SampleEffects, EndFadeAndFinalGainAndClamping) {
  SampleEffectSettings s;
  s.delayPercent = 100;
  s.delayMilliseconds = 10;
  s.delayFeedbackPercent = 85;
  // A steady input that keeps the delay ringing into the last frames.
  std::vector<float> input(48000, 0.5f);
  const Render r = run(input, 1, 1, s);
  EXPECT_EQ(r.at(r.frames() - 1), 0.0f);
  EXPECT_EQ(std::signbit(r.at(r.frames() - 1)), false);
  const Render louder = run(input, 1, 1, s, rate48k, 2.0f);
  EXPECT_EQ(louder.at(100), 2.0f * r.at(100));
  ASSERT_GT(r.at(10000), 1.0f);
  const Render huge = run(input, 1, 1, s, rate48k, std::numeric_limits<float>::max());
  EXPECT_EQ(huge.at(10000), std::numeric_limits<float>::max());
}

TEST(SampleEffects, SectionsAllocateAndLockNothingOnceBuilt) {
  if (!test::RealtimeWatch::available())
    GTEST_SKIP() << "allocation counting is unavailable in this build";
  EffectLowPass lowPass(3000, 48000, 40, 1);
  EffectDrive standard(60, false, 48000);
  EffectDrive warm(60, true, 48000);
  EffectReverb reverb(48000, effectToneCoefficient(50, 48000), 1.5);
  const std::vector<float> noise = test::noise(EffectDrive::maxBlock, 4, 0.5f);
  double in[EffectDrive::maxBlock], out[EffectDrive::maxBlock], right[EffectDrive::maxBlock];
  for (std::size_t k = 0; k < EffectDrive::maxBlock; ++k)
    in[k] = noise[k];
  test::RealtimeRegion region("the effect sections");
  for (int block = 0; block < 8; ++block) {
    for (double& v : in)
      v = lowPass.process(v);
    standard.process(in, out, EffectDrive::maxBlock);
    warm.process(in, out, EffectDrive::maxBlock - 3);
    reverb.process(in, in, out, right, EffectDrive::maxBlock);
  }
}

TEST(SampleEffects, RefusalsAndCancellation) {
  SampleEffectSettings s;
  s.reverbPercent = 10;
  std::vector<float> buffer(1000, 0.1f);
  EXPECT_TRUE(
      test::throwsExactly<std::invalid_argument>([&] { applySampleEffects(buffer, 100, 1, 1, 7999, s, 1.0f, nullptr); },
                                                 "Sample effects require a sample rate between 8000 and 192000 Hz."));
  EXPECT_TRUE(test::throwsExactly<std::invalid_argument>(
      [&] { applySampleEffects(buffer, 1001, 1, 1, 48000, s, 1.0f, nullptr); },
      "Sample effects buffer has no room for its input and start shift."));
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(test::throwsExactly<std::runtime_error>(
      [&] { applySampleEffects(buffer, 100, 1, 1, 48000, s, 1.0f, &cancel); }, "Sample preparation cancelled."));
}

} // namespace
} // namespace sorvane::engine
