/*
 * Maps one raw Dark colour to the current appearance: exact matches on a few design colours come
 * first, then a split by brightness for Studio and Retro, while Light hands the rest to
 * appearanceColour.
 */
#include "app/ui/AdaptedColour.h"

#include "app/ui/AppearanceState.h"

#include <algorithm>

namespace sorvane::ui {

juce::Colour adaptColourToTheme(juce::Colour colour) {
  const auto appearance = currentAppearance();
  if (appearance != Appearance::Light && appearance != Appearance::Retro && appearance != Appearance::Studio)
    return colour;
  const auto& palette = appearancePalette(appearance);
  const auto onAccent = palette[PaletteRole::textOnAccent];
  const auto emphasis = palette[PaletteRole::emphasis];
  // Matching ignores alpha, so a translucent variant of a design colour maps like the opaque one;
  // keepAlpha then restores the caller's alpha.
  const auto opaque = colour.withAlpha(static_cast<juce::uint8>(255)).getARGB();
  const auto keepAlpha = [&colour](juce::Colour mapped) { return mapped.withAlpha(colour.getAlpha()); };
  if (opaque == 0xff111319u || opaque == 0xff171b23u)
    return keepAlpha(onAccent);
  if (opaque == 0xfff3f1eau)
    return keepAlpha(emphasis);
  if (opaque == 0xffaeb4c0u)
    return keepAlpha(onAccent.interpolatedWith(emphasis, 0.72f));
  // Brightness is the largest channel, so the 0.45 limit lies between channel values 114 and 115.
  const float brightness =
      static_cast<float>(std::max({colour.getRed(), colour.getGreen(), colour.getBlue()})) / 255.0f;
  switch (appearance) {
  case Appearance::Studio:
    if (opaque == 0xfff0a83au)
      return keepAlpha(juce::Colour(0xfff0bba0));
    // Brighter colours keep their Dark value in Studio.
    return brightness < 0.45f ? keepAlpha(onAccent.interpolatedWith(emphasis, 0.22f)) : colour;
  case Appearance::Retro:
    // Retro has just two outcomes here: 0xff303744 has brightness 68 / 255 = 0.27 and takes the
    // dark blend, while a bright colour becomes plain emphasis whatever its hue.
    return keepAlpha(brightness < 0.45f ? onAccent.interpolatedWith(emphasis, 0.25f) : emphasis);
  default:
    return keepAlpha(appearanceColour(colour, appearance));
  }
}

} // namespace sorvane::ui
