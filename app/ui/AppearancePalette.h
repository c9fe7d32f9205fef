#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

namespace sorvane::ui {

// The stored values are these names ("Dark", "Light", "Retro", "Studio").
enum class Appearance : std::int32_t { Dark = 0, Light = 1, Retro = 2, Studio = 3 };

enum class PaletteRole : int {
  background,
  surface,
  outline,
  muted,
  text,
  secondaryText,
  accent,
  info,
  success,
  danger,
  textOnAccent,
  emphasis
};

struct AppearancePalette {
  std::array<juce::Colour, 12> colours;

  juce::Colour operator[](PaletteRole role) const { return colours[static_cast<std::size_t>(role)]; }
  juce::Colour background() const { return (*this)[PaletteRole::background]; }
  juce::Colour surface() const { return (*this)[PaletteRole::surface]; }
  juce::Colour outline() const { return (*this)[PaletteRole::outline]; }
  juce::Colour muted() const { return (*this)[PaletteRole::muted]; }
  juce::Colour text() const { return (*this)[PaletteRole::text]; }
  juce::Colour secondaryText() const { return (*this)[PaletteRole::secondaryText]; }
  juce::Colour accent() const { return (*this)[PaletteRole::accent]; }
};

// Any value other than Light, Retro or Studio gives the Dark palette.
const AppearancePalette& appearancePalette(Appearance appearance);

// Translates a colour designed for Dark into the given appearance: known
// design colours take their role's colour, others are mapped by brightness
// (neutrals) or hue. Alpha is kept; Dark and alpha 0 are returned unchanged.
juce::Colour appearanceColour(juce::Colour design, Appearance appearance);

} // namespace sorvane::ui
