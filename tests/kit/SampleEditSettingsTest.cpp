/*
 * Checks the settings of a sample edit: their defaults, the range rules and the order in which
 * they are reported, the rendered length, the checks against a source, and what survives when the
 * sample is replaced. Fields can be assigned directly without any check, so tests build a value
 * first and then pass it through construct, validateForSource or forReplacement to have it
 * checked. Lengths go from trim range to rendered frames by way of the time factor, and fades are
 * then measured against that result.
 */
#include "kit/SampleEditSettings.h"
#include "kit/SampleSource.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/KitBuilders.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace sorvane::domain {
namespace {

using test::testSource;
using test::throwsExactly;

// The validating constructor fed from a whole value.
SampleEditSettings construct(const SampleEditSettings& e) {
  // The engine goes in as its raw number, so the constructor itself has to refuse a value such as
  // 2 that names no engine.
  return SampleEditSettings(e.trimStart, e.trimEnd, e.fadeIn, e.fadeOut, e.gain, e.reverse, e.pitchCents, e.normalized,
                            e.effects, e.timePermille, e.equalizer, static_cast<std::uint8_t>(e.engine));
}

TEST(SampleEditSettings, DefaultsAreTheTablesDefaults) {
  const SampleEditSettings edit;
  EXPECT_EQ(edit.trimStart, 0u);
  EXPECT_FALSE(edit.trimEnd);
  EXPECT_EQ(edit.timePermille, 1000);
  EXPECT_EQ(edit.engine, StretchEngine::Orlith);
  EXPECT_EQ(edit.effects.delayMilliseconds, 250);
  EXPECT_EQ(edit.effects.echoMilliseconds, 375);
  EXPECT_EQ(edit.effects.delayFeedbackPercent, 35);
  EXPECT_EQ(edit.effects.echoFeedbackPercent, 45);
  EXPECT_EQ(edit.effects.lowPassHertz, 20000);
  EXPECT_EQ(edit.effects.reverbDecayMilliseconds, 1500);
  EXPECT_EQ(edit.effects.echoFeel, 1);
  EXPECT_EQ(edit.effects.delayDivision, 3);
  for (const SampleEqualizerBand& band : edit.equalizer.bands) {
    EXPECT_EQ(band.frequency, 1000u);
    EXPECT_EQ(band.q, 1000);
    EXPECT_EQ(band.slope, 24);
    EXPECT_EQ(band.range, -6000);
    EXPECT_EQ(band.threshold, -24000);
    EXPECT_EQ(band.attack, 10);
    EXPECT_EQ(band.release, 150);
    EXPECT_FALSE(band.enabled);
  }
  // The defaults must satisfy the constructor's own rules, including those for bands that are not
  // enabled, and must come out unchanged.
  EXPECT_NO_THROW(construct(edit));
  EXPECT_EQ(construct(edit), edit);
}

// Rules are checked in a fixed order and the first broken one is reported. Rows with two faults
// pin that order: engine and trim come before gain, effects before the equalizer, and equalizer
// output gain before its bands.
TEST(SampleEditSettings, ConstructionNamesTheFirstBrokenRule) {
  struct Case {
    const char* message;
    std::function<void(SampleEditSettings&)> change;
  };
  // Several values lie one step past a limit: a time of 66 is 6.6 percent, under the 6.7 minimum.
  // The trim end is exclusive, so a range from 5 to 5 holds no frames.
  const Case cases[] = {
      {"Unsupported pitch/time engine",
       [](auto& e) {
         e.engine = static_cast<StretchEngine>(2);
         e.gain = 1 << 30;
       }},
      {"Sample edit trim range must contain at least one frame",
       [](auto& e) {
         e.trimStart = 5;
         e.trimEnd = 5;
         e.gain = 1 << 30;
       }},
      {"Sample edit gain must be in [-96000, 24000] milli-decibels", [](auto& e) { e.gain = 24001; }},
      {"Sample edit gain must be in [-96000, 24000] milli-decibels", [](auto& e) { e.gain = -96001; }},
      {"Sample edit pitch must be in [-2499, 2499] cents", [](auto& e) { e.pitchCents = 2500; }},
      {"Stored sample Time must be between 6.7 and 1500 percent", [](auto& e) { e.timePermille = 66; }},
      {"Stored sample Time must be between 6.7 and 1500 percent", [](auto& e) { e.timePermille = 15001; }},
      {"Sample effects contain a value outside the supported range", [](auto& e) { e.effects.outputGain = 12001; }},
      {"Sample effects contain a value outside the supported range", [](auto& e) { e.effects.delayMilliseconds = 0; }},
      {"Sample effects contain a value outside the supported range", [](auto& e) { e.effects.lowPassSlope = 2; }},
      {"Sample effects contain a value outside the supported range",
       [](auto& e) {
         e.effects.echoFeel = 3;
         e.equalizer.outputGain = 99999;
       }},
      {"Sample equalizer output gain must be in [-24000, 24000] milli-decibels",
       [](auto& e) {
         e.equalizer.outputGain = 24001;
         e.equalizer.bands[0].slope = 30;
       }},
      {"Sample equalizer band contains a value outside the supported range",
       [](auto& e) { e.equalizer.bands[23].slope = 30; }},
      {"Sample equalizer band contains a value outside the supported range",
       [](auto& e) { e.equalizer.bands[4].frequency = 9; }}, // not enabled, still checked
      {"Sample equalizer band contains a value outside the supported range",
       [](auto& e) { e.equalizer.bands[0].shape = 8; }},
      {"Sample equalizer band contains a value outside the supported range",
       [](auto& e) { e.equalizer.bands[0].threshold = 1; }},
  };
  for (const Case& c : cases) {
    // Starting again from the defaults keeps one row's fault from leaking into the next.
    SampleEditSettings edit;
    c.change(edit);
    EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { construct(edit); }, c.message)) << c.message;
  }
}

TEST(SampleEditSettings, RangeLimitsThemselvesPass) {
  SampleEditSettings edit;
  edit.gain = -96000;
  edit.pitchCents = -2499;
  edit.timePermille = 67;
  edit.engine = StretchEngine::Signalsmith;
  edit.effects.outputGain = 12000;
  edit.effects.delayFeedbackPercent = 85;
  edit.equalizer.outputGain = 24000;
  edit.equalizer.bands[0].slope = 6;
  edit.equalizer.bands[1].slope = 96;
  edit.equalizer.bands[2].frequency = 30000;
  edit.equalizer.bands[3].shape = 7;
  edit.equalizer.bands[3].channel = 4;
  // From 4 to the exclusive end 5 is one frame, the shortest trim range allowed.
  edit.trimStart = 4;
  edit.trimEnd = 5;
  EXPECT_NO_THROW(construct(edit));
  // The two parts can also be validated on their own; an exception here would fail the test.
  edit.effects.validate();
  edit.equalizer.validate();
}

// The result is (frames * permille + 500) / 1000 in whole numbers, raised to 1 if it comes to 0.
// For 1001 frames at 1499 that is (1500499 + 500) / 1000 = 1500.
TEST(StretchedFrameCount, RoundsHalfUpAndNeverGivesZero) {
  EXPECT_EQ(stretchedFrameCount(1, 67), 1u); // rounds to 0, becomes 1
  EXPECT_EQ(stretchedFrameCount(1000, 15000), 15000u);
  EXPECT_EQ(stretchedFrameCount(1, 1500), 2u); // (1500 + 500) / 1000
  EXPECT_EQ(stretchedFrameCount(1, 1000), 1u);
  EXPECT_EQ(stretchedFrameCount(3, 500), 2u);        // 1.5 rounds up
  EXPECT_EQ(stretchedFrameCount(1001, 1499), 1500u); // 1500.499
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The product max * 1000 doesn't fit in 64 bits although the result does, so a plain 64-bit
  // multiplication would give a wrong answer here.
  EXPECT_EQ(stretchedFrameCount(max, 1000), max);
  // One permille of growth is enough to push a count this close to the maximum out of range, which
  // must throw and not wrap round.
  EXPECT_TRUE(throwsExactly<std::length_error>([] { stretchedFrameCount(max / 1000 * 1000, 1001); },
                                               "Sample Time duration exceeds the supported frame range"));
  EXPECT_TRUE(throwsExactly<std::length_error>([] { stretchedFrameCount(max, 1001); },
                                               "Sample Time duration exceeds the supported frame range"));
}

TEST(SampleEditSettings, ValidateForSourceChecksTrimThenFades) {
  SampleEditSettings edit;
  const char* outside = "Sample edit trim range is outside the verified source";
  const char* fades = "Each sample edit fade must reach unity within the rendered range";

  // The trim end may equal the source length because it is exclusive; a source one frame shorter
  // is refused. An empty source has its own message, given before the trim range is looked at.
  edit.trimEnd = 100;
  EXPECT_NO_THROW(edit.validateForSource(100));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { edit.validateForSource(99); }, outside));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { edit.validateForSource(0); },
                                                   "Sample edits require a source containing at least one frame"));

  // Without a stored end the range runs to the end of the source, so starting at frame 100 of 100
  // leaves nothing.
  edit.trimEnd.reset();
  edit.trimStart = 100;
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { edit.validateForSource(100); }, outside));

  // One frame rendered: both fades must be 0.
  edit.trimStart = 10;
  edit.trimEnd = 11;
  EXPECT_EQ(edit.renderedFrameCount(50), 1u);
  edit.fadeIn = 1;
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { edit.validateForSource(50); }, fades));

  // Fades are measured on the rendered length and may overlap.
  edit.trimStart = 0;
  edit.trimEnd = 100;
  // A fade must be shorter than the rendered length: of 200 frames, 199 passes and 200 fails.
  // Against the 100 trimmed source frames, 199 would already be too long.
  edit.timePermille = 2000; // 200 rendered frames
  edit.fadeIn = 199;
  edit.fadeOut = 199;
  EXPECT_NO_THROW(edit.validateForSource(100));
  edit.fadeOut = 200;
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { edit.validateForSource(100); }, fades));
}

TEST(SampleEditSettings, EffectiveTrimEndAndRenderedLength) {
  SampleEditSettings edit;
  EXPECT_EQ(edit.effectiveTrimEnd(480), 480u);
  EXPECT_EQ(edit.renderedFrameCount(480), 480u);
  // The trim leaves 280 - 80 = 200 source frames, and a time of 500 permille halves them to 100.
  edit.trimStart = 80;
  edit.trimEnd = 280;
  edit.timePermille = 500;
  EXPECT_EQ(edit.effectiveTrimEnd(480), 280u);
  EXPECT_EQ(edit.renderedFrameCount(480), 100u);
  // A stored end beyond the source throws; it is not shortened to fit.
  EXPECT_THROW(edit.effectiveTrimEnd(200), std::invalid_argument);
}

// Keeping the edit carries over all settings except normalized, and the result must be valid for
// the new source. Resetting returns plain defaults, engine included.
TEST(SampleEditSettings, ForReplacementKeepsOrResetsAndChecksTheNewSource) {
  SampleEditSettings current;
  current.trimStart = 100;
  current.trimEnd = 1000;
  current.fadeIn = 10;
  current.gain = -3000;
  current.normalized = true;
  current.engine = StretchEngine::Signalsmith;
  current.effects.reverbPercent = 40;
  current.equalizer.bands[5].enabled = true;
  current.equalizer.bands[5].gain = 6000;

  const SampleSource longer = testSource(1, 48000);
  const SampleEditSettings kept =
      SampleEditSettings::forReplacement(current, longer, SampleReplacementEditPolicy::keepEdit);
  SampleEditSettings expected = current;
  // The normalized flag is cleared while the gain of -3000 stays as it was.
  expected.normalized = false;
  EXPECT_EQ(kept, expected);

  const SampleEditSettings reset =
      SampleEditSettings::forReplacement(current, longer, SampleReplacementEditPolicy::resetEdit);
  EXPECT_EQ(reset, SampleEditSettings{});
  EXPECT_EQ(reset.engine, StretchEngine::Orlith);

  // With 999 frames the source is one short of the stored trim end of 1000. Keeping therefore
  // fails, while resetting succeeds because the old trim is dropped.
  const SampleSource shorter = testSource(2, 999);
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] { SampleEditSettings::forReplacement(current, shorter, SampleReplacementEditPolicy::keepEdit); },
      "Sample edit trim range is outside the verified source"));
  EXPECT_NO_THROW(SampleEditSettings::forReplacement(current, shorter, SampleReplacementEditPolicy::resetEdit));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] { SampleEditSettings::forReplacement(current, longer, static_cast<SampleReplacementEditPolicy>(2)); },
      "Sample replacement has an unsupported edit policy"));

  // Keeping also applies the range rules again, so a bad gain assigned directly is caught although
  // the trim fits the source.
  SampleEditSettings outOfRange = current;
  outOfRange.gain = 30000;
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] { SampleEditSettings::forReplacement(outOfRange, longer, SampleReplacementEditPolicy::keepEdit); },
      "Sample edit gain must be in [-96000, 24000] milli-decibels"));
}

// Each change touches a single field of a fresh copy, so a field left out of the comparison makes
// its row fail. A trim end of 0 must differ from having no trim end at all.
TEST(SampleEditSettings, EqualityTouchesEveryPart) {
  const SampleEditSettings base;
  const std::function<void(SampleEditSettings&)> changes[] = {
      [](auto& e) { e.trimEnd = 0; },
      [](auto& e) { e.normalized = true; },
      [](auto& e) { e.effects.delayPingPong = true; },
      [](auto& e) { e.equalizer.bands[23].release = 151; },
      [](auto& e) { e.equalizer.autoGain = true; },
      [](auto& e) { e.equalizer.bypass = true; },
      [](auto& e) { e.engine = StretchEngine::Signalsmith; },
  };
  for (const auto& change : changes) {
    SampleEditSettings other = base;
    change(other);
    EXPECT_FALSE(other == base);
  }
}

} // namespace
} // namespace sorvane::domain
