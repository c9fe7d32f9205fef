#include "analysis/key/IndependentSourcePitches.h"

#include "tests/analysis/key/KeySignals.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace sorvane::engine::key_detail {
namespace {

// Harmonic notes (all partials at 1/n) with a shared decay, 4 s at 44.1 kHz.
DecodedAudio notes(std::initializer_list<double> midis, double decaySeconds) {
  const double rate = 44100;
  std::vector<float> mono(static_cast<std::size_t>(4 * rate), 0.0f);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double level = decaySeconds > 0.0 ? std::exp(-t / decaySeconds) : 1.0;
    double v = 0.0;
    for (const double midi : midis)
      for (int n = 1; n <= 10; ++n)
        v += std::sin(2.0 * std::numbers::pi * test::frequencyOfMidi(midi) * n * t) / n;
    mono[i] = static_cast<float>(0.1 * std::min(1.0, t / 0.01) * level * v);
  }
  return DecodedAudio(44100, 1, std::move(mono));
}

IndependentSourceResult check(const DecodedAudio& audio) {
  return checkIndependentSourcePitches(audio, {{0, audio.frameCount()}}, nullptr, {1, 0});
}

TEST(IndependentSourcePitchesTest, OneFadingNoteIsASingleSource) {
  const auto result = check(notes({57}, 1.5));
  ASSERT_TRUE(result.completed);
  EXPECT_TRUE(result.check.singleSource);
  EXPECT_NEAR(result.check.fundamentalHz, 220.0, 0.5);
  EXPECT_GE(result.check.trackingRun, 6u);
  EXPECT_TRUE(result.check.decaying);
}

TEST(IndependentSourcePitchesTest, OtherMaterialIsNoSingleSource) {
  // A steady tone: its partial levels never vary, so none tracks the tone.
  const auto steady = check(notes({57}, 0.0));
  EXPECT_TRUE(steady.completed);
  EXPECT_FALSE(steady.check.singleSource);
  EXPECT_EQ(steady.check.trackingRun, 0u);
  // A major third: the upper note's partials lie outside the lower series.
  EXPECT_FALSE(check(notes({57, 61}, 1.5)).check.singleSource);
  // Noise: energy that no series explains.
  const DecodedAudio noise(44100, 1, test::noise(44100 * 2, 5, 0.3f));
  const auto noisy = check(noise);
  EXPECT_TRUE(noisy.completed);
  EXPECT_FALSE(noisy.check.singleSource);
  // Too short for one analysis frame.
  const DecodedAudio brief(44100, 1, std::vector<float>(4000, 0.2f));
  EXPECT_FALSE(check(brief).check.singleSource);
}

TEST(IndependentSourcePitchesTest, CancellationIsNotCompleted) {
  std::atomic<bool> cancel{true};
  const auto audio = notes({57}, 1.5);
  EXPECT_FALSE(checkIndependentSourcePitches(audio, {{0, audio.frameCount()}}, &cancel, {1, 0}).completed);
}

} // namespace
} // namespace sorvane::engine::key_detail
