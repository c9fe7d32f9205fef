/*
 * Covers the rules that decide what an effect record really does: isActive tells whether it
 * changes the sound, syncedEffectTimeMs turns a note length and tempo into milliseconds, and
 * effectiveEffectSettings produces the record to render, with bypassed sections neutral and synced
 * times filled in.
 */
#include "edit/SampleEffectTiming.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

namespace sorvane::domain {
namespace {

TEST(SampleEffectSettingsActive, OnlySoundChangingSectionsCount) {
  EXPECT_FALSE(SampleEffectSettings{}.isActive());
  SampleEffectSettings s;
  s.shiftMilliseconds = 10;
  s.bypassed = true;
  // The time shift is not an effect section, so it counts even under the overall bypass.
  EXPECT_TRUE(s.isActive());
  s = {};
  s.bypassed = true;
  s.reverbPercent = 50;
  EXPECT_FALSE(s.isActive());
  s = {};
  s.outputGain = -1000;
  EXPECT_TRUE(s.isActive());
  s = {};
  // The open low-pass stands at 20000 Hz, so one hertz less already counts as filtering.
  s.lowPassHertz = 19999;
  EXPECT_TRUE(s.isActive());
  s.lowPassBypassed = true;
  EXPECT_FALSE(s.isActive());
  s = {};
  // These options shape a section whose amount is still zero, so none of them changes the sound
  // alone.
  s.warmDrive = true;
  s.lowPassResonancePercent = 80;
  s.lowPassSlope = 1;
  s.delayFeedbackPercent = 80;
  s.delayPingPong = true;
  s.delaySync = true;
  EXPECT_FALSE(s.isActive());
  s.drivePercent = 1;
  EXPECT_TRUE(s.isActive());
  s.driveBypassed = true;
  EXPECT_FALSE(s.isActive());
  for (auto section : {&SampleEffectSettings::delayPercent, &SampleEffectSettings::echoPercent}) {
    s = {};
    s.*section = 20;
    EXPECT_TRUE(s.isActive());
  }
  // The record still holds the echo of 20 from the last pass of the loop, so this line relies on
  // echo coming last.
  s.echoBypassed = true;
  EXPECT_FALSE(s.isActive());
}

TEST(SyncedEffectTime, NotesOfEachDivisionAndFeel) {
  struct Case {
    std::uint8_t division, feel;
    double bpm;
    int ms;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A whole note lasts 240000 / bpm ms, and each division halves it: division 3 at 120 is 250,
  // dotted 375, triplet 166.7 rounded to 167. Division 9 acts as 5, feel 7 as straight, and an
  // unusable tempo as 120. Results stay between 1 and 18000 ms.
  for (const Case c : {Case{3, 0, 120, 250}, Case{3, 1, 120, 375}, Case{3, 2, 120, 167}, Case{9, 0, 120, 63},
                       Case{5, 0, 120, 63}, Case{0, 0, nan, 2000}, Case{0, 0, -5, 2000}, Case{0, 0, 0, 2000},
                       Case{0, 0, std::numeric_limits<double>::infinity(), 2000}, Case{0, 0, 10, 18000},
                       Case{5, 2, 300, 17}, Case{2, 7, 120, 500}, Case{5, 0, 1e9, 1}})
    EXPECT_EQ(syncedEffectTimeMs(c.division, c.feel, c.bpm), c.ms)
        << int(c.division) << "/" << int(c.feel) << " at " << c.bpm;
}

TEST(EffectiveEffectSettings, BypassNeutralisesSectionsButKeepsTheRest) {
  SampleEffectSettings s;
  s.bypassed = true;
  s.shiftMilliseconds = 40;
  s.reverbPercent = 30;
  s.delayPercent = 20;
  s.echoPercent = 10;
  s.drivePercent = 50;
  s.warmDrive = true;
  s.lowPassHertz = 800;
  s.outputGain = -3000;
  s.echoTonePercent = 70;
  s.reverbDecayMilliseconds = 4000;
  const SampleEffectSettings e = effectiveEffectSettings(s, std::nullopt);
  EXPECT_EQ(e.reverbPercent, 0);
  EXPECT_EQ(e.delayPercent, 0);
  EXPECT_EQ(e.echoPercent, 0);
  EXPECT_EQ(e.drivePercent, 0);
  // Neutral for the low-pass is fully open, not zero.
  EXPECT_EQ(e.lowPassHertz, 20000);
  EXPECT_EQ(e.outputGain, 0);
  EXPECT_EQ(e.shiftMilliseconds, 40u);
  EXPECT_TRUE(e.warmDrive);
  EXPECT_TRUE(e.bypassed);
  // Character settings survive, since with the amounts at zero they have no effect.
  EXPECT_EQ(e.echoTonePercent, 70);
  EXPECT_EQ(e.reverbDecayMilliseconds, 4000);

  SampleEffectSettings one;
  one.lowPassHertz = 800;
  one.reverbPercent = 30;
  one.reverbBypassed = true;
  const SampleEffectSettings partial = effectiveEffectSettings(one, 100.0);
  EXPECT_EQ(partial.reverbPercent, 0);
  EXPECT_EQ(partial.lowPassHertz, 800);
}

TEST(EffectiveEffectSettings, SyncedTimesFollowTheTempoWithinItsRange) {
  SampleEffectSettings s;
  s.delaySync = true;
  s.echoSync = true;
  s.delayDivision = 0;
  s.delayFeel = 0;
  for (const std::optional<double> tempo : {std::optional<double>{310.0}, std::optional<double>{19.0},
                                            std::optional<double>{}, std::optional<double>{std::nan("")}}) {
    // Tempos outside 20 to 300, missing or NaN fall back to 120, giving a whole note of 2000 ms
    // and the default echo note of 375 ms.
    const SampleEffectSettings e = effectiveEffectSettings(s, tempo);
    EXPECT_EQ(e.delayMilliseconds, 2000);
    EXPECT_EQ(e.echoMilliseconds, 375);
  }
  const SampleEffectSettings slow = effectiveEffectSettings(s, 20.0);
  EXPECT_EQ(slow.delayMilliseconds, 12000); // beyond the 2000 ms of a free time
  // The echo scales with tempo: 375 * 120 / 300 = 150.
  EXPECT_EQ(effectiveEffectSettings(s, 300.0).echoMilliseconds, 150);
  s.echoSync = false;
  s.echoMilliseconds = 999;
  EXPECT_EQ(effectiveEffectSettings(s, 90.0).echoMilliseconds, 999);
}

} // namespace
} // namespace sorvane::domain
