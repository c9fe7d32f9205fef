/*
 * Exercises mergeSampleEdit, which carries an edit made on one pad over to a target with its own
 * settings. A field moves across when base and edit differ in it, or when the control passed as an
 * int names it; otherwise the target's value stays. Carried positions may first be converted from
 * one sample rate to another, and the result is then fitted to the target's length. The tests
 * build base, edit and target from default settings and change a few fields, so an expected value
 * shows which of the three it came from.
 */
#include "workspace/SampleEditMerge.h"

#include <gtest/gtest.h>

#include <limits>

namespace sorvane::workspace_state {
namespace {

using domain::SampleEditSettings;

// Fields other than the trim keep their defaults, so a difference between two results of this
// helper can lie in the trim alone. An empty end means that no end is set, which differs from an
// end of zero.
SampleEditSettings withTrim(std::uint64_t start, std::optional<std::uint64_t> end) {
  SampleEditSettings s;
  s.trimStart = start;
  s.trimEnd = end;
  return s;
}

TEST(SampleEditMergeTest, OnlyChangedFieldsAreCarriedAndTheTargetKeepsTheRest) {
  SampleEditSettings base;
  SampleEditSettings edit = base;
  edit.pitchCents = 300;
  edit.effects.reverbPercent = 40;
  // Edit and target change different fields of the same band. The gain must arrive and the
  // target's 250 must survive, so bands have to be merged field by field and not copied whole.
  edit.equalizer.bands[7].gain = 3000;
  SampleEditSettings target;
  target.gain = -6000;
  target.reverse = true;
  target.effects.delayPercent = 20;
  target.equalizer.bands[7].frequency = 250;

  const auto merged = mergeSampleEdit(base, edit, target, 48000, std::nullopt, std::nullopt);
  EXPECT_EQ(merged.pitchCents, 300);
  EXPECT_EQ(merged.effects.reverbPercent, 40);
  EXPECT_EQ(merged.equalizer.bands[7].gain, 3000);
  EXPECT_EQ(merged.equalizer.bands[7].frequency, 250u);
  EXPECT_EQ(merged.gain, -6000);
  EXPECT_TRUE(merged.reverse);
  EXPECT_EQ(merged.effects.delayPercent, 20);
}

TEST(SampleEditMergeTest, GainCarriedOrForcedClearsTheNormalisationMarker) {
  SampleEditSettings target;
  target.gain = 4000;
  target.normalized = true;

  SampleEditSettings base;
  SampleEditSettings edit = base;
  edit.gain = -3000;
  // Base and edit differ in gain, so -3000 replaces the target's 4000. The marker described the
  // old gain and cannot stay true beside the new one.
  auto merged = mergeSampleEdit(base, edit, target, 1000, std::nullopt, std::nullopt);
  EXPECT_EQ(merged.gain, -3000);
  EXPECT_FALSE(merged.normalized);

  // Control 4 forces the gain even when base and edit agree.
  merged = mergeSampleEdit(base, base, target, 1000, static_cast<int>(EditControl::gain), std::nullopt);
  // The forced value is the edit's own gain, here the default 0, and it replaces 4000 although
  // nothing was changed between base and edit.
  EXPECT_EQ(merged.gain, 0);
  EXPECT_FALSE(merged.normalized);

  // Another control leaves the target's normalised gain alone.
  merged = mergeSampleEdit(base, base, target, 1000, static_cast<int>(EditControl::time), std::nullopt);
  EXPECT_EQ(merged.gain, 4000);
  EXPECT_TRUE(merged.normalized);
}

TEST(SampleEditMergeTest, ForcedControlsCopyTheirFieldWhenUnchanged) {
  SampleEditSettings base;
  base.effects.echoTonePercent = 80;
  base.effects.lowPassHertz = 900;
  base.timePermille = 1500;
  SampleEditSettings target;
  // The check is a plain function pointer, which works because the lambdas below capture nothing.
  // The expected values therefore have to be written out in each lambda.
  struct Case {
    EditControl control;
    bool (*check)(const SampleEditSettings&);
  };
  const Case cases[] = {
      {EditControl::time, [](const SampleEditSettings& s) { return s.timePermille == 1500; }},
      {EditControl::echoTone, [](const SampleEditSettings& s) { return s.effects.echoTonePercent == 80; }},
      {EditControl::lowPassCutoff, [](const SampleEditSettings& s) { return s.effects.lowPassHertz == 900; }},
  };
  for (const auto& c : cases) {
    const auto merged = mergeSampleEdit(base, base, target, 96000, static_cast<int>(c.control), std::nullopt);
    EXPECT_TRUE(c.check(merged)) << static_cast<int>(c.control);
  }
  // Without a control, agreeing fields stay the target's.
  const auto merged = mergeSampleEdit(base, base, target, 96000, std::nullopt, std::nullopt);
  // Base differs from the target in three fields, yet none may leak through: what counts is base
  // against edit, not base against target.
  EXPECT_EQ(merged, target);
}

TEST(SampleEditMergeTest, ResetEffectsKeepsTheStartShiftAndResetEditsKeepsTheGain) {
  SampleEditSettings base;
  base.effects.reverbPercent = 50;
  base.effects.shiftMilliseconds = 10;
  SampleEditSettings edit;
  edit.effects.shiftMilliseconds = 10;
  SampleEditSettings target;
  target.effects.shiftMilliseconds = 300;
  target.effects.drivePercent = 70;
  target.effects.delayMilliseconds = 800;
  target.pitchCents = 200;

  // Drive and delay return to 0 and 250 although base and edit agree on both, so a reset acts on
  // the target's whole effects group and not just on the differences. The shift stays at the
  // target's 300, and pitch lies outside the effects.
  auto merged = mergeSampleEdit(base, edit, target, 48000, static_cast<int>(EditControl::resetEffects), std::nullopt);
  EXPECT_EQ(merged.effects.shiftMilliseconds, 300u);
  EXPECT_EQ(merged.effects.drivePercent, 0);
  EXPECT_EQ(merged.effects.delayMilliseconds, 250);
  EXPECT_EQ(merged.pitchCents, 200);

  target.gain = -1500;
  target.trimStart = 100;
  merged = mergeSampleEdit(base, edit, target, 48000, static_cast<int>(EditControl::resetEdits), std::nullopt);
  // Comparing against default settings with one gain added checks all fields at once: pitch, trim
  // start and effects must be gone, and the target's gain is the single survivor.
  SampleEditSettings expected;
  expected.gain = -1500;
  EXPECT_EQ(merged, expected);
}

TEST(SampleEditMergeTest, PositionsAreRescaledBetweenRatesOnlyWhenAPairIsGiven) {
  const SampleEditSettings base = withTrim(0, std::nullopt);
  const SampleEditSettings edit = withTrim(4801, std::nullopt); // on the 48 kHz pad
  const SampleEditSettings target;
  struct Case {
    std::optional<EditRatePair> rates;
    std::uint64_t expected;
  };
  // A position is multiplied by the second rate over the first: 4801 * 44100 / 48000 = 4410.92
  // gives 4411, and 4801 * 2 gives 9602. A first rate of zero cannot be divided by, so the
  // position passes unchanged, as it does without a pair.
  const Case cases[] = {
      {EditRatePair{48000, 44100}, 4411}, // 4410.92 to the nearest frame
      {EditRatePair{48000, 96000}, 9602}, {EditRatePair{48000, 48000}, 4801},
      {EditRatePair{0, 44100}, 4801},     {std::nullopt, 4801}, // positions shown in frames: the same frame number
  };
  for (const auto& c : cases) {
    // The length of 1000000 frames is far above all expected positions, so the clamp to the
    // target's length cannot hide a rescaling error.
    const auto merged = mergeSampleEdit(base, edit, target, 1000000, std::nullopt, c.rates);
    EXPECT_EQ(merged.trimStart, c.expected) << (c.rates ? c.rates->target : 0);
  }
}

TEST(SampleEditMergeTest, RescalingUsesTheEditsValueForAForcedControlAndSaturates) {
  SampleEditSettings base;
  base.fadeIn = 1000;
  SampleEditSettings target;
  target.fadeIn = 7;
  auto merged =
      mergeSampleEdit(base, base, target, 1000000, static_cast<int>(EditControl::fadeIn), EditRatePair{44100, 88200});
  // The edit's 1000 frames double to 2000. Had the target's 7 been rescaled instead, the result
  // would be 14.
  EXPECT_EQ(merged.fadeIn, 2000u);

  // A trim end rescaled past 2^64 saturates, then the clamp to the length applies.
  SampleEditSettings huge;
  // The rates differ by a factor of 24, so the product cannot fit in 64 bits. A wrapped result
  // would be a small, believable trim end.
  huge.trimEnd = std::numeric_limits<std::uint64_t>::max() - 5;
  merged =
      mergeSampleEdit(SampleEditSettings{}, huge, SampleEditSettings{}, 0, std::nullopt, EditRatePair{8000, 192000});
  // Length 0 stands for an unknown length and switches the clamp off, which leaves the saturated
  // value visible. The second call, with 5000 frames, shows the clamp running after the rescaling.
  EXPECT_EQ(merged.trimEnd, std::numeric_limits<std::uint64_t>::max());
  merged =
      mergeSampleEdit(SampleEditSettings{}, huge, SampleEditSettings{}, 5000, std::nullopt, EditRatePair{8000, 192000});
  EXPECT_EQ(merged.trimEnd, 5000u);
}

TEST(SampleEditMergeTest, TrimsAndFadesAreClampedToTheTargetLength) {
  struct Case {
    const char* name;
    SampleEditSettings edit;
    std::uint64_t length;
    std::uint64_t start;
    std::optional<std::uint64_t> end;
    std::uint64_t fadeIn;
    std::uint64_t fadeOut;
  };
  auto make = [](std::uint64_t start, std::optional<std::uint64_t> end, std::uint64_t in, std::uint64_t out) {
    auto s = withTrim(start, end);
    s.fadeIn = in;
    s.fadeOut = out;
    return s;
  };
  // The clamps build on each other: the end is held between 1 and the length, the start below that
  // end or the length, and the fades below what remains. In the fade row 20000 - 10000 leaves
  // 10000 frames, so both fades stop at 9999. With no end set, a start of 50000 in 30000 frames
  // becomes 29999 and the end stays empty.
  const Case cases[] = {
      {"end beyond a shorter pad", make(0, 90000, 0, 0), 30000, 0, 30000, 0, 0},
      {"end of zero becomes one", make(0, 0, 0, 0), 30000, 0, 1, 0, 0},
      {"start below the end bound", make(50000, std::nullopt, 0, 0), 30000, 29999, std::nullopt, 0, 0},
      {"start below a kept end", make(25000, 20000, 0, 0), 30000, 19999, 20000, 0, 0},
      {"fades cut to the rendered length minus one", make(10000, 20000, 50000, 12000), 30000, 10000, 20000, 9999, 9999},
      {"nothing clamped for an unknown length", make(0, 90000, 70000, 0), 0, 0, 90000, 70000, 0},
  };
  for (const auto& c : cases) {
    const auto merged =
        mergeSampleEdit(SampleEditSettings{}, c.edit, SampleEditSettings{}, c.length, std::nullopt, std::nullopt);
    EXPECT_EQ(merged.trimStart, c.start) << c.name;
    EXPECT_EQ(merged.trimEnd, c.end) << c.name;
    EXPECT_EQ(merged.fadeIn, c.fadeIn) << c.name;
    EXPECT_EQ(merged.fadeOut, c.fadeOut) << c.name;
  }
}

TEST(SampleEditMergeTest, FadeLimitFollowsTheTargetsTime) {
  SampleEditSettings target;
  // Base and edit agree on the time, so the target's 500 stays and decides the limit: 1000 * 500 /
  // 1000 = 500 rendered frames, less one. Measured against the 1000 source frames, a fade of 900
  // would have passed unclamped.
  target.timePermille = 500; // 1000 frames render as 500
  SampleEditSettings edit;
  edit.fadeOut = 900;
  const auto merged = mergeSampleEdit(SampleEditSettings{}, edit, target, 1000, std::nullopt, std::nullopt);
  EXPECT_EQ(merged.fadeOut, 499u);
}

} // namespace
} // namespace sorvane::workspace_state
