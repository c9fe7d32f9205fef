/*
 * Checks what the equalizer panel does with measurements that reach it while it listens: band
 * levels, from which thresholds are learned, and band activity, which it shows. Each measurement
 * arrives with the settings it was taken for and is accepted only if the panel is listening and
 * works with equal settings. The fixture therefore loads, starts listening and selects before a
 * test sends data, and the tests then break one condition at a time to see the data refused or
 * dropped.
 */
#include "tests/edit/view/EqualizerPanelFixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace sorvane::test {
namespace {

using Settings = domain::SampleEqualizerSettings;
using Panel = prototype::SampleEqualizerPanel;
using Levels = std::array<float, Settings::bandCount>;

class SampleEqualizerPanelActivity : public GuiTest {
protected:
  Panel& panel() { return under.panel; }
  // Listening to `settings`, with every band selected.
  void listenTo(const Settings& settings) {
    under.load(settings);
    panel().setListening(true);
    panel().setListenAudio(testSound());
    // The mask has 24 bits set, one per slot, and slot 0 gets the focus. A test that needs a
    // narrower selection has to select again after this call.
    panel().selectBands(0xffffffu, 0);
  }
  static Levels levels(float value) {
    Levels l;
    l.fill(value);
    return l;
  }
  PanelUnderTest under;
};

TEST_F(SampleEqualizerPanelActivity, LearnedThresholdsFollowTheRangeWithinTheirClamps) {
  struct Case {
    std::int32_t range;
    float level;
    std::int32_t threshold;
  };
  // A level in dB becomes a threshold in thousandths of a dB, shifted by an amount that depends on
  // the size of the range. Ranges of -6000 and 12000 both land 4000 below the level, so -20 dB
  // yields -24000, while -1000 lands 172 above it. The result stays between -90000 and 0: 5 dB
  // would give 1000 and -95 dB would give -99000.
  for (const auto& c : {Case{-6000, -20.0f, -24000}, Case{-1000, -20.0f, -19828}, Case{-6000, 5.0f, 0},
                        Case{-6000, -95.0f, -90000}, Case{12000, -30.0f, -34000}}) {
    Settings settings;
    settings.bands[0] = dynamicBand(500, 0, c.range);
    // No case expects this value, so a learn that leaves the threshold alone fails.
    settings.bands[0].threshold = -50000;
    listenTo(settings);
    // The panel is shared by the cases, so loading must also have dropped the levels of the case
    // before.
    EXPECT_FALSE(panel().canLearnThresholds()) << "no levels yet";
    panel().setBandLevels(settings, levels(c.level));
    ASSERT_TRUE(panel().canLearnThresholds());
    const auto depth = panel().undoDepth();
    panel().learnThresholds();
    EXPECT_EQ(panel().workingSettings().bands[0].threshold, c.threshold) << c.range << " " << c.level;
    EXPECT_EQ(panel().undoDepth(), depth + 1) << "one undo step";
  }
}

TEST_F(SampleEqualizerPanelActivity, OnlySelectedDynamicBandsWithAFiniteLevelLearn) {
  Settings settings;
  settings.bands[0] = dynamicBand(200, 0, -6000);
  settings.bands[1] = dynamicBand(800, 0, -6000);
  settings.bands[2] = eqBand(0, 3000, 2000);
  settings.bands[3] = dynamicBand(5000, 0, -6000);
  listenTo(settings);
  auto measured = levels(-20.0f);
  measured[1] = std::numeric_limits<float>::quiet_NaN();
  panel().setBandLevels(settings, measured);
  panel().selectBands(0b0111u, 0);
  panel().learnThresholds();
  const auto& bands = panel().workingSettings().bands;
  EXPECT_EQ(bands[0].threshold, -24000);
  EXPECT_EQ(bands[1].threshold, settings.bands[1].threshold) << "a NaN level excludes its band";
  EXPECT_EQ(bands[2], settings.bands[2]) << "not dynamic";
  EXPECT_EQ(bands[3].threshold, settings.bands[3].threshold) << "not selected";
}

TEST_F(SampleEqualizerPanelActivity, StaleLevelsAreIgnored) {
  Settings settings;
  settings.bands[0] = dynamicBand(500, 0, -6000);
  struct Case {
    const char* what;
    std::function<void(Panel&, Settings&)> change;
  };
  const std::vector<Case> cases{
      {"other settings", [](Panel&, Settings& s) { s.bands[0].gain = 1000; }},
      {"solo", [](Panel& p, Settings&) { p.buttonTitled("Solo selected frequency band").triggerClick(); }},
      {"not listening", [](Panel& p, Settings&) { p.setListening(false); }},
      {"bypassed", [](Panel& p, Settings& s) {
         s.bypass = true;
         p.setSettings(s, true, false);
       }}};
  for (const auto& c : cases) {
    listenTo(settings);
    // A case alters the panel, the settings sent with the levels, or both. The bypass case changes
    // both alike, so a mismatch cannot be the reason for the refusal there.
    auto snapshot = settings;
    c.change(panel(), snapshot);
    // triggerClick posts its click as a message, so the solo case takes effect only once messages
    // are pumped.
    pumpMessages(20);
    panel().setBandLevels(snapshot, levels(-20.0f));
    EXPECT_FALSE(panel().canLearnThresholds()) << c.what;
  }
  // Levels that arrived go stale with the next settings change.
  listenTo(settings);
  panel().setBandLevels(settings, levels(-20.0f));
  ASSERT_TRUE(panel().canLearnThresholds());
  auto changed = settings;
  changed.bands[0].frequency = 600;
  panel().applySettings(changed, true);
  EXPECT_FALSE(panel().canLearnThresholds());
}

TEST_F(SampleEqualizerPanelActivity, ActivityIsClampedAndANonFiniteAmountClearsIt) {
  Settings settings;
  settings.bands[0] = dynamicBand(500, 0, -6000);
  listenTo(settings);
  Panel::BandActivity activity;
  activity.active = true;
  activity.amounts[0] = 1.3f;
  activity.amounts[1] = -0.5f;
  panel().setBandActivity(settings, activity);
  ASSERT_TRUE(panel().activityShown());
  EXPECT_EQ(panel().shownActivity()[0], 1.0f);
  EXPECT_EQ(panel().shownActivity()[1], 0.0f);
  // This test sets up no band in slot 5, yet a NaN there still discards the amounts of the others.
  activity.amounts[5] = std::numeric_limits<float>::quiet_NaN();
  panel().setBandActivity(settings, activity);
  EXPECT_FALSE(panel().activityShown()) << "NaN rejects the whole record";

  // A record for other settings is dropped; a band change while listening
  // removes the activity until a record for the new settings arrives.
  activity.amounts[5] = 0.2f;
  auto other = settings;
  other.bands[0].gain = 2000;
  panel().setBandActivity(other, activity);
  EXPECT_FALSE(panel().activityShown());
  panel().setBandActivity(settings, activity);
  ASSERT_TRUE(panel().activityShown());
  panel().applySettings(other, true);
  EXPECT_FALSE(panel().activityShown());
  panel().setBandActivity(other, activity);
  EXPECT_TRUE(panel().activityShown());
  panel().setListening(false);
  panel().setBandActivity(other, activity);
  EXPECT_FALSE(panel().activityShown()) << "only while listening";
}

} // namespace
} // namespace sorvane::test
