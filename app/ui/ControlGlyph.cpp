/*
 * Builds a glyph from straight segments and circles in a 14-unit box and strokes it, unscaled, in
 * the middle of the given area. The type number selects the path, and the caller's current colour
 * is used.
 */
#include "app/ui/ControlGlyph.h"

#include <initializer_list>

namespace sorvane::ui {
namespace {

struct Segment {
  float x1, y1, x2, y2;
};

// Each segment becomes its own subpath, so unconnected strokes fit in one list. Where two meet,
// their rounded caps cover the corner.
void addSegments(juce::Path& path, std::initializer_list<Segment> segments) {
  for (const auto& s : segments) {
    path.startNewSubPath(s.x1, s.y1);
    path.lineTo(s.x2, s.y2);
  }
}

juce::Path glyphPath(int type) {
  juce::Path path;
  switch (type) {
  case 1:
    addSegments(
        path,
        {{1, 2, 1, 12}, {13, 2, 13, 12}, {1, 7, 13, 7}, {4, 4, 1, 7}, {1, 7, 4, 10}, {10, 4, 13, 7}, {13, 7, 10, 10}});
    break;
  case 2:
    addSegments(path, {{4, 2, 4, 12},
                       {10, 2, 10, 12},
                       {1, 7, 4, 7},
                       {1, 4, 4, 7},
                       {4, 7, 1, 10},
                       {13, 7, 10, 7},
                       {13, 4, 10, 7},
                       {10, 7, 13, 10}});
    break;
  case 3:
  // Both types share the lens, the handle and the horizontal bar; type 3 adds the vertical bar
  // that turns the minus into a plus.
  case 4:
    path.addEllipse(1.0f, 1.0f, 9.0f, 9.0f);
    addSegments(path, {{9, 9, 13, 13}, {3.5f, 5.5f, 7.5f, 5.5f}});
    if (type == 3)
      addSegments(path, {{5.5f, 3.5f, 5.5f, 7.5f}});
    break;
  case 5:
    addSegments(path, {{9, 3, 5, 7}, {5, 7, 9, 11}});
    break;
  case 6:
    addSegments(path, {{5, 3, 9, 7}, {9, 7, 5, 11}});
    break;
  case 7:
    addSegments(path, {{3, 9, 7, 5}, {7, 5, 11, 9}});
    break;
  case 8:
    addSegments(path, {{3, 5, 7, 9}, {7, 9, 11, 5}});
    break;
  case 9:
    addSegments(path, {{11, 2, 11, 12}, {1, 7, 8, 7}, {5, 4, 8, 7}, {8, 7, 5, 10}});
    break;
  default:
    break;
  }
  return path;
}

} // namespace

void drawControlGlyph(juce::Graphics& g, int type, juce::Rectangle<float> area) {
  const auto path = glyphPath(type);
  if (path.isEmpty())
    return;
  // An area 30 by 20 at the origin gives an offset of (8, 3). One narrower than 14 gives a
  // negative offset, so the glyph overhangs equally on both sides.
  const float x = area.getX() + (area.getWidth() - 14.0f) / 2.0f;
  const float y = area.getY() + (area.getHeight() - 14.0f) / 2.0f;
  g.strokePath(path, juce::PathStrokeType(1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
               juce::AffineTransform::translation(x, y));
}

} // namespace sorvane::ui
