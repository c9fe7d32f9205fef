/*
 * Draws the button background, then a glyph in a 14 px box, and the button's text to its right if
 * that is wanted and fits.
 */
#include "app/ui/TransportButton.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ControlGlyph.h"

namespace sorvane::sampler_view_controls {

void TransportButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const bool on = getToggleState();
  // The face keeps the button colour when toggled: the amber glyph says "on",
  // and on the look and feel's amber on-colour it would vanish.
  getLookAndFeel().drawButtonBackground(g, *this, findColour(buttonColourId), highlighted, down);
  const auto colour = ui::currentAppearanceColour(juce::Colour(on ? 0xfff0a83a : 0xfff3f1ea));
  g.setColour(colour.withMultipliedAlpha(isEnabled() ? 1.0f : 0.4f));
  // With text the box starts at 15 px whatever the width; without it the box is centred, so a 40
  // px button puts it at 13.
  const float left = showsText ? 22.0f - 7.0f : static_cast<float>(getWidth()) / 2.0f - 7.0f;
  const juce::Rectangle<float> box(left, static_cast<float>(getHeight()) / 2.0f - 7.0f, 14.0f, 14.0f);
  switch (kind) {
  case pause:
    g.fillRoundedRectangle(box.getX(), box.getY(), 4.0f, 14.0f, 0.8f);
    g.fillRoundedRectangle(box.getX() + 10.0f, box.getY(), 4.0f, 14.0f, 0.8f);
    break;
  case stop:
    g.fillRoundedRectangle(box.getX() + 1.0f, box.getY() + 1.0f, 12.0f, 12.0f, 1.0f);
    break;
  case previous:
    ui::drawControlGlyph(g, 5, box);
    break;
  case next:
    ui::drawControlGlyph(g, 6, box);
    break;
  // Since kind is a plain int, this covers play and values outside the enum.
  default: {
    juce::Path triangle;
    triangle.addTriangle(box.getX() + 1.0f, box.getY(), box.getX() + 1.0f, box.getY() + 14.0f, box.getX() + 14.0f,
                         box.getY() + 7.0f);
    g.fillPath(triangle);
    break;
  }
  }
  // Text begins at 36 px and keeps 8 px free on the right, so it needs a button wider than 44 px.
  if (showsText && getWidth() - 8 > 36) {
    g.setFont(juce::Font(13.0f, juce::Font::bold));
    g.drawFittedText(getButtonText(), {36, 0, getWidth() - 8 - 36, getHeight()}, juce::Justification::centred, 1);
  }
}

} // namespace sorvane::sampler_view_controls
