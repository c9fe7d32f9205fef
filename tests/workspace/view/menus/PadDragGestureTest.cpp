/*
 * Checks a pad drag as plain state and geometry, with no window involved. A drag runs from begin()
 * through moves and copy changes to end(), and the gesture keeps the picture's place in between.
 * Moves, copy changes and the end report the area to repaint, which is the picture's area widened
 * by 16 on every side, or empty when nothing changes on screen.
 */
#include "workspace/view/PadDragGesture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using prototype::PadDragGesture;
using Rect = juce::Rectangle<int>;

PadDragGesture::Drag from(int source) {
  PadDragGesture::Drag drag;
  drag.source = source;
  return drag;
}

// Where the picture follows the pointer: at most the pad's own size and
// 180 x 120, 14 past the pointer, 8 inside the window.
TEST(PadDragGestureTest, ThePictureFollowsThePointerInsideTheWindow) {
  struct Case {
    const char* name;
    // The picture has twice the pad's size. 400 x 300 stands for 200 x 150, scaled by 0.8 to 160 x
    // 120; 720 x 120 stands for 360 x 60, halved to 180 x 30.
    int pictureWidth, pictureHeight;
    juce::Point<int> position;
    Rect bounds, area;
  };
  const Rect window(0, 0, 1060, 800);
  // At the far corner the picture is pushed back to 1060 - 8 - 160 = 892 and 800 - 8 - 120 = 672.
  // A window of 100 x 60 cuts it to 84 x 44 without keeping its shape, and one of 10 x 10 leaves
  // nothing.
  const Case cases[] = {
      {"scaled into its box", 400, 300, {300, 300}, window, {314, 314, 160, 120}},
      {"a small pad keeps its size", 200, 100, {300, 300}, window, {314, 314, 100, 50}},
      {"a wide pad is held to 180", 720, 120, {0, 0}, window, {14, 14, 180, 30}},
      {"at the right and bottom edges", 400, 300, {1050, 790}, window, {892, 672, 160, 120}},
      {"above and left of the window", 400, 300, {-100, -50}, window, {8, 8, 160, 120}},
      {"a window smaller than the picture", 400, 300, {50, 50}, {0, 0, 100, 60}, {8, 8, 84, 44}},
      {"a window too small for any", 400, 300, {50, 50}, {0, 0, 10, 10}, {8, 8, 0, 0}},
      {"bounds away from the origin", 400, 300, {0, 0}, {100, 50, 400, 300}, {108, 58, 160, 120}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PadDragGesture drag;
    drag.begin(from(2), juce::Image(juce::Image::ARGB, c.pictureWidth, c.pictureHeight, true));
    const auto move = drag.moved(-1, c.position, c.bounds);
    EXPECT_EQ(drag.pictureArea(), c.area);
    // An empty area must stay empty: expanding it would ask for a 32 x 32 repaint of nothing.
    EXPECT_EQ(move.repaint, c.area.isEmpty() ? c.area : c.area.expanded(16)) << "the first move paints the new place";
  }
}

TEST(PadDragGestureTest, AMoveRepaintsWhereThePictureWasAndIsAndTheSourceIsNoDestination) {
  PadDragGesture drag;
  EXPECT_EQ(drag.moved(6, {10, 10}, {0, 0, 1060, 800}).destination, -1) << "no drag";
  drag.begin(from(2), juce::Image(juce::Image::ARGB, 400, 300, true));
  EXPECT_EQ(drag.moved(6, {100, 100}, {0, 0, 1060, 800}).destination, 6);
  const auto move = drag.moved(2, {200, 150}, {0, 0, 1060, 800});
  EXPECT_EQ(move.destination, -1);
  // The two places span 114 to 374 across and 114 to 284 down; widened by 16, the repaint is 292 x
  // 202 from 98, 98.
  EXPECT_EQ(move.repaint, Rect(114, 114, 160, 120).getUnion(Rect(214, 164, 160, 120)).expanded(16));
  EXPECT_EQ(drag.moved(-1, {200, 150}, {0, 0, 1060, 800}).destination, -1);

  // Without a picture nothing is painted, but the destination still counts.
  PadDragGesture bare;
  bare.begin(from(0), {});
  const auto plain = bare.moved(9, {10, 10}, {0, 0, 1060, 800});
  EXPECT_EQ(plain.destination, 9);
  EXPECT_TRUE(plain.repaint.isEmpty());
}

TEST(PadDragGestureTest, TheCopyBadgeRepaintsOnlyWhenItChangesAndTheEndForgetsEverything) {
  PadDragGesture drag;
  EXPECT_TRUE(drag.setCopy(true).isEmpty()) << "no drag";
  EXPECT_FALSE(drag.copies());
  juce::Image picture(juce::Image::ARGB, 400, 300, true);
  juce::Graphics(picture).fillAll(juce::Colour(0xff3060c0));
  drag.begin(from(3), picture);
  drag.moved(-1, {300, 300}, {0, 0, 1060, 800});
  EXPECT_EQ(drag.setCopy(true), Rect(314, 314, 160, 120).expanded(16));
  EXPECT_TRUE(drag.setCopy(true).isEmpty()) << "unchanged";
  EXPECT_TRUE(drag.copies());

  const auto painted = [&drag] {
    // The image starts out transparent, so an alpha of 0 later proves that nothing was drawn. The
    // inner scope finishes the Graphics before the pixel at the picture's centre is read.
    juce::Image window(juce::Image::ARGB, 1060, 800, true);
    {
      juce::Graphics g(window);
      drag.paint(g);
    }
    return window.getPixelAt(314 + 80, 314 + 60);
  };
  const auto inside = painted();
  EXPECT_GT(inside.getBlue(), inside.getRed()) << "the picture is drawn where it follows the pointer";

  // The end hands over the drag and the last repaint area while clearing its own state, so a
  // second end has neither to give.
  const auto ended = drag.end();
  ASSERT_TRUE(ended.drag.has_value());
  EXPECT_EQ(ended.drag->source, 3);
  EXPECT_EQ(ended.repaint, Rect(314, 314, 160, 120).expanded(16)) << "where the picture was";
  EXPECT_FALSE(drag.active());
  EXPECT_FALSE(drag.copies());
  EXPECT_FALSE(drag.picture().isValid());
  EXPECT_TRUE(drag.pictureArea().isEmpty());
  EXPECT_EQ(painted().getAlpha(), 0) << "nothing is drawn after the end";
  const auto again = drag.end();
  EXPECT_FALSE(again.drag.has_value()) << "once";
  EXPECT_TRUE(again.repaint.isEmpty());
}

} // namespace
} // namespace sorvane::test
