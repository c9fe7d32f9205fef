/*
 * Checks the function that draws a menu icon from an enum value and a colour into a 20 px image.
 * Numbers are cast to the enum so that the tests can walk the whole table and step outside it. The
 * icons are judged by their pixels alone: bounds, colour, repeatability and difference from one
 * another.
 */
#include "app/ui/MenuIcons.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/ImagePixels.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

bool fullyTransparent(const juce::Image& image) {
  // The empty rectangle exempts no pixel, so the whole image has to be clear.
  return clearOutside(image, {});
}

// Icons by their codes, as a stored or counted number reaches them.
juce::Image iconOfCode(int code, juce::Colour colour) {
  return ui::createMenuIcon(static_cast<ui::MenuIcon>(code), colour);
}

class MenuIconsTest : public GuiTest {};

TEST_F(MenuIconsTest, CodesOutsideTheTableGiveABlankTwentyPixelImage) {
  // The codes -1 and 24 lie just outside the table at either end; the others are far away, down to
  // the smallest int.
  for (int code : {24, -1, 100, std::numeric_limits<int>::min()}) {
    const auto image = iconOfCode(code, juce::Colours::white);
    EXPECT_EQ(image.getWidth(), 20) << code;
    EXPECT_EQ(image.getHeight(), 20) << code;
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_TRUE(fullyTransparent(image)) << code;
  }
}

TEST_F(MenuIconsTest, EveryIconDrawsInsideItsImageInTheColourAskedAndTheSameEachTime) {
  const auto colour = juce::Colour(0xffbec9d5);
  // The sheet has cells of 22 px, each a 20 px icon with a 1 px border, so icon 3 starts at x =
  // 67.
  juce::Image sheet(juce::Image::ARGB, 24 * 22, 22, true);
  juce::Graphics g(sheet);
  g.fillAll(juce::Colour(0xff1d212a));
  for (int code = 0; code < ui::menuIconCount; ++code) {
    // Drawn twice to show that nothing carries over from one call to the next.
    const auto first = iconOfCode(code, colour);
    const auto second = iconOfCode(code, colour);
    EXPECT_TRUE(samePixels(first, second)) << code;
    EXPECT_FALSE(fullyTransparent(first)) << code;
    // Shapes stay within 2..18; only half a line width may spill to pixel 1
    // or 18, and the lightning bolt's sharp mitred tips a pixel further.
    const auto inside = code == static_cast<int>(ui::MenuIcon::lightningBolt) ? juce::Rectangle<int>(0, 0, 20, 20)
                                                                              : juce::Rectangle<int>(1, 1, 18, 18);
    EXPECT_TRUE(clearOutside(first, inside)) << code;
    // Smoothed edges are partly transparent, so the most opaque pixel is sought and its alpha
    // dropped before its colour is compared.
    juce::Colour strongest = juce::Colours::transparentBlack;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        if (first.getPixelAt(x, y).getAlpha() > strongest.getAlpha())
          strongest = first.getPixelAt(x, y);
    EXPECT_GT(strongest.getAlpha(), 150) << code;
    EXPECT_TRUE(near(strongest.withAlpha(1.0f), colour, 3)) << code << ": drawn in the given colour";
    g.drawImageAt(first, 1 + 22 * code, 1);
  }
  writeSnapshot("menu-icons", sheet);
  // Each code draws its own picture.
  for (int a = 0; a < ui::menuIconCount; ++a)
    for (int b = a + 1; b < ui::menuIconCount; ++b)
      EXPECT_FALSE(samePixels(iconOfCode(a, colour), iconOfCode(b, colour))) << a << " " << b;
}

TEST_F(MenuIconsTest, PlayIconIsFilledAndTheBinIsHollow) {
  const auto play = ui::createMenuIcon(ui::MenuIcon::play, juce::Colours::white);
  EXPECT_EQ(play.getPixelAt(9, 10).getAlpha(), 255);
  const auto bin = ui::createMenuIcon(ui::MenuIcon::bin, juce::Colours::white);
  // The middle of the bin must be empty, while x = 8 on the same row hits one of its strokes.
  EXPECT_EQ(bin.getPixelAt(10, 11).getAlpha(), 0);
  EXPECT_GT(bin.getPixelAt(8, 11).getAlpha(), 150);
}

} // namespace
} // namespace sorvane::test
