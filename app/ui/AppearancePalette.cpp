/*
 * Holds the colour tables of the four appearances and translates Dark design colours into them.
 * appearanceColour first looks for an exact match in designRoles and takes that role's colour.
 * Other colours are split by saturation and hue: near-greys are blended along brightnessRamp by
 * neutralColour, and the rest keep their hue or, in Retro, take one of three role colours. The
 * caller's alpha is put back at the end.
 */
#include "app/ui/AppearancePalette.h"

#include <algorithm>
#include <utility>

namespace sorvane::ui {
namespace {

// The values must follow the order of PaletteRole, whose number is the index into colours.
AppearancePalette makePalette(std::array<juce::uint32, 12> argb) {
  AppearancePalette palette;
  for (std::size_t i = 0; i < argb.size(); ++i)
    palette.colours[i] = juce::Colour(argb[i]);
  return palette;
}

// The rows must follow the order of Appearance, because appearancePalette indexes them by its
// value. The table is built on first use and stays in place, so references to its entries remain
// valid until static destruction.
const std::array<AppearancePalette, 4>& palettes() {
  static const std::array<AppearancePalette, 4> table = {
      makePalette({0xff111319, 0xff1d212a, 0xff303744, 0xff535863, 0xfff3f1ea, 0xffaeb4c0, 0xfff0a83a, 0xff79b8ff,
                   0xff75c99a, 0xffec8585, 0xff111319, 0xfff3f1ea}),
      makePalette({0xffdfe5ed, 0xffffffff, 0xffc2cddb, 0xff8091a5, 0xff152235, 0xff43556b, 0xffad4f00, 0xff1565b4,
                   0xff116d4a, 0xffac243c, 0xffedf2f7, 0xff244457}),
      makePalette({0xff101914, 0xff1d2a21, 0xff344235, 0xff65714e, 0xffe4efc4, 0xffa9ba8d, 0xffefbf6b, 0xff7bc9d4,
                   0xff9cda72, 0xffef8770, 0xff9eb66d, 0xff1b3421}),
      makePalette({0xff101318, 0xff20242c, 0xff353b46, 0xff59616c, 0xffecebea, 0xffaeb5bd, 0xfff65a46, 0xff6cc5dc,
                   0xff7ed8ae, 0xffff8a80, 0xff0d2427, 0xffb4f1c1}),
  };
  return table;
}

// Dark design colours that stand for a palette role.
constexpr std::pair<juce::uint32, PaletteRole> designRoles[] = {
    {0xff07090d, PaletteRole::background},    {0xff080b10, PaletteRole::background},
    {0xff090b10, PaletteRole::background},    {0xff111319, PaletteRole::background},
    {0xff171b23, PaletteRole::surface},       {0xff1a1e26, PaletteRole::surface},
    {0xff1b2029, PaletteRole::surface},       {0xff1d212a, PaletteRole::surface},
    {0xff222832, PaletteRole::outline},       {0xff282e39, PaletteRole::outline},
    {0xff303744, PaletteRole::outline},       {0xff535863, PaletteRole::muted},
    {0xffd7e5df, PaletteRole::text},          {0xffe5ebe9, PaletteRole::text},
    {0xfff3f1ea, PaletteRole::text},          {0xffa3adbd, PaletteRole::secondaryText},
    {0xffaeb4c0, PaletteRole::secondaryText}, {0xffe9bd72, PaletteRole::accent},
    {0xfff0a83a, PaletteRole::accent},        {0xfff0b45a, PaletteRole::accent},
    {0xff79b8ff, PaletteRole::info},          {0xff79c9df, PaletteRole::info},
    {0xff68d9b5, PaletteRole::success},       {0xff6fc89d, PaletteRole::success},
    {0xff75c99a, PaletteRole::success},       {0xffe36a6a, PaletteRole::danger},
    {0xffec8585, PaletteRole::danger},        {0xffff655f, PaletteRole::danger},
};

struct RampStop {
  float position;
  PaletteRole role;
};

// Positions must rise strictly from one stop to the next, since neutralColour stops at the first
// one not below v and divides by the distance to its predecessor.
constexpr RampStop brightnessRamp[] = {
    {0.0f, PaletteRole::background}, {0.1f, PaletteRole::background}, {0.17f, PaletteRole::surface},
    {0.27f, PaletteRole::outline},   {0.39f, PaletteRole::muted},     {0.75f, PaletteRole::secondaryText},
    {1.0f, PaletteRole::text},
};

// Blends between the two stops around v. For v = 0.33 these are outline at 0.27 and muted at 0.39,
// so the amount is 0.06 / 0.12 = 0.5, an even mix.
juce::Colour neutralColour(const AppearancePalette& palette, float v) {
  // At or below the first stop there is no stop before it to blend from.
  if (v <= brightnessRamp[0].position)
    return palette[brightnessRamp[0].role];
  for (std::size_t i = 1; i < std::size(brightnessRamp); ++i) {
    const auto& stop = brightnessRamp[i];
    if (stop.position < v)
      continue;
    const auto& before = brightnessRamp[i - 1];
    if (v == stop.position)
      return palette[stop.role];
    const float amount = (v - before.position) / (stop.position - before.position);
    return palette[before.role].interpolatedWith(palette[stop.role], amount);
  }
  // Reached only when v lies above the last stop.
  return palette[PaletteRole::text];
}

} // namespace

const AppearancePalette& appearancePalette(Appearance appearance) {
  const auto index = static_cast<std::int32_t>(appearance);
  return palettes()[index >= 1 && index <= 3 ? static_cast<std::size_t>(index) : 0];
}

juce::Colour appearanceColour(juce::Colour design, Appearance appearance) {
  const auto index = static_cast<std::int32_t>(appearance);
  if (index < 1 || index > 3)
    return design;
  if (design.getAlpha() == 0)
    return design;
  const auto& palette = appearancePalette(appearance);
  const juce::uint8 alpha = design.getAlpha();
  // The table holds opaque colours, so alpha is forced to 0xff for the lookup and the saved value
  // is applied to the result.
  const juce::uint32 key = design.withAlpha(static_cast<juce::uint8>(0xff)).getARGB();
  for (const auto& [colour, role] : designRoles)
    if (colour == key)
      return palette[role].withAlpha(alpha);

  const int r = design.getRed(), g = design.getGreen(), b = design.getBlue();
  const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
  const float v = static_cast<float>(hi) / 255.0f;
  // Black has no largest channel to divide by; it counts as unsaturated and ends up as the
  // background colour.
  const float s = hi == 0 ? 0.0f : static_cast<float>(hi - lo) / static_cast<float>(hi);
  const float h = design.getHue();

  juce::Colour result;
  // The second test treats moderately saturated blues as neutral too. For example 0xff202838 has s
  // = 24 / 56 = 0.43 and h = 0.61, so it goes to the ramp, where v = 0.22 lands about halfway
  // between surface and outline.
  if (s < 0.3f || (h > 0.52f && h < 0.68f && s < 0.55f)) {
    result = neutralColour(palette, v);
  } else {
    // Retro reduces hues to accent for reds and oranges, success up to 0.48 and info up to 0.82.
    // Light and Studio keep the hue, raise saturation to at least 0.48 and fix the brightness.
    if (appearance == Appearance::Retro)
      result = palette[h < 0.15f || h > 0.82f ? PaletteRole::accent
                       : h < 0.48f            ? PaletteRole::success
                                              : PaletteRole::info];
    else
      result = juce::Colour(h, std::max(s, 0.48f), appearance == Appearance::Light ? 0.56f : 0.9f, 1.0f);
    // Dark tints stay close to the surface: 0xff204020 has v = 0.25, so only 0.18 + 0.35 * 0.25 =
    // 0.27 of the mapped colour is mixed in.
    if (v < 0.42f)
      result = palette.surface().interpolatedWith(result, 0.18f + 0.35f * v);
  }
  return result.withAlpha(alpha);
}

} // namespace sorvane::ui
