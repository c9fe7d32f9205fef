/*
 * Checks the questions that settings answer about themselves: whether a band has an effect,
 * whether the record as a whole does, and how many output channels a source needs. The second and
 * third depend on the first, so a band that is disabled, bypassed or of unknown shape must count
 * in neither.
 */
#include "kit/SampleEqualizerSettings.h"
#include "tests/edit/EqualizerTestBands.h"

#include <gmock/gmock.h>

namespace sorvane::domain {
namespace {

using test::band;
using test::dynamicBand;

TEST(EqualizerSettingsQueries, ActivityFollowsBypassOutputAndEffectiveBands) {
  SampleEqualizerSettings s;
  EXPECT_FALSE(s.isActive());
  EXPECT_EQ(s.outputChannels(1), 1);
  EXPECT_EQ(s.outputChannels(2), 2);
  // Automatic gain has nothing to correct without an effective band, so it does not make the
  // record active.
  s.autoGain = true;
  EXPECT_FALSE(s.isActive());
  s.outputGain = 500;
  EXPECT_TRUE(s.isActive());
  // A left-only band would widen mono to two channels, but the record's bypass must win over it.
  s.bands[3] = band(0, 1000, 6000, 1000, 1);
  s.bypass = true;
  EXPECT_FALSE(s.isActive());
  EXPECT_EQ(s.outputChannels(1), 1);
  s.bypass = false;
  // With the output gain back at 0, the band alone has to keep the record active.
  s.outputGain = 0;
  EXPECT_TRUE(s.isActive());
  s.bands[3].enabled = false;
  EXPECT_FALSE(s.isActive());
}

TEST(EqualizerSettingsQueries, EffectiveBands) {
  // The static gain is 0, but the range can move the band, so it counts. Switching the dynamics
  // off or setting the range to 0 removes that effect.
  EXPECT_TRUE(dynamicBand(0, 1000, 0, -6000, -24000).isEffective());
  auto staticFlat = dynamicBand(0, 1000, 0, -6000, -24000);
  staticFlat.dynamic = false;
  EXPECT_FALSE(staticFlat.isEffective());
  EXPECT_FALSE(dynamicBand(7, 1000, 0, 0, -24000).isEffective());
  auto disabled = band(0, 1000, 12000);
  disabled.enabled = false;
  EXPECT_FALSE(disabled.isEffective());
  auto bypassed = band(3, 1000);
  bypassed.bypass = true;
  EXPECT_FALSE(bypassed.isEffective());
  // These shapes act without gain, so the default of 0 must not rule them out.
  for (std::uint8_t shape : {3, 4, 5, 6})
    EXPECT_TRUE(band(shape, 1000).isEffective());
  // The smallest gain step, -0.001 dB, already counts; there is no dead zone around 0.
  EXPECT_TRUE(band(2, 1000, -1).isEffective());
}

TEST(EqualizerSettingsQueries, UnknownShapeCodesAreNeverEffective) {
  // The queries take records that would not validate; a shape they do not
  // know designs nothing, even with gain and a dynamic range.
  for (int shape : {8, 9, 100, 255}) {
    auto b = dynamicBand(0, 1000, 6000, -6000, -24000);
    b.shape = static_cast<std::uint8_t>(shape);
    // Channel 2 would give a mono source two outputs if the band were wrongly taken as effective.
    b.channel = 2;
    EXPECT_FALSE(b.isEffective()) << shape;
    SampleEqualizerSettings s;
    s.bands[5] = b;
    EXPECT_FALSE(s.isActive()) << shape;
    EXPECT_EQ(s.outputChannels(1), 1) << shape;
  }
}

TEST(EqualizerSettingsQueries, MonoBecomesStereoOnlyForOneSidedBands) {
  for (std::uint8_t channel = 0; channel <= 4; ++channel) {
    SampleEqualizerSettings s;
    s.bands[20] = band(0, 1000, 3000, 1000, channel);
    // A mid or side band treats both channels of a mono source alike, so one output is enough for
    // channels 3 and 4.
    EXPECT_EQ(s.outputChannels(1), (channel == 1 || channel == 2) ? 2 : 1) << int(channel);
    EXPECT_EQ(s.outputChannels(2), 2);
    s.bands[20].gain = 0; // no longer effective
    EXPECT_EQ(s.outputChannels(1), 1);
  }
}

} // namespace
} // namespace sorvane::domain
