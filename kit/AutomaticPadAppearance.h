#pragma once

#include "kit/Pad.h"

#include <cstdint>
#include <string_view>

namespace sorvane::domain {

// The icon a whole token of a file name stands for, ignoring ASCII case; 0
// when it names none.
std::uint8_t padIconForKeyword(std::string_view token) noexcept;

// The look a pad takes from a sound's file name: the icon that its words
// name, with that icon's colour. Drum kinds win wherever they stand; among
// the instrument kinds the first one wins. A name that names nothing gives
// the Sample icon with the automatic colour.
PadAppearance automaticPadAppearance(std::string_view name);

} // namespace sorvane::domain
