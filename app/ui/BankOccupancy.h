#pragma once

#include <juce_graphics/juce_graphics.h>

namespace sorvane::ui {

// The 4 x 4 map of a bank's 16 slots inside `area` (slot i at column i mod 4,
// row i / 4): empty slots dark, occupied ones light, or in the accent when
// highlighted. Shared by the pad menus' bank icons and the Mixer's bank
// filter.
void drawBankOccupancy(juce::Graphics& g, juce::Rectangle<float> area, juce::uint16 occupied, bool highlight);

} // namespace sorvane::ui
