/*
 * Paints back to front: the shadow, the slightly transparent picture, then for a copy the badge,
 * built from its own shadow, halo, disc, rim, highlight and plus sign.
 */
#include "workspace/view/PadDragPicture.h"

#include "app/ui/AppearanceState.h"

namespace sorvane::prototype {

void paintPadDragPicture(juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area, bool copy) {
  juce::DropShadow(juce::Colours::black.withAlpha(0.4f), 12, {0, 4}).drawForRectangle(g, area);
  g.setOpacity(0.9f);
  g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
  g.drawImage(image, area.toFloat());
  if (!copy)
    return;
  g.setOpacity(1.0f);
  // The badge overlaps the corner, 6 past the right edge and 6 above the top. For an area with
  // right 200 and top 50 it spans x 178 to 206 and y 44 to 72.
  const juce::Rectangle<float> circle(static_cast<float>(area.getRight() - 22), static_cast<float>(area.getY() - 6),
                                      28.0f, 28.0f);
  juce::Path disc;
  disc.addEllipse(circle);
  juce::DropShadow(juce::Colours::black.withAlpha(0.55f), 7, {0, 2}).drawForPath(g, disc);
  const auto colour = [](juce::uint32 argb) { return ui::currentAppearanceColour(juce::Colour(argb)); };
  g.setColour(colour(0xffa2f0d7).withAlpha(0.18f));
  // Drawn before the opaque disc, so only a ring 2 wide remains visible around it.
  g.fillEllipse(circle.expanded(2.0f));
  g.setGradientFill(juce::ColourGradient(colour(0xff368f7d), circle.getTopLeft(), colour(0xff145548),
                                         circle.getBottomRight(), false));
  g.fillEllipse(circle);
  g.setColour(colour(0xffadf5df).withAlpha(0.85f));
  // Insetting by 0.65, half the 1.3 stroke, keeps the rim inside the disc's edge.
  g.drawEllipse(circle.reduced(0.65f), 1.3f);
  g.setColour(juce::Colours::white.withAlpha(0.12f));
  g.fillEllipse(circle.getX() + 4.0f, circle.getY() + 4.0f, 20.0f, 9.0f);
  g.setColour(colour(0xffeffff9));
  const auto centre = circle.getCentre();
  // Two crossing 12 x 3 bars with the same centre form the plus.
  g.fillRoundedRectangle(juce::Rectangle<float>(12.0f, 3.0f).withCentre(centre), 1.5f);
  g.fillRoundedRectangle(juce::Rectangle<float>(3.0f, 12.0f).withCentre(centre), 1.5f);
}

} // namespace sorvane::prototype
