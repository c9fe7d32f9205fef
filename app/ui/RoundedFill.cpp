#include "app/ui/RoundedFill.h"

#include <cmath>

namespace sorvane::ui {

void fillRoundedArea(juce::Graphics& g, juce::Rectangle<int> area, float corner) {
  if (area.isEmpty())
    return;
  // A corner never rounds more than this square: the path clamps it to half
  // the shorter side.
  const int k = corner > 0.0f ? static_cast<int>(std::ceil(corner)) : 0;
  const juce::Rectangle<int> corners[] = {{area.getX(), area.getY(), k, k},
                                          {area.getRight() - k, area.getY(), k, k},
                                          {area.getX(), area.getBottom() - k, k, k},
                                          {area.getRight() - k, area.getBottom() - k, k, k}};
  for (const auto& square : corners)
    if (!square.isEmpty() && g.clipRegionIntersects(square)) {
      g.fillRoundedRectangle(area.toFloat(), corner);
      return;
    }
  g.fillRect(area);
}

} // namespace sorvane::ui
