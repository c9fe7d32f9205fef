/*
 * Pins the exact wording of the attack, decay, balance and fade texts, including the words that
 * replace a number at zero and at the ends of the balance range.
 */
#include "app/ui/PadSettingTexts.h"
#include "tests/app/GuiFixture.h"

namespace sorvane::test {
namespace {

TEST(PadSettingTextsTest, ValueTextsOfThePlaybackItems) {
  EXPECT_EQ(ui::attackText(0), "Off");
  EXPECT_EQ(ui::attackText(25), "25 ms");
  EXPECT_EQ(ui::decayText(0), "Instant");
  EXPECT_EQ(ui::decayText(2000), "2000 ms");
  // The sign picks the side and the text shows the magnitude, so -35 reads "35% left".
  const std::pair<int, const char*> balances[] = {{0, "Center"},     {100, "Full right"}, {-100, "Full left"},
                                                  {-35, "35% left"}, {1, "1% right"},     {99, "99% right"}};
  for (const auto& [percent, text] : balances)
    EXPECT_EQ(ui::balanceText(percent), text) << percent;
  EXPECT_EQ(ui::fadeMenuTitle("Fade in", 12.5, false), "Fade in: 12.50 ms");
  EXPECT_EQ(ui::fadeMenuTitle("Fade out", 0.0, false), "Fade out: Off");
  // The mixed flag wins over the value: 3.0 does not appear.
  EXPECT_EQ(ui::fadeMenuTitle("Fade out", 3.0, true), "Fade out: Mixed");
}

} // namespace
} // namespace sorvane::test
