/*
 * Paints the backgrounds and frames of display areas. The strip is the ordinary panel at a limited
 * height, while the frame is drawn separately and depends on the current appearance. No state is
 * kept between calls: colours are looked up each time, so a new appearance shows at the next
 * paint.
 */
#include "app/ui/ReadoutPanel.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>

namespace sorvane::ui {
namespace {

juce::Colour tr(juce::uint32 argb) {
  return currentAppearanceColour(juce::Colour(argb));
}

} // namespace

void drawReadoutPanel(juce::Graphics& g, juce::Rectangle<float> r, bool enabled) {
  const float k = enabled ? 1.0f : 0.45f;
  // Insets the panel by half a pixel on each side: a width of 100 from x 0 becomes 0.5 to 99.5.
  // The lower limit of zero keeps tiny areas from getting a negative size.
  auto body = r.translated(0.5f, 0.5f);
  body.setSize(std::max(0.0f, body.getWidth() - 1.0f), std::max(0.0f, body.getHeight() - 1.0f));
  g.setGradientFill(juce::ColourGradient(tr(0xff12171a).withMultipliedAlpha(k), 0.0f, body.getY(),
                                         tr(0xff555e62).withMultipliedAlpha(k), 0.0f, body.getBottom(), false));
  g.fillRoundedRectangle(body, 5.0f);
  auto face = body.reduced(2.0f);
  face.setSize(std::max(0.0f, face.getWidth()), std::max(0.0f, face.getHeight()));
  g.setGradientFill(juce::ColourGradient(tr(0xff1d302b).withMultipliedAlpha(k), 0.0f, face.getY(),
                                         tr(0xff0c1713).withMultipliedAlpha(k), 0.0f, face.getBottom(), false));
  g.fillRoundedRectangle(face, 3.0f);
  // A faint sheen over the top 42 percent of the face.
  g.setColour(tr(0xffd7e5df).withMultipliedAlpha(0.07f * k));
  g.fillRoundedRectangle(face.withHeight(face.getHeight() * 0.42f), 3.0f);
}

void drawDisplayFrame(juce::Graphics& g, juce::Rectangle<float> area) {
  const auto appearance = currentAppearance();
  if (area.isEmpty() ||
      (appearance != Appearance::Light && appearance != Appearance::Retro && appearance != Appearance::Studio))
    return;
  const auto& palette = appearancePalette(appearance);
  const float corner = appearanceCornerRadius(5.0f);
  if (appearance == Appearance::Light) {
    g.setColour(palette.outline());
    g.drawRoundedRectangle(area.reduced(0.5f), corner, 1.0f);
    return;
  }
  const auto inset = area.reduced(1.5f);
  if (inset.isEmpty())
    return;
  // The clip is only for the scan lines. Restoring before the outline is drawn keeps its outer
  // half from being cut off.
  g.saveState();
  g.reduceClipRegion(inset.toNearestInt());
  g.setColour(palette[PaletteRole::emphasis].withAlpha(0.05f));
  // One-pixel lines every 3 pixels: an inset top of 1.5 gives lines at 2.5, 5.5, 8.5 and so on.
  for (float y = inset.getY() + 1.0f; y < inset.getBottom(); y += 3.0f)
    g.fillRect(inset.getX(), y, inset.getWidth(), 1.0f);
  g.restoreState();
  g.setColour(palette.outline());
  g.drawRoundedRectangle(inset, corner, 1.0f);
}

void drawDisplayStrip(juce::Graphics& g, juce::Rectangle<float> area, bool lit) {
  // A lower area shrinks the strip; a taller one leaves space around it. With a height of 50 from
  // y 0, the strip covers 9 to 41.
  const float height = std::min(32.0f, area.getHeight());
  if (area.getWidth() <= 0.0f || height <= 0.0f)
    return;
  drawReadoutPanel(g, area.withSizeKeepingCentre(area.getWidth(), height), lit);
}

} // namespace sorvane::ui
