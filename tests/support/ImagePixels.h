#pragma once

#include <juce_graphics/juce_graphics.h>

namespace sorvane::test {

// Two images of the same size whose every pixel is equal.
inline bool samePixels(const juce::Image& a, const juce::Image& b) {
  if (a.getBounds() != b.getBounds())
    return false;
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x)
      if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
        return false;
  return true;
}

} // namespace sorvane::test
