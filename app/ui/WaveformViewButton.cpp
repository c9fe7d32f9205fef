/*
 * Paints a faint rounded backing when the button is on, hovered, pressed or focused, then its
 * glyph on top.
 */
#include "app/ui/WaveformViewButton.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ControlGlyph.h"

#include <algorithm>

namespace sorvane::ui {

void WaveformViewButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  auto inner = getLocalBounds().toFloat().translated(1.0f, 1.0f);
  // Leaves a 1 px margin on each side; the clamp stops buttons under 2 px from getting a negative
  // size.
  inner.setSize(std::max(0.0f, inner.getWidth() - 2.0f), std::max(0.0f, inner.getHeight() - 2.0f));
  const bool on = getToggleState();
  if (on || highlighted || down || hasKeyboardFocus(false)) {
    // Disabled is tested first, so it overrides the pressed strength.
    const float alpha = !isEnabled() ? 0.04f : down ? 0.2f : 0.12f;
    g.setColour(currentAppearanceColour(juce::Colour(0xffaeb4c0)).withMultipliedAlpha(alpha));
    g.fillRoundedRectangle(inner, 4.0f);
  }
  const auto colour = currentAppearanceColour(juce::Colour(highlighted || on ? 0xfff3f1ea : 0xffaeb4c0));
  g.setColour(colour.withMultipliedAlpha(isEnabled() ? 0.85f : 0.3f));
  drawControlGlyph(g, glyph, down ? inner.translated(0.0f, 1.0f) : inner);
}

} // namespace sorvane::ui
