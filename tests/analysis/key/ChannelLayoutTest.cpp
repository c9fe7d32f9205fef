/*
 * Checks how stereo material is reduced to the channels worth analysing, when transient pitch
 * evidence counts as support, and how audio is brought to 44.1 kHz before key analysis. The
 * signals are synthetic sines, constants and silence, so the expected layouts and frame counts can
 * be worked out by hand. Cancellation is tested with a flag that is set before the call, which
 * makes the outcome independent of timing.
 */
#include "analysis/key/ChannelLayout.h"
#include "analysis/key/KeyAnalysisInput.h"

#include "tests/analysis/key/KeySignals.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

namespace sorvane::engine::key_detail {
namespace {

std::vector<float> scaled(std::vector<float> x, float gain, float offset = 0.0f) {
  for (auto& v : x)
    v = v * gain + offset;
  return x;
}

// A layout is the number of channels to analyse followed by the index of the first one: {1, 1} is
// the right channel alone and {2, 0} is both.
TEST(ChannelLayoutTest, ChoosesTheChannelsToAnalyse) {
  const std::size_t frames = 20000;
  const auto left = test::sine(frames, 44100, 440);
  const auto other = test::sine(frames, 44100, 523);
  const std::vector<float> silent(frames, 0.0f);
  struct Case {
    const char* what;
    std::vector<float> samples;
    ChannelLayout layout;
  };
  // A gain of 0.00316 is 10^(-50/20), so that right channel is present but too quiet to count.
  // With both channels silent the choice falls back to the first.
  const Case cases[] = {
      {"identical", test::stereoOf(left, left), {1, 0}},
      {"inverted", test::stereoOf(left, scaled(left, -1.0f)), {1, 0}},
      {"right silent", test::stereoOf(left, silent), {1, 0}},
      {"left silent", test::stereoOf(silent, left), {1, 1}},
      {"right at -50 dB", test::stereoOf(left, scaled(other, 0.00316f)), {1, 0}},
      {"independent", test::stereoOf(left, other), {2, 0}},
      {"both silent", test::stereoOf(silent, silent), {1, 0}},
  };
  for (const auto& c : cases) {
    const DecodedAudio audio(44100, 2, c.samples);
    const auto result = assessChannelLayout(audio, {{0, frames}}, nullptr);
    EXPECT_TRUE(result.completed) << c.what;
    EXPECT_EQ(result.layout, c.layout) << c.what;
  }
  const DecodedAudio mono(44100, 1, left);
  EXPECT_EQ(assessChannelLayout(mono, {{0, frames}}, nullptr).layout, (ChannelLayout{1, 0}));
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(assessChannelLayout(mono, {{0, frames}}, &cancel).completed);
}

// Chroma indices are semitones, so 0 and 7 form a bare fifth, which is not enough however strong
// it is.
TEST(ChannelLayoutTest, TransientPitchSupportNeedsAThirdOrSustainedVariety) {
  KeyPassEvidence evidence;
  EXPECT_FALSE(hasTransientPitchSupport(evidence, 0));
  evidence.supportedChroma[0] = 1.0;
  evidence.supportedChroma[7] = 1.0;
  EXPECT_FALSE(hasTransientPitchSupport(evidence, 0));
  // Each sustained value is 5 % of the supported sum of 2.0, yet they still cover only the same
  // two pitch classes. Adding a third class below tips the result.
  evidence.sustainedChroma = {0.1, 0, 0, 0, 0, 0, 0, 0.1, 0, 0, 0, 0};
  EXPECT_FALSE(hasTransientPitchSupport(evidence, 0));
  evidence.sustainedChroma[2] = 0.06; // 3 % of the supported sum
  EXPECT_TRUE(hasTransientPitchSupport(evidence, 0));
  // Clearing the sustained part leaves the minor third at index 3 as the only thing that can give
  // support.
  evidence.sustainedChroma = {};
  evidence.supportedChroma[3] = 0.07;
  EXPECT_TRUE(hasTransientPitchSupport(evidence, 0));
}

TEST(KeyAnalysisInputTest, ConvertsHighRateRangesTo44100) {
  const std::size_t frames = 20 * 96000;
  const auto left = test::sine(frames, 96000, 440, 0.3f);
  const auto right = test::sine(frames, 96000, 660, 0.3f);
  const DecodedAudio audio(96000, 2, test::stereoOf(left, right));
  const KeyAnalysisInput input(audio, {}, nullptr);
  ASSERT_NE(input.converted(), nullptr);
  // 20 s at 96 kHz is 1,920,000 frames, and 1,920,000 * 44100 / 96000 = 882,000. The window range
  // checked below stays in source frames.
  EXPECT_EQ(input.converted()->frameCount(), 882000u);
  EXPECT_EQ(input.converted()->channelCount(), 2);
  EXPECT_EQ(input.converted()->sampleRate(), 44100u);
  EXPECT_EQ(input.windows().rangeFrames, frames);
  const auto* out = input.converted()->samples().data();
  EXPECT_NE(out[2 * 441000], out[2 * 441000 + 1]); // both channels as they are
}

TEST(KeyAnalysisInputTest, AnInvertedCopyBecomesTheFirstChannelTwice) {
  const std::size_t frames = 48000;
  const auto left = test::sine(frames, 48000, 440, 0.3f);
  const DecodedAudio audio(48000, 2, test::stereoOf(left, scaled(left, -1.0f)));
  const KeyAnalysisInput input(audio, {}, nullptr);
  ASSERT_NE(input.converted(), nullptr);
  const auto samples = input.converted()->samples();
  // The output keeps two interleaved channels, so each step of two compares the left and right
  // sample of one frame.
  for (std::size_t i = 0; i < samples.size(); i += 2)
    ASSERT_EQ(samples[i], samples[i + 1]);
}

TEST(KeyAnalysisInputTest, OtherRangesAndCancellationGiveNoConversion) {
  const DecodedAudio native(44100, 1, std::vector<float>(44100, 0.1f));
  const KeyAnalysisInput plain(native, {}, nullptr);
  EXPECT_EQ(plain.converted(), nullptr);
  EXPECT_FALSE(plain.holdsReservation());
  // One frame more than 36 s at 48 kHz, which is already too long to be converted.
  const DecodedAudio longer(48000, 1, std::vector<float>(36 * 48000 + 1, 0.0f));
  EXPECT_EQ(KeyAnalysisInput(longer, {}, nullptr).converted(), nullptr);
  std::atomic<bool> cancel{true};
  const DecodedAudio high(48000, 1, std::vector<float>(48000, 0.1f));
  const KeyAnalysisInput cancelled(high, {}, &cancel);
  EXPECT_EQ(cancelled.converted(), nullptr);
  // Cancelling drops the conversion but not the window list, so callers can still read the
  // windows.
  EXPECT_EQ(cancelled.windows().windows.size(), 1u);
}

} // namespace
} // namespace sorvane::engine::key_detail
