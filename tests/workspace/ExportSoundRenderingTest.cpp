/*
 * Checks the last stage of a WAV export, which applies a pad's envelope, balance and the master
 * level to decoded audio, and the choice of edit settings that precedes it. The two flags passed
 * to renderExportPadSettings switch the envelope and the balance on, in that order. The final
 * arguments are the master level, a byte budget, an optional cancel flag and a start shift in
 * frames. Inputs are constant signals, so an output sample shows the applied gain directly.
 */
#include "workspace/ExportSoundRendering.h"
#include "workspace/PreparedIntegerWavExport.h"

#include "kit/PadPlaybackSettingsFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace sorvane {
namespace {

using domain::makePadPlaybackSettings;
using domain::PadPlaybackSettings;
using engine::DecodedAudio;

// Attack and decay are in milliseconds. Sustain 100 holds full level and 0 ends in silence; a
// negative balance leans left, a positive one right.
PadPlaybackSettings pad(std::int32_t balance, std::uint64_t attack, std::uint64_t decay, std::uint32_t sustain) {
  return makePadPlaybackSettings(16, 0, 0, 5, balance, attack, decay, sustain);
}

DecodedAudio ones(std::uint32_t rate, std::uint16_t channels, std::uint64_t frames, float value = 1.0f) {
  return DecodedAudio(rate, channels, std::vector<float>(frames * channels, value));
}

constexpr std::uint64_t budget = 1ULL << 30;

TEST(ExportSoundRendering, NothingToDoHandsBackTheSameAudio) {
  const auto source = ones(48000, 2, 1000, 0.5f);
  const auto out = renderExportPadSettings(source, pad(0, 0, 500, 100), true, true, 1.0f, budget, nullptr, 0);
  // Equal data pointers show that the samples are shared, not copied. The 500 ms decay changes
  // nothing because sustain 100 leaves it nowhere to fall.
  EXPECT_EQ(out.samples().data(), source.samples().data());
  // Excluded settings do nothing either.
  const auto excluded = renderExportPadSettings(source, pad(100, 20, 500, 0), false, false, 1.0f, budget, nullptr, 5);
  // With the envelope excluded, the start shift of 5 frames is ignored too.
  EXPECT_EQ(excluded.samples().data(), source.samples().data());
}

TEST(ExportSoundRendering, AttackRisesAlongTheCurveToFullAtItsLastFrame) {
  const auto source = ones(48000, 1, 200);
  const auto out = renderExportPadSettings(source, pad(0, 1, 0, 100), true, false, 1.0f, budget, nullptr, 0);
  ASSERT_EQ(out.frameCount(), 200u);
  EXPECT_EQ(out.sampleAt(0, 0), 0.0f);
  // 1 ms at 48 kHz is 48 frames, numbered 0 to 47, so dividing by 47 puts full level exactly on
  // the last one. The curve rises fast at first: halfway, at f = 0.5, it gives 1.5 x 0.5 = 0.75.
  for (std::uint64_t i = 1; i < 47; ++i) {
    const double f = static_cast<double>(i) / 47.0;
    ASSERT_FLOAT_EQ(out.sampleAt(i, 0), static_cast<float>((2 - f) * f)) << i;
    ASSERT_LT(out.sampleAt(i, 0), 1.0f);
  }
  EXPECT_EQ(out.sampleAt(47, 0), 1.0f);
  EXPECT_EQ(out.sampleAt(199, 0), 1.0f);
}

TEST(ExportSoundRendering, DecayToZeroSustainFadesToSilenceAndStays) {
  const auto source = ones(1000, 1, 300);
  // Decay 100 ms at 1 kHz: 100 frames after an attack of 10.
  const auto out = renderExportPadSettings(source, pad(0, 10, 100, 0), true, false, 1.0f, budget, nullptr, 0);
  EXPECT_EQ(out.sampleAt(10, 0), 1.0f);
  // Decay starts at frame 10, so frame 60 is 50 steps in: (49 / 99) squared, about 0.245. Step 99,
  // at frame 109, is the first silent one.
  EXPECT_FLOAT_EQ(out.sampleAt(60, 0), static_cast<float>(std::pow(1.0 - 50.0 / 99.0, 2)));
  for (std::uint64_t i = 11; i < 109; ++i)
    ASSERT_LT(out.sampleAt(i, 0), out.sampleAt(i - 1, 0)) << i;
  for (std::uint64_t i = 109; i < 300; ++i)
    ASSERT_EQ(out.sampleAt(i, 0), 0.0f) << i;
}

TEST(ExportSoundRendering, BalanceMakesStereoAndScalesOneSide) {
  const auto mono = ones(44100, 1, 10, 0.8f);
  const auto right = renderExportPadSettings(mono, pad(100, 0, 0, 100), false, true, 1.0f, budget, nullptr, 0);
  ASSERT_EQ(right.channelCount(), 2);
  EXPECT_EQ(right.sampleAt(3, 0), 0.0f);
  EXPECT_EQ(right.sampleAt(3, 1), 0.8f);
  const auto stereo = ones(44100, 2, 10, 0.8f);
  const auto left = renderExportPadSettings(stereo, pad(-50, 0, 0, 100), false, true, 1.0f, budget, nullptr, 0);
  EXPECT_EQ(left.sampleAt(3, 0), 0.8f);
  // Balance -50 halves the right side, 0.8 to 0.4, and leaves the left untouched.
  EXPECT_FLOAT_EQ(left.sampleAt(3, 1), 0.4f);
  // An excluded balance does not widen mono, and three channels are refused even with a centred
  // balance.
  EXPECT_EQ(exportOutputChannels(1, pad(-50, 0, 0, 100), false), 1);
  EXPECT_THROW(exportOutputChannels(3, pad(0, 0, 0, 100), true), std::invalid_argument);
}

TEST(ExportSoundRendering, MasterZeroGivesPositiveZerosAndOutOfRangeIsRefused) {
  const auto source = ones(44100, 1, 10, -0.5f);
  const auto out = renderExportPadSettings(source, pad(0, 0, 0, 100), false, false, 0.0f, budget, nullptr, 0);
  // -0.5 x 0 gives -0.0, which compares equal to 0.0, so only the sign bit can tell them apart.
  for (const float s : out.samples())
    ASSERT_FALSE(std::signbit(s));
  // The level must lie within 0 to 1. NAN fails every ordered comparison, so a check for "below 0
  // or above 1" alone would let it through.
  for (const float level : {1.000001f, -0.1f, NAN})
    EXPECT_THROW(renderExportPadSettings(source, pad(0, 0, 0, 100), false, false, level, budget, nullptr, 0),
                 std::invalid_argument);
}

TEST(ExportSoundRendering, StartShiftSilencesTheFramesBeforeTheEnvelope) {
  domain::SampleEditSettings edit;
  edit.effects.shiftMilliseconds = 10;
  EXPECT_EQ(startShiftFrames(44100, edit), 441u);
  // The shift stretches along with the sound's length.
  edit.timePermille = 1500;
  EXPECT_EQ(startShiftFrames(44100, edit), 662u); // 441 x 1.5 = 661.5, rounded up
  const auto source = ones(44100, 1, 1000);
  const auto out = renderExportPadSettings(source, pad(0, 0, 0, 100), true, false, 1.0f, budget, nullptr, 441);
  EXPECT_EQ(out.sampleAt(440, 0), 0.0f);
  EXPECT_EQ(out.sampleAt(441, 0), 1.0f);
}

TEST(ExportSoundRendering, BudgetsAndCancellation) {
  const auto source = ones(44100, 1, 1000);
  // 1000 mono float frames take 4000 bytes, so 3999 is refused even though these settings change
  // nothing.
  EXPECT_THROW(renderExportPadSettings(source, pad(0, 0, 0, 100), false, false, 1.0f, 3999, nullptr, 0),
               std::length_error);
  // Input fits but the stereo output does not fit beside it.
  try {
    // The input's 4000 bytes and the stereo output's 8000 count together. 11999 is one byte short,
    // and exactly 12000 passes below.
    renderExportPadSettings(source, pad(20, 0, 0, 100), false, true, 1.0f, 4000 + 7999, nullptr, 0);
    FAIL();
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "Rendering pad settings exceeds the WAV export PCM budget.");
  }
  EXPECT_NO_THROW(renderExportPadSettings(source, pad(20, 0, 0, 100), false, true, 1.0f, 12000, nullptr, 0));
  std::atomic<bool> cancel{true};
  // The level of 0.5 gives the renderer work to do, so the flag set beforehand is what stops it.
  EXPECT_THROW(renderExportPadSettings(source, pad(0, 0, 0, 100), false, false, 0.5f, budget, &cancel, 0),
               std::runtime_error);
}

} // namespace
} // namespace sorvane

namespace sorvane {
namespace {

TEST(ExportEditSettings, ExcludedEditsAndEffectsTakeTheirDefaults) {
  IntegerWavExportSound sound;
  sound.edit.gain = -6000;
  sound.edit.reverse = true;
  sound.edit.timePermille = 1500;
  sound.edit.effects.shiftMilliseconds = 20;
  WavExportOptions options;
  // Fresh options include both edits and effects, so the settings come through whole.
  const auto all = exportEditSettings(sound, options);
  EXPECT_EQ(all, sound.edit);
  options.includeEdits = false;
  const auto effectsOnly = exportEditSettings(sound, options);
  EXPECT_EQ(effectsOnly.gain, 0);
  EXPECT_FALSE(effectsOnly.reverse);
  // 1000 permille is the unchanged length.
  EXPECT_EQ(effectsOnly.timePermille, 1000);
  EXPECT_EQ(effectsOnly.effects.shiftMilliseconds, 20u);
  options.includeEdits = true;
  options.includeEffects = false;
  const auto editsOnly = exportEditSettings(sound, options);
  EXPECT_EQ(editsOnly.gain, -6000);
  EXPECT_EQ(editsOnly.effects, domain::SampleEditSettings{}.effects);
  // The default effects carry no shift, so the 1500 permille stretch has nothing to scale.
  EXPECT_EQ(startShiftFrames(48000, editsOnly), 0u);
}

} // namespace
} // namespace sorvane
