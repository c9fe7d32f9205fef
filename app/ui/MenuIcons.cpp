/*
 * Draws menu icons as vector shapes on a small square image. createMenuIcon makes the transparent
 * image, sets the colour and hands a Pen to drawIcon, where a switch picks the strokes, frames,
 * blocks and rings for the icon. Coordinates are image pixels from 0 to 20 with y growing
 * downwards, so a shape centred on 10 sits in the middle.
 */
#include "app/ui/MenuIcons.h"

#include <initializer_list>
#include <utility>

namespace sorvane::ui {
namespace {

constexpr float thickness = 1.35f;

// A straight stroke from (x1, y1) to (x2, y2).
struct Segment {
  float x1, y1, x2, y2;
};

struct Box {
  float x, y, w, h;
};

// Holds a reference to the Graphics, so it must not outlive it; the colour is whatever was set
// there beforehand.
struct Pen {
  juce::Graphics& g;

  void lines(std::initializer_list<Segment> segments) const {
    // Each segment is stroked as a path of its own with square-cut ends, so segments that meet get
    // no mitred corner; outlines that need one go through stroke() as a single path.
    for (const auto& s : segments) {
      juce::Path path;
      path.startNewSubPath(s.x1, s.y1);
      path.lineTo(s.x2, s.y2);
      stroke(path);
    }
  }
  void frames(std::initializer_list<Box> boxes, float corner, float width = thickness) const {
    for (const auto& b : boxes)
      g.drawRoundedRectangle(b.x, b.y, b.w, b.h, corner, width);
  }
  void blocks(std::initializer_list<Box> boxes) const {
    for (const auto& b : boxes)
      g.fillRoundedRectangle(b.x, b.y, b.w, b.h, 1.0f);
  }
  void rings(std::initializer_list<Box> boxes) const {
    for (const auto& b : boxes)
      g.drawEllipse(b.x, b.y, b.w, b.h, thickness);
  }
  void stroke(const juce::Path& path) const {
    g.strokePath(path, juce::PathStrokeType(thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
  }
};

void drawIcon(const Pen& pen, MenuIcon icon) {
  switch (icon) {
  case MenuIcon::folderPlus:
    pen.frames({{2.5f, 5.5f, 15, 11}}, 2);
    pen.lines({{3, 5, 3, 3}, {3, 3, 8, 3}, {10, 8, 10, 14}, {7, 11, 13, 11}});
    break;
  case MenuIcon::arrowUp:
    pen.lines({{10, 17, 10, 3}, {4, 9, 10, 3}, {16, 9, 10, 3}});
    break;
  case MenuIcon::twoSheets:
    pen.frames({{7, 7, 10, 10}}, 1.5f);
    pen.lines({{4, 13, 3, 13}, {3, 13, 3, 3}, {3, 3, 13, 3}, {13, 3, 13, 4}});
    break;
  case MenuIcon::swapArrows:
    pen.lines({{3, 6, 17, 6}, {13, 2, 17, 6}, {13, 10, 17, 6}, {17, 14, 3, 14}, {7, 10, 3, 14}, {7, 18, 3, 14}});
    break;
  case MenuIcon::bin:
    pen.lines({{3, 5, 17, 5}, {7, 2.5f, 13, 2.5f}});
    pen.frames({{5, 5, 10, 12}}, 1.5f);
    pen.lines({{8, 8, 8, 14}, {12, 8, 12, 14}});
    break;
  case MenuIcon::exportTray:
    pen.lines({{10, 3, 10, 13}, {6, 7, 10, 3}, {14, 7, 10, 3}, {3, 12, 3, 17}, {3, 17, 17, 17}, {17, 17, 17, 12}});
    break;
  case MenuIcon::threeSliders:
    pen.lines({{3, 5, 17, 5}, {3, 10, 17, 10}, {3, 15, 17, 15}});
    // Each block is centred on its rail: 2.5 plus half of 5 gives the rail at y 5.
    pen.blocks({{6, 2.5f, 3, 5}, {12, 7.5f, 3, 5}, {7, 12.5f, 3, 5}});
    break;
  case MenuIcon::circularArrow: {
    juce::Path arc;
    // JUCE measures arc angles clockwise from the top, so this runs from 3 o'clock through 324
    // degrees to 54 degrees past the top. That end lies at about (15.3, 6.2), the corner where the
    // two arrowhead strokes meet.
    arc.addCentredArc(10, 10, 6.5f, 6.5f, 0.0f, juce::MathConstants<float>::pi / 2.0f,
                      2.3f * juce::MathConstants<float>::pi, true);
    pen.stroke(arc);
    pen.lines({{15.3f, 2.5f, 15.3f, 6.2f}, {15.3f, 6.2f, 11.6f, 6.2f}});
    break;
  }
  case MenuIcon::waveform:
    pen.lines({{3, 4, 17, 4}, {3, 16, 17, 16}});
    // The bars are mirrored about y 10, with heights 2, 5, 8, 5 and 2.
    pen.lines({{4, 9, 4, 11}, {7, 7.5f, 7, 12.5f}, {10, 6, 10, 14}, {13, 7.5f, 13, 12.5f}, {16, 9, 16, 11}});
    break;
  case MenuIcon::plusBetweenPosts:
    pen.lines({{4, 2, 4, 18}, {16, 2, 16, 18}, {4, 3, 7, 3}, {13, 17, 16, 17}, {7, 10, 13, 10}, {10, 6, 10, 14}});
    break;
  case MenuIcon::threeFaders:
    pen.lines({{4, 3, 4, 17}, {10, 3, 10, 17}, {16, 3, 16, 17}});
    pen.blocks({{2, 11, 4, 3}, {8, 5, 4, 3}, {14, 11, 4, 3}});
    break;
  case MenuIcon::arrowRight:
    pen.lines({{3, 10, 17, 10}, {12, 5, 17, 10}, {12, 15, 17, 10}});
    break;
  case MenuIcon::fadeIn:
    // The line climbs from y 16 to y 4, since a smaller y is higher; fadeOut mirrors it.
    pen.lines({{3, 17, 17, 17}, {3, 16, 17, 4}});
    break;
  case MenuIcon::fadeOut:
    pen.lines({{3, 17, 17, 17}, {3, 4, 17, 16}});
    break;
  case MenuIcon::play: {
    juce::Path triangle;
    triangle.addTriangle(6, 3, 6, 17, 17, 10);
    pen.g.fillPath(triangle);
    break;
  }
  case MenuIcon::lightningBolt: {
    juce::Path bolt;
    bolt.startNewSubPath(11, 2);
    // Naming the first pair gives the list its element type, which the bare braces after it then
    // take.
    for (const auto& [x, y] : {std::pair{4, 11}, {9, 11}, {8, 18}, {16, 8}, {11, 8}})
      bolt.lineTo(static_cast<float>(x), static_cast<float>(y));
    // Closing joins (11, 8) back to (11, 2) with a mitred corner instead of two cut ends.
    bolt.closeSubPath();
    pen.stroke(bolt);
    break;
  }
  case MenuIcon::envelope: {
    pen.lines({{2, 16, 18, 16}});
    juce::Path envelope;
    envelope.startNewSubPath(2, 12);
    envelope.cubicTo(5, 12, 5, 4, 9, 4);
    envelope.cubicTo(13, 4, 12, 12, 18, 12);
    pen.stroke(envelope);
    break;
  }
  case MenuIcon::fourSquares:
    pen.frames({{3, 3, 6, 6}, {11, 3, 6, 6}, {3, 11, 6, 6}, {11, 11, 6, 6}}, 1.2f);
    break;
  case MenuIcon::mixerBox:
    pen.frames({{3, 3, 14, 14}}, 2);
    pen.lines({{7, 6, 7, 14}, {13, 6, 13, 14}});
    pen.blocks({{5, 8, 4, 3}, {11, 11, 4, 3}});
    break;
  case MenuIcon::levelBars:
    pen.frames({{2, 6, 4, 8}, {8, 3, 4, 14}, {14, 6, 4, 8}}, 1.5f);
    break;
  case MenuIcon::twoRings:
    pen.rings({{2, 4, 11, 11}, {7, 6, 11, 11}});
    break;
  case MenuIcon::balanceScale:
    pen.lines({{10, 3, 10, 17}, {3, 7, 17, 7}, {4.5f, 7, 4.5f, 10}, {15.5f, 7, 15.5f, 10}});
    pen.rings({{2, 10, 5, 5}, {13, 10, 5, 5}});
    break;
  case MenuIcon::tickedBox:
    pen.frames({{3, 3, 14, 14}}, 2);
    pen.lines({{6, 10, 9, 13}, {9, 13, 14, 7}});
    break;
  case MenuIcon::stretch:
    pen.lines({{2, 15, 18, 15}, {2, 15, 5, 12}, {2, 15, 5, 18}, {18, 15, 15, 12}, {18, 15, 15, 18}});
    pen.lines({{5, 5, 5, 9}, {10, 2, 10, 11}, {15, 4, 15, 9}});
    break;
  // A new enumerator without a case here leaves the image blank.
  default:
    break;
  }
}

} // namespace

juce::Image createMenuIcon(MenuIcon icon, juce::Colour colour) {
  juce::Image image(juce::Image::ARGB, menuIconSize, menuIconSize, true, juce::NativeImageType());
  // The bound follows the enumerator that menuIconCount names, so an icon appended after it stays
  // blank until the constant is moved along.
  if (static_cast<int>(icon) < 0 || static_cast<int>(icon) >= menuIconCount)
    return image;
  juce::Graphics g(image);
  g.setColour(colour);
  drawIcon(Pen{g}, icon);
  return image;
}

} // namespace sorvane::ui
