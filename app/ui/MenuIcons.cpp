#include "app/ui/MenuIcons.h"

#include <cmath>

namespace sorvane::ui {
namespace {

constexpr float thickness = 1.35f;

struct Pen {
  juce::Graphics& g;

  void line(float x1, float y1, float x2, float y2) const {
    juce::Path path;
    path.startNewSubPath(x1, y1);
    path.lineTo(x2, y2);
    stroke(path);
  }
  void frame(float x, float y, float w, float h, float corner, float width = thickness) const {
    g.drawRoundedRectangle(x, y, w, h, corner, width);
  }
  void block(float x, float y, float w, float h) const { g.fillRoundedRectangle(x, y, w, h, 1.0f); }
  void ring(float x, float y, float w, float h) const { g.drawEllipse(x, y, w, h, thickness); }
  void stroke(const juce::Path& path) const {
    g.strokePath(path, juce::PathStrokeType(thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
  }
};

void drawIcon(const Pen& pen, int icon) {
  auto& g = pen.g;
  switch (icon) {
  case 0:
    pen.frame(2.5f, 5.5f, 15.0f, 11.0f, 2.0f);
    pen.line(3, 5, 3, 3);
    pen.line(3, 3, 8, 3);
    pen.line(10, 8, 10, 14);
    pen.line(7, 11, 13, 11);
    break;
  case 1:
    pen.line(10, 17, 10, 3);
    pen.line(4, 9, 10, 3);
    pen.line(16, 9, 10, 3);
    break;
  case 2:
    pen.frame(7, 7, 10, 10, 1.5f);
    pen.line(4, 13, 3, 13);
    pen.line(3, 13, 3, 3);
    pen.line(3, 3, 13, 3);
    pen.line(13, 3, 13, 4);
    break;
  case 3:
    pen.line(3, 6, 17, 6);
    pen.line(13, 2, 17, 6);
    pen.line(13, 10, 17, 6);
    pen.line(17, 14, 3, 14);
    pen.line(7, 10, 3, 14);
    pen.line(7, 18, 3, 14);
    break;
  case 4:
    pen.line(3, 5, 17, 5);
    pen.line(7, 2.5f, 13, 2.5f);
    pen.frame(5, 5, 10, 12, 1.5f);
    pen.line(8, 8, 8, 14);
    pen.line(12, 8, 12, 14);
    break;
  case 5:
    pen.line(10, 3, 10, 13);
    pen.line(6, 7, 10, 3);
    pen.line(14, 7, 10, 3);
    pen.line(3, 12, 3, 17);
    pen.line(3, 17, 17, 17);
    pen.line(17, 17, 17, 12);
    break;
  case 6:
    for (float y : {5.0f, 10.0f, 15.0f})
      pen.line(3, y, 17, y);
    pen.block(6, 2.5f, 3, 5);
    pen.block(12, 7.5f, 3, 5);
    pen.block(7, 12.5f, 3, 5);
    break;
  case 7: {
    juce::Path arc;
    arc.addCentredArc(10, 10, 6.5f, 6.5f, 0.0f, juce::MathConstants<float>::pi / 2.0f,
                      2.3f * juce::MathConstants<float>::pi, true);
    pen.stroke(arc);
    pen.line(15.3f, 2.5f, 15.3f, 6.2f);
    pen.line(15.3f, 6.2f, 11.6f, 6.2f);
    break;
  }
  case 8: {
    pen.line(3, 4, 17, 4);
    pen.line(3, 16, 17, 16);
    const float xs[] = {4, 7, 10, 13, 16};
    const float es[] = {1, 2.5f, 4, 2.5f, 1};
    for (int i = 0; i < 5; ++i)
      pen.line(xs[i], 10 - es[i], xs[i], 10 + es[i]);
    break;
  }
  case 9:
    pen.line(4, 2, 4, 18);
    pen.line(16, 2, 16, 18);
    pen.line(4, 3, 7, 3);
    pen.line(13, 17, 16, 17);
    pen.line(7, 10, 13, 10);
    pen.line(10, 6, 10, 14);
    break;
  case 10:
    for (float x : {4.0f, 10.0f, 16.0f})
      pen.line(x, 3, x, 17);
    pen.block(2, 11, 4, 3);
    pen.block(8, 5, 4, 3);
    pen.block(14, 11, 4, 3);
    break;
  case 11:
    pen.line(3, 10, 17, 10);
    pen.line(12, 5, 17, 10);
    pen.line(12, 15, 17, 10);
    break;
  case 12:
    pen.line(3, 17, 17, 17);
    pen.line(3, 16, 17, 4);
    break;
  case 13:
    pen.line(3, 17, 17, 17);
    pen.line(3, 4, 17, 16);
    break;
  case 14: {
    juce::Path triangle;
    triangle.addTriangle(6, 3, 6, 17, 17, 10);
    g.fillPath(triangle);
    break;
  }
  case 15: {
    juce::Path bolt;
    bolt.startNewSubPath(11, 2);
    bolt.lineTo(4, 11);
    bolt.lineTo(9, 11);
    bolt.lineTo(8, 18);
    bolt.lineTo(16, 8);
    bolt.lineTo(11, 8);
    bolt.closeSubPath();
    pen.stroke(bolt);
    break;
  }
  case 16: {
    pen.line(2, 16, 18, 16);
    juce::Path envelope;
    envelope.startNewSubPath(2, 12);
    envelope.cubicTo(5, 12, 5, 4, 9, 4);
    envelope.cubicTo(13, 4, 12, 12, 18, 12);
    pen.stroke(envelope);
    break;
  }
  case 17:
    for (float y : {3.0f, 11.0f})
      for (float x : {3.0f, 11.0f})
        pen.frame(x, y, 6, 6, 1.2f);
    break;
  case 18:
    pen.frame(3, 3, 14, 14, 2);
    pen.line(7, 6, 7, 14);
    pen.line(13, 6, 13, 14);
    pen.block(5, 8, 4, 3);
    pen.block(11, 11, 4, 3);
    break;
  case 19:
    pen.frame(2, 6, 4, 8, 1.5f);
    pen.frame(8, 3, 4, 14, 1.5f);
    pen.frame(14, 6, 4, 8, 1.5f);
    break;
  case 20:
    pen.ring(2, 4, 11, 11);
    pen.ring(7, 6, 11, 11);
    break;
  case 21:
    pen.line(10, 3, 10, 17);
    pen.line(3, 7, 17, 7);
    pen.line(4.5f, 7, 4.5f, 10);
    pen.line(15.5f, 7, 15.5f, 10);
    pen.ring(2, 10, 5, 5);
    pen.ring(13, 10, 5, 5);
    break;
  case 22:
    pen.frame(3, 3, 14, 14, 2);
    pen.line(6, 10, 9, 13);
    pen.line(9, 13, 14, 7);
    break;
  case 23:
    pen.line(2, 15, 18, 15);
    pen.line(2, 15, 5, 12);
    pen.line(2, 15, 5, 18);
    pen.line(18, 15, 15, 12);
    pen.line(18, 15, 15, 18);
    pen.line(5, 5, 5, 9);
    pen.line(10, 2, 10, 11);
    pen.line(15, 4, 15, 9);
    break;
  default:
    break;
  }
}

} // namespace

juce::Image createMenuIcon(int icon, juce::Colour colour) {
  juce::Image image(juce::Image::ARGB, menuIconSize, menuIconSize, true, juce::NativeImageType());
  if (icon < 0 || icon >= menuIconCount)
    return image;
  juce::Graphics g(image);
  g.setColour(colour);
  drawIcon(Pen{g}, icon);
  return image;
}

} // namespace sorvane::ui
