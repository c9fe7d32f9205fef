/*
 * Keeps the state of one drag between begin and end and works out where its picture goes. The
 * optional drag is the switch: without it, moves and badge changes return nothing to do. The calls
 * never repaint; they return the area that went stale, and paint later draws from the stored
 * image, area and copy flag.
 */
#include "workspace/view/PadDragGesture.h"

#include "workspace/view/PadDragPicture.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

// The picture's shadow and badge reach past its area.
juce::Rectangle<int> grown(juce::Rectangle<int> area) {
  // 16 covers the shadow's radius of 12 plus its drop of 4. An empty area stays empty instead of
  // growing into a 32 x 32 patch.
  return area.isEmpty() ? area : area.expanded(16);
}

} // namespace

void PadDragGesture::begin(Drag captured, juce::Image picture) {
  drag = std::move(captured);
  image = std::move(picture);
  area = {};
  copy = false;
}

PadDragGesture::Move PadDragGesture::moved(int found, juce::Point<int> position, juce::Rectangle<int> bounds) {
  if (!drag)
    return {};
  Move move;
  if (image.isValid()) {
    // The snapshot is at twice the pad's size; the picture is the pad's own
    // size at most, 180 x 120, and stays 8 inside the bounds.
    const double halfWidth = image.getWidth() / 2.0;
    const double halfHeight = image.getHeight() / 2.0;
    // One factor for both sides keeps the proportions, and 1.0 prevents enlarging. A 400 x 300
    // snapshot halves to 200 x 150, t is 0.8, and the picture is 160 x 120.
    const double t = std::min({1.0, 180.0 / halfWidth, 120.0 / halfHeight});
    const int roomWidth = std::max(0, bounds.getWidth() - 16);
    const int roomHeight = std::max(0, bounds.getHeight() - 16);
    // Capping at the room keeps the upper limit passed to jlimit from falling below the lower one
    // in tiny bounds.
    const int width = std::min(static_cast<int>(std::lround(halfWidth * t)), roomWidth);
    const int height = std::min(static_cast<int>(std::lround(halfHeight * t)), roomHeight);
    const int left = bounds.getX() + 8, top = bounds.getY() + 8;
    const int x = juce::jlimit(left, left + roomWidth - width, position.x + 14);
    const int y = juce::jlimit(top, top + roomHeight - height, position.y + 14);
    const juce::Rectangle<int> next(x, y, width, height);
    const auto old = area;
    area = next;
    // The union with the old area also erases the picture where it was.
    move.repaint = old.isEmpty() ? grown(next) : (next.isEmpty() ? grown(old) : grown(old.getUnion(next)));
  }
  move.destination = found == drag->source ? -1 : found;
  return move;
}

juce::Rectangle<int> PadDragGesture::setCopy(bool copies) {
  if (!drag || copies == copy)
    return {};
  copy = copies;
  return grown(area);
}

PadDragGesture::End PadDragGesture::end() {
  // The repaint area must be taken before area is cleared. A moved-from optional still holds a
  // value, so the reset below is what makes active() false.
  End ended{std::move(drag), grown(area)};
  drag.reset();
  image = {};
  area = {};
  copy = false;
  return ended;
}

void PadDragGesture::paint(juce::Graphics& g) const {
  if (!drag || !image.isValid() || area.isEmpty())
    return;
  paintPadDragPicture(g, image, area, copy);
}

} // namespace sorvane::prototype
