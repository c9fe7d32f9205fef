/*
 * Draws a bank's slot mask as a grid of small rounded squares in the colours of the current
 * appearance.
 */
#include "app/ui/BankOccupancy.h"

#include "app/ui/AppearanceState.h"
#include "kit/PadAddress.h"

namespace sorvane::ui {

void drawBankOccupancy(juce::Graphics& g, juce::Rectangle<float> area, juce::uint16 occupied, bool highlight) {
  // Both axes use the width, so the area should be square: 24 px gives cells of 6 and squares of
  // 4.7.
  const float cell = area.getWidth() / 4.0f;
  const float size = cell - 1.3f;
  const auto empty = currentAppearanceColour(juce::Colour(0xff3a414e));
  const auto loaded = currentAppearanceColour(juce::Colour(highlight ? 0xfff0a83a : 0xffaeb4c0));
  for (int i = 0; i < static_cast<int>(domain::PadAddress::slotsPerBank); ++i) {
    g.setColour((occupied >> i) & 1 ? loaded : empty);
    g.fillRoundedRectangle(area.getX() + static_cast<float>(i % 4) * cell,
                           area.getY() + static_cast<float>(i / 4) * cell, size, size, 0.8f);
  }
}

} // namespace sorvane::ui
