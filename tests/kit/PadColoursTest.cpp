/*
 * Checks the colour and icon tables and the colour a pad shows for its packed appearance. Colour
 * number 0 stands for automatic and has a name but no colour value, while numbers past the table
 * give no colour and an empty name.
 */
#include "kit/PadColours.h"

#include <gmock/gmock.h>

namespace sorvane::domain {
namespace {

TEST(PadColours, TableColoursAndNamesWithNoneForAutomaticOrUnknown) {
  EXPECT_EQ(padColourArgb(1), 0xffed9986u);
  EXPECT_EQ(padColourArgb(7), 0xffb6a0e5u);
  EXPECT_EQ(padColourArgb(9), 0xffbec9d5u);
  EXPECT_FALSE(padColourArgb(0));
  EXPECT_FALSE(padColourArgb(10));
  EXPECT_FALSE(padColourArgb(255));
  EXPECT_EQ(padColourName(0), "Automatic");
  EXPECT_EQ(padColourName(9), "Neutral");
  EXPECT_EQ(padColourName(10), "");
  EXPECT_EQ(padIconName(3), "Hi-hat");
  EXPECT_EQ(padIconName(14), "FX");
  EXPECT_EQ(padIconName(15), "");
}

TEST(PadColours, EachIconGivesAnAutomaticPadItsOwnColour) {
  // Each pair is an icon number and its colour number. Colours may repeat: icons 1 and 12 both use
  // colour 1.
  const std::pair<std::uint8_t, std::uint8_t> iconColour[] = {{1, 1},  {2, 2},  {3, 4},  {4, 5}, {5, 6},
                                                              {6, 8},  {7, 3},  {8, 7},  {9, 8}, {10, 6},
                                                              {11, 2}, {12, 1}, {13, 7}, {14, 5}};
  for (const auto& [icon, colour] : iconColour)
    EXPECT_EQ(defaultPadAppearanceForIcon(icon), packPadAppearance(colour, icon)) << int(icon);
  // No icon and the unknown icon 15 both give a plain 0.
  EXPECT_EQ(defaultPadAppearanceForIcon(0), 0);
  EXPECT_EQ(defaultPadAppearanceForIcon(15), 0);
}

TEST(PadColours, IdentityColourPrefersTheExplicitColourAndShowsSamplePadsNeutral) {
  // An automatic Sample pad is Neutral although the icon's own colour is Violet.
  EXPECT_EQ(padIdentityChoiceColourArgb(packPadAppearance(0, padIconSample)), 0xffbec9d5u);
  EXPECT_EQ(padAppearanceColour(defaultPadAppearanceForIcon(padIconSample)), 7);
  EXPECT_EQ(padIdentityChoiceColourArgb(packPadAppearance(0, 0)), 0xffbec9d5u);
  EXPECT_EQ(padIdentityChoiceColourArgb(packPadAppearance(0, 1)), 0xffed9986u);
  // Colour 5 is set explicitly and wins over colour 1, which icon 1 would give.
  EXPECT_EQ(padIdentityChoiceColourArgb(packPadAppearance(5, 1)), 0xff79c9dfu);
  // Colour 12 is not in the table, so icon 6 decides, with its colour 8 from the pairs above.
  EXPECT_EQ(padIdentityChoiceColourArgb(packPadAppearance(12, 6)), 0xffdf9bc6u) << "unknown colour: the icon's";
}

} // namespace
} // namespace sorvane::domain
