/*
 * Checks the response object that turns equalizer settings into curves in dB. A response is built
 * from the settings, a sample rate, a dynamic amount and the source's channel count, then queried
 * for totals, single bands and the frequencies worth plotting. Dynamic amounts can also be applied
 * later, and the tests require that this moves the band curves but not the overall gain.
 */
#include "edit/EqualizerResponse.h"
#include "tests/edit/EqualizerTestBands.h"

#include <gmock/gmock.h>

#include <cmath>
#include <vector>

namespace sorvane::engine {
namespace {

using test::band;
using test::dynamicBand;

TEST(EqualizerResponse, ABypassedRecordIsFlatButStillListsItsBands) {
  domain::SampleEqualizerSettings s;
  s.bypass = true;
  s.outputGain = 6000;
  s.bands[4] = band(0, 2500, 9000);
  s.bands[9] = dynamicBand(0, 700, 0, -6000, -30000);
  s.bands[9].bypass = true;
  EqualizerResponse r(s, 48000, 0, 2);
  // Bypass covers the output gain too, so the 6 dB set above must not appear.
  for (int view = 0; view <= 3; ++view)
    EXPECT_EQ(r.responseDb(2500, view), 0.0);
  for (std::size_t slot = 0; slot < 24; ++slot)
    EXPECT_EQ(r.bandResponseDb(slot, 2500), 0.0);
  double out[8];
  // Features are listed in slot order, and slot 9 appears although the band itself is bypassed as
  // well.
  ASSERT_EQ(r.featureFrequencies(out, 8), 2u);
  EXPECT_EQ(out[0], 2500.0);
  EXPECT_EQ(out[1], 700.0);
  // Full amounts must not bring a bypassed band back: its cascade has to stay without sections.
  const float amounts[24] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  r.applyDynamicAmounts(amounts);
  EXPECT_EQ(r.cascades()[9].count, 0u);
}

TEST(EqualizerResponse, FlatRecordsShowOnlyTheOutputGain) {
  const EqualizerResponse flat({}, 48000, 0, 1);
  for (double f : {20.0, 1000.0, 23999.0}) {
    for (int view = 0; view <= 3; ++view)
      EXPECT_EQ(flat.responseDb(f, view), 0.0);
    // Zero power has no logarithm, so the curve shows a floor of -300 dB, which equals a power of
    // 1e-30.
    EXPECT_NEAR(flat.responseDb(f, 4), -300.0, 1e-9); // a mono source has no side signal
  }
  domain::SampleEqualizerSettings s;
  s.outputGain = 3000;
  const EqualizerResponse lifted(s, 48000, 0, 2);
  EXPECT_NEAR(lifted.responseDb(100, 0), 3.0, 1e-12);
  EXPECT_NEAR(lifted.responseDb(15000, 2), 3.0, 1e-12);
  // A NaN frequency yields 0, without even the 3 dB of output gain.
  EXPECT_EQ(lifted.responseDb(std::nan(""), 0), 0.0);
}

TEST(EqualizerResponse, TotalsAndBandsAgree) {
  domain::SampleEqualizerSettings s;
  s.outputGain = -2000;
  s.bands[0] = band(0, 1000, 6000);
  s.bands[1] = band(1, 100, -4000);
  const EqualizerResponse r(s, 44100, 0, 2);
  double perSlot[24];
  const double total = r.responseDbWithBands(1000, perSlot, 0);
  // The dB values add up because both bands act on both channels in series; -2.0 is the output
  // gain, which no slot includes.
  EXPECT_NEAR(total, perSlot[0] + perSlot[1] - 2.0, 1e-9);
  EXPECT_NEAR(perSlot[0], r.bandResponseDb(0, 1000), 1e-12);
  EXPECT_NEAR(r.bandResponseDb(0, 1000), 6.0, 1e-9);
  EXPECT_EQ(perSlot[5], 0.0);
  // Slots run from 0 to 23, so 24 is out of range and reads as flat.
  EXPECT_EQ(r.bandResponseDb(24, 1000), 0.0);
  // The NaN query must also clear the slot array, which still held about 6 dB in slot 0.
  EXPECT_EQ(r.responseDbWithBands(std::nan(""), perSlot, 0), 0.0);
  EXPECT_EQ(perSlot[0], 0.0);
}

TEST(EqualizerResponse, FeatureFrequenciesFollowSharpResonances) {
  domain::SampleEqualizerSettings s;
  s.bands[0] = band(0, 1000, 6000, 10000);
  const EqualizerResponse r(s, 48000, 0, 2);
  double out[32];
  const std::size_t n = r.featureFrequencies(out, 32);
  // The band, then the narrower pole feature with six neighbours and the zero
  // feature, whose widest lower neighbour would fall below 0 Hz.
  ASSERT_EQ(n, 14u);
  // Index 0 is the band, 1 the pole feature with neighbours at 2 to 7, and 8 the zero feature with
  // neighbours at 9 to 13. Neighbours come as lower and upper pairs moving outwards; as the last
  // lower one is dropped, index 13 is an upper one.
  EXPECT_EQ(out[0], 1000.0);
  for (std::size_t i : {1u, 8u})
    EXPECT_NEAR(out[i], 1000.0, 5.0);
  EXPECT_LT(out[2], out[1]);
  EXPECT_GT(out[3], out[1]);
  EXPECT_LT(out[6], out[4]);
  EXPECT_LT(out[3] - out[1], out[10] - out[8]);
  EXPECT_GT(out[13], out[11]);
  // A shorter array cuts the list and the returned count, keeping the band's own frequency first.
  ASSERT_EQ(r.featureFrequencies(out, 1), 1u);
  EXPECT_EQ(out[0], 1000.0);

  domain::SampleEqualizerSettings high;
  high.bands[0] = band(0, 25000, 3000);
  const EqualizerResponse clamped(high, 44100, 0, 2);
  ASSERT_GE(clamped.featureFrequencies(out, 1), 1u);
  // 25000 Hz is above half the sample rate, so the feature is held at 0.495 * 44100 = 21829.5.
  EXPECT_EQ(out[0], 21829.5);
}

TEST(EqualizerResponse, DynamicCurvesKeepTheStaticAutoGain) {
  domain::SampleEqualizerSettings s;
  s.autoGain = true;
  s.bands[3] = dynamicBand(0, 1000, 6000, -12000, -30000, 300);
  const EqualizerResponse still(s, 48000, 0, 2);
  const EqualizerResponse moved(s, 48000, 1, 2);
  EXPECT_LT(still.gainDb(), -1.0);
  EXPECT_NEAR(moved.gainDb(), still.gainDb(), 1e-12);
  // A full amount adds the whole range to the gain: 6 - 12 = -6 dB.
  EXPECT_NEAR(moved.bandResponseDb(3, 1000), -6.0, 1e-9);

  EqualizerResponse applied(s, 48000, 0, 2);
  float amounts[24] = {};
  // Half of the -12 dB range cancels the 6 dB gain, yet the automatic gain must stay that of the
  // static curve.
  amounts[3] = 0.5f;
  applied.applyDynamicAmounts(amounts);
  EXPECT_NEAR(applied.bandResponseDb(3, 1000), 0.0, 1e-9);
  EXPECT_NEAR(applied.gainDb(), still.gainDb(), 1e-12);
}

} // namespace
} // namespace sorvane::engine
