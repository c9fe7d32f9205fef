/*
 * Draws each filter shape as one open path, with y growing downwards, and wraps it in a drawable
 * that is stroked but not filled. The points stay at least 1 unit inside the 24 by 18 box, so the
 * 1.7 wide stroke is not cut off.
 */
#include "edit/view/EqualizerShapeIcons.h"

namespace sorvane::prototype {

std::unique_ptr<juce::Drawable> makeShapeIcon(std::uint8_t shape) {
  juce::Path p;
  switch (shape) {
  case 0: // Bell
    p.startNewSubPath(1, 11);
    p.cubicTo(7, 11, 6, 3, 12, 3);
    p.cubicTo(18, 3, 17, 11, 23, 11);
    break;
  case 1: // Low shelf
    p.startNewSubPath(1, 3);
    p.lineTo(7, 3);
    p.cubicTo(12, 3, 12, 11, 17, 11);
    p.lineTo(23, 11);
    break;
  case 2: // High shelf
    p.startNewSubPath(1, 11);
    p.lineTo(7, 11);
    p.cubicTo(12, 11, 12, 3, 17, 3);
    p.lineTo(23, 3);
    break;
  case 3: // Low cut
    p.startNewSubPath(1, 15);
    p.cubicTo(8, 15, 7, 5, 13, 5);
    p.lineTo(23, 5);
    break;
  case 4: // High cut
    p.startNewSubPath(1, 5);
    p.lineTo(11, 5);
    p.cubicTo(17, 5, 16, 15, 23, 15);
    break;
  case 5: // Notch
    p.startNewSubPath(1, 3);
    p.cubicTo(10, 3, 9, 15, 12, 15);
    p.cubicTo(15, 15, 14, 3, 23, 3);
    break;
  case 6: // Band pass
    p.startNewSubPath(1, 15);
    p.cubicTo(7, 15, 6, 3, 12, 3);
    p.cubicTo(18, 3, 17, 15, 23, 15);
    break;
  case 7: // Tilt
    p.startNewSubPath(1, 14);
    p.lineTo(23, 2);
    break;
  // An unknown code yields no drawable, so callers must test the pointer before using it.
  default:
    return nullptr;
  }
  auto icon = std::make_unique<juce::DrawablePath>();
  icon->setPath(p);
  // A DrawablePath is filled black by default, which would close these open curves into solid
  // areas.
  icon->setFill(juce::FillType(juce::Colours::transparentBlack));
  icon->setStrokeFill(juce::FillType(juce::Colours::black));
  icon->setStrokeType(juce::PathStrokeType(1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
  return icon;
}

} // namespace sorvane::prototype
