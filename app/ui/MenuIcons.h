#pragma once

#include <juce_graphics/juce_graphics.h>

namespace sorvane::ui {

inline constexpr int menuIconCount = 24;
inline constexpr int menuIconSize = 20;

// A fresh 20 x 20 transparent image with line icon `icon` (0 to 23) drawn in
// `colour`; any other code gives the blank image. Each code always draws the
// same picture: menus across the program rely on it.
juce::Image createMenuIcon(int icon, juce::Colour colour);

} // namespace sorvane::ui
