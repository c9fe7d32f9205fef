#pragma once

#include "kit/Pad.h"

#include <cstdint>

namespace sorvane::ui {

// The appearance a pad gets with an icon: the icon and its default colour
// (1 or 12 Coral, 2 or 11 Amber, 3 Mint, 4 or 14 Sky, 5 or 10 Blue, 6 or 9
// Rose, 7 Lime, 8 or 13 Violet); any other code gives no icon and the
// automatic colour.
domain::PadAppearance defaultPadAppearanceForIcon(std::uint8_t icon) noexcept;

} // namespace sorvane::ui
