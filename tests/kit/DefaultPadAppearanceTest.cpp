/*
 * Pins the colour paired with icons 1 to 14 and the default for icons outside that range.
 */
#include "kit/DefaultPadAppearance.h"

#include <gtest/gtest.h>

namespace sorvane::ui {
namespace {

TEST(DefaultPadAppearance, EachIconHasItsColour) {
  // Entry 0 is filler so that the icon number indexes the table; icon 3 expects colour 4.
  const std::uint8_t colours[15] = {0, 1, 2, 4, 5, 6, 8, 3, 7, 8, 6, 2, 1, 7, 5};
  for (int icon = 1; icon <= 14; ++icon) {
    SCOPED_TRACE(icon);
    const auto appearance = defaultPadAppearanceForIcon(static_cast<std::uint8_t>(icon));
    EXPECT_EQ(appearance.icon, icon);
    EXPECT_EQ(appearance.colour, colours[icon]);
  }
  for (int icon : {0, 15, 255})
    EXPECT_EQ(defaultPadAppearanceForIcon(static_cast<std::uint8_t>(icon)), domain::PadAppearance{});
}

} // namespace
} // namespace sorvane::ui
