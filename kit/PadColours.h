#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvane::domain {

// A pad's look packed in 16 bits: colour index in the low byte, icon index in
// the high byte. Colour 0 is Automatic: the pad takes its icon's colour.
using PackedPadAppearance = std::uint16_t;

constexpr PackedPadAppearance packPadAppearance(std::uint8_t colour, std::uint8_t icon) {
  return static_cast<PackedPadAppearance>(colour | (icon << 8));
}
constexpr std::uint8_t padAppearanceColour(PackedPadAppearance packed) {
  return static_cast<std::uint8_t>(packed & 0xff);
}
constexpr std::uint8_t padAppearanceIcon(PackedPadAppearance packed) {
  return static_cast<std::uint8_t>(packed >> 8);
}

inline constexpr std::uint8_t padColourNeutral = 9;
inline constexpr std::uint8_t padIconSample = 8;
inline constexpr std::uint8_t padIconCount = 14;

// ARGB of colour index 1 to 9; none for Automatic or an unknown index.
std::optional<std::uint32_t> padColourArgb(std::uint8_t colour);

// Icon in the high byte and that icon's own colour in the low byte; 0 for an
// index outside 1 to 14.
PackedPadAppearance defaultPadAppearanceForIcon(std::uint8_t icon);

// The ARGB a pad with this appearance shows: its explicit colour, else
// Neutral for no icon or the Sample icon, else the icon's colour.
std::uint32_t padIdentityChoiceColourArgb(PackedPadAppearance packed);

// "Automatic", "Coral" ... "Neutral"; empty for an unknown index.
std::string_view padColourName(std::uint8_t colour);
// "None", "Kick" ... "FX"; empty for an unknown index.
std::string_view padIconName(std::uint8_t icon);

} // namespace sorvane::domain
