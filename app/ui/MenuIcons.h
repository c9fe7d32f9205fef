#pragma once

#include <juce_graphics/juce_graphics.h>

namespace sorvane::ui {

// The line icons of menus and a few buttons. An icon's code is its value
// here: menus across the program rely on each code always drawing the same
// picture, so new icons go at the end.
enum class MenuIcon : int {
  folderPlus, // loading and opening
  arrowUp,
  twoSheets,     // copying and collecting
  swapArrows,    // replacing and swapping
  bin,           // clearing
  exportTray,    // export and bounce
  threeSliders,  // keeping edits, sample edits
  circularArrow, // resetting
  waveform,      // between two rails
  plusBetweenPosts,
  threeFaders,
  arrowRight,
  fadeIn,
  fadeOut,
  play, // pad playback
  lightningBolt,
  envelope, // over a base line
  fourSquares,
  mixerBox,
  levelBars,
  twoRings, // overlapping
  balanceScale,
  tickedBox,
  stretch,
};

inline constexpr int menuIconCount = static_cast<int>(MenuIcon::stretch) + 1;
inline constexpr int menuIconSize = 20;

// A fresh 20 x 20 transparent image with the icon drawn in `colour`; a value
// outside the enumeration (a code cast from a number) gives the blank image.
juce::Image createMenuIcon(MenuIcon icon, juce::Colour colour);

} // namespace sorvane::ui
