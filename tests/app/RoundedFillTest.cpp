#include "app/ui/RoundedFill.h"
#include "tests/app/GuiFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

class RoundedFillTest : public GuiTest {};

// Painted under the clip of a repaint, the plain rectangles away from the
// corners leave the pixels of the rounded path; the path alone loses a level
// in the last column of a clip, so a repaint drew a faint seam there.
TEST_F(RoundedFillTest, AnyClipGivesThePixelsOfTheRoundedPath) {
  const juce::Rectangle<int> area(10, 8, 300, 120);
  struct Case {
    const char* what;
    std::vector<juce::Rectangle<int>> clip;
    float corner;
  };
  const std::vector<Case> cases{
      {"a strip in the middle", {{150, 8, 10, 120}}, 11.0f},
      {"two strips apart", {{40, 20, 10, 90}, {250, 8, 12, 120}}, 5.0f},
      {"over a corner", {{0, 0, 30, 30}}, 11.0f},
      {"a strip beside a corner and a far one", {{300, 100, 20, 40}, {100, 60, 5, 5}}, 5.0f},
      {"the whole area", {{0, 0, 320, 140}}, 3.0f},
      {"a corner larger than half the height", {{20, 8, 280, 12}}, 80.0f},
      {"no rounding", {{5, 5, 100, 100}}, 0.0f},
  };
  for (const auto& c : cases) {
    const auto draw = [&](bool fast) {
      juce::Image image(juce::Image::ARGB, 330, 140, true);
      juce::Graphics g(image);
      g.fillAll(juce::Colour(0xff111319));
      juce::RectangleList<int> region;
      for (const auto& r : c.clip)
        region.add(r);
      g.reduceClipRegion(region);
      g.setColour(juce::Colour(0xff1d212a));
      if (fast)
        ui::fillRoundedArea(g, area, c.corner);
      else
        g.fillRoundedRectangle(area.toFloat(), c.corner);
      return image;
    };
    const auto fast = draw(true), path = draw(false);
    int differing = 0;
    for (int y = 0; y < fast.getHeight(); ++y)
      for (int x = 0; x < fast.getWidth(); ++x)
        differing += near(fast.getPixelAt(x, y), path.getPixelAt(x, y), 1) ? 0 : 1;
    EXPECT_EQ(differing, 0) << c.what;
  }
}

} // namespace
} // namespace sorvane::test
