#include "app/ui/PadSettingTexts.h"
#include "app/ui/SettingGroup.h"
#include "tests/app/GuiFixture.h"

namespace sorvane::test {
namespace {

TEST(PadSettingTextsTest, ValueTextsOfThePlaybackItems) {
  EXPECT_EQ(ui::attackText(0), "Off");
  EXPECT_EQ(ui::attackText(25), "25 ms");
  EXPECT_EQ(ui::decayText(0), "Instant");
  EXPECT_EQ(ui::decayText(2000), "2000 ms");
  const std::pair<int, const char*> balances[] = {{0, "Center"},     {100, "Full right"}, {-100, "Full left"},
                                                  {-35, "35% left"}, {1, "1% right"},     {99, "99% right"}};
  for (const auto& [percent, text] : balances)
    EXPECT_EQ(ui::balanceText(percent), text) << percent;
  EXPECT_EQ(ui::fadeMenuTitle("Fade in", 12.5, false), "Fade in: 12.50 ms");
  EXPECT_EQ(ui::fadeMenuTitle("Fade out", 0.0, false), "Fade out: Off");
  EXPECT_EQ(ui::fadeMenuTitle("Fade out", 3.0, true), "Fade out: Mixed");
}

class SettingGroupTest : public GuiTest {};

TEST_F(SettingGroupTest, AGroupCollectsItsItemsFlagsAndShowsThemOnItsOwnItem) {
  ui::SettingGroup group;
  juce::PopupMenu values;
  values.addItem(1, "Off");
  group.addSettingSubMenu("Attack", values, true, ui::MenuIcon::swapArrows, false, false);
  EXPECT_FALSE(group.changed || group.mixed);
  group.addSettingSubMenu("Decay", values, true, ui::MenuIcon::swapArrows, true, false);
  EXPECT_TRUE(group.changed);
  EXPECT_FALSE(group.mixed);
  group.addSettingSubMenu("Balance", values, false, ui::MenuIcon::swapArrows, false, true);
  EXPECT_TRUE(group.mixed);

  juce::PopupMenu parent;
  group.addSettingGroup(parent, "Envelope", true, ui::MenuIcon::exportTray);
  juce::PopupMenu::MenuItemIterator items(parent);
  ASSERT_TRUE(items.next());
  const auto& item = items.getItem();
  EXPECT_EQ(item.text, "Envelope");
  EXPECT_EQ(item.shortcutKeyDescription, "Mixed");
  EXPECT_EQ(item.colour, ui::currentAppearanceColour(juce::Colour(0xfff0a83a)));
  ASSERT_NE(item.subMenu, nullptr);
  EXPECT_EQ(item.subMenu->getNumItems(), 3);

  ui::SettingGroup plain;
  plain.addSettingSubMenu("Attack", values, true, ui::MenuIcon::swapArrows, true, false);
  juce::PopupMenu other;
  plain.addSettingGroup(other, "Envelope", true, ui::MenuIcon::exportTray);
  juce::PopupMenu::MenuItemIterator first(other);
  ASSERT_TRUE(first.next());
  EXPECT_EQ(first.getItem().shortcutKeyDescription, "Changed");
  EXPECT_EQ(first.getItem().colour, ui::currentAppearanceColour(juce::Colour(0xff7bc9e8)));
}

} // namespace
} // namespace sorvane::test
