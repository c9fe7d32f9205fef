/*
 * Maps colour and icon indices to ARGB values, names and packed appearances through constant
 * tables. Colour and icon 0 have names but no entry in the value tables, so lookups there subtract
 * 1 after a range check.
 */
#include "kit/PadColours.h"

#include <array>

namespace sorvane::domain {
namespace {

constexpr std::array<std::uint32_t, 9> colourTable = {0xffed9986, 0xffe9bd72, 0xffb1ce86, 0xff79ccb9, 0xff79c9df,
                                                      0xff91acf0, 0xffb6a0e5, 0xffdf9bc6, 0xffbec9d5};

constexpr std::array<std::string_view, 10> colourNames = {"Automatic", "Coral", "Amber",  "Lime", "Mint",
                                                          "Sky",       "Blue",  "Violet", "Rose", "Neutral"};

constexpr std::array<std::string_view, 15> iconNames = {"None", "Kick", "Snare",      "Hi-hat", "Cymbal",
                                                        "Tom",  "Clap", "Percussion", "Sample", "Vox",
                                                        "Bass", "Keys", "Guitar",     "Synth",  "FX"};

// Colour index each icon gives an automatic pad, icons 1 to 14.
constexpr std::array<std::uint8_t, 14> iconColours = {1, 2, 4, 5, 6, 8, 3, 7, 8, 6, 2, 1, 7, 5};

} // namespace

std::optional<std::uint32_t> padColourArgb(std::uint8_t colour) {
  if (colour < 1 || colour > colourTable.size())
    return std::nullopt;
  return colourTable[colour - 1];
}

// Icon 3 takes entry 2 of iconColours, colour 4, and packs to 0x0304.
PackedPadAppearance defaultPadAppearanceForIcon(std::uint8_t icon) {
  if (icon < 1 || icon > padIconCount)
    return 0;
  return packPadAppearance(iconColours[icon - 1], icon);
}

std::uint32_t padIdentityChoiceColourArgb(PackedPadAppearance packed) {
  if (auto explicitColour = padColourArgb(padAppearanceColour(packed)))
    return *explicitColour;
  const auto icon = padAppearanceIcon(packed);
  // Reached for colour 0 and for colours above 9. The Sample icon is caught here although
  // iconColours gives it 7, so it shows Neutral while defaultPadAppearanceForIcon still packs 7.
  // The upper bound also protects the table index below.
  if (icon == 0 || icon == padIconSample || icon > padIconCount)
    return colourTable[padColourNeutral - 1];
  return colourTable[iconColours[icon - 1] - 1];
}

std::string_view padColourName(std::uint8_t colour) {
  return colour < colourNames.size() ? colourNames[colour] : std::string_view{};
}

std::string_view padIconName(std::uint8_t icon) {
  return icon < iconNames.size() ? iconNames[icon] : std::string_view{};
}

} // namespace sorvane::domain
