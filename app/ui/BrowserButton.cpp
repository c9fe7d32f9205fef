/*
 * Draws a text button's face as a vector icon. paintButton has the look and feel draw the
 * background, asks buildIcon for the shapes in a 24 x 24 box, then scales and centres them.
 * Stroked and filled shapes travel in two separate paths, because a single icon can need both.
 */
#include "app/ui/BrowserButton.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>
#include <cmath>

namespace sorvane::ui {
namespace {

// Each call starts its own subpath, so several strokes can be gathered in one path without being
// joined.
void polyline(juce::Path& path, std::initializer_list<juce::Point<float>> points, bool closed = false) {
  bool first = true;
  for (const auto& point : points) {
    if (first)
      path.startNewSubPath(point);
    else
      path.lineTo(point);
    first = false;
  }
  if (closed)
    path.closeSubPath();
}

} // namespace

BrowserButton::BrowserButton(const juce::String& text, int iconKind) : icon(iconKind) {
  setButtonText(text);
  setTitle(text);
  setName(text);
  setTooltip(text);
  getProperties().set("quiet", true);
}

int BrowserButton::iconSize() const {
  // Leaves 5 px on each side and stops at 20: a 28 x 24 button gets 14. Under 10 px the result is
  // negative, which paintButton treats like 0.
  return std::min(std::min(getWidth(), getHeight()) - 10, 20);
}

void BrowserButton::buildIcon(int kind, bool toggledOn, juce::Path& lines, juce::Path& fills) {
  using P = juce::Point<float>;
  switch (kind) {
  case back:
    polyline(lines, {P(16, 5), P(8, 12), P(16, 19)});
    break;
  case forward:
    polyline(lines, {P(8, 5), P(16, 12), P(8, 19)});
    break;
  case up:
    polyline(lines, {P(12, 20), P(12, 4)});
    polyline(lines, {P(5, 11), P(12, 4), P(19, 11)});
    break;
  case folder:
    polyline(lines, {P(2, 5), P(9, 5), P(12, 8), P(22, 8), P(20, 20), P(2, 20)}, true);
    polyline(lines, {P(2, 11), P(21, 11)});
    break;
  case refresh:
    // Angles run clockwise from the top, so the arc goes from three o'clock through 324 degrees.
    // It ends near (18.5, 7.3), the corner of the arrowhead drawn next.
    lines.addCentredArc(12, 12, 8, 8, 0.0f, 0.5f * juce::MathConstants<float>::pi,
                        2.3f * juce::MathConstants<float>::pi, true);
    polyline(lines, {P(18.5f, 3), P(18.5f, 7.3f), P(14.2f, 7.3f)});
    break;
  case close:
    polyline(lines, {P(6, 6), P(18, 18)});
    polyline(lines, {P(6, 18), P(18, 6)});
    break;
  case play:
    fills.addTriangle(7, 4, 21, 12, 7, 20);
    break;
  case stop:
    fills.addRoundedRectangle(5.0f, 5.0f, 14.0f, 14.0f, 1.0f);
    break;
  case favourite: {
    juce::Path star;
    star.addStar({12.0f, 12.0f}, 5, 4.3f, 9.0f);
    lines.addPath(star);
    // The outline is always there; the toggled state adds the filling.
    if (toggledOn)
      fills.addPath(star);
    break;
  }
  case remove:
    polyline(lines, {P(4, 6), P(20, 6)});
    polyline(lines, {P(9, 3), P(15, 3)});
    polyline(lines, {P(6, 6), P(7, 21), P(17, 21), P(18, 6)});
    polyline(lines, {P(10, 10), P(10, 17)});
    polyline(lines, {P(14, 10), P(14, 17)});
    break;
  default:
    break;
  }
}

void BrowserButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  if (icon == none) {
    juce::TextButton::paintButton(g, highlighted, down);
    return;
  }
  const bool on = getToggleState();
  auto& lookAndFeel = getLookAndFeel();
  lookAndFeel.drawButtonBackground(g, *this, findColour(on ? buttonOnColourId : buttonColourId), highlighted, down);

  const int size = iconSize();
  if (size <= 0)
    return;
  juce::Path lines, fills;
  buildIcon(icon, on, lines, fills);
  const float scale = (float)size / 24.0f;
  const auto centre = getLocalBounds().toFloat().getCentre();
  // Brings the box's centre (12, 12) to the button's centre. A size of 18 gives a scale of 0.75
  // and an offset of 9.
  const auto transform =
      juce::AffineTransform::scale(scale).translated(centre.x - 12.0f * scale, centre.y - 12.0f * scale);
  lines.applyTransform(transform);
  fills.applyTransform(transform);

  const auto colour = on ? currentAppearanceColour(juce::Colour(0xfff0a83a)).withAlpha(isEnabled() ? 1.0f : 0.4f)
                         : buttonTextColour(*this, highlighted);
  g.setColour(colour);
  // Stroked after the transform, so the line stays 1.7 px thick at every icon size.
  g.strokePath(lines, juce::PathStrokeType(1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
  g.fillPath(fills);
}

} // namespace sorvane::ui
