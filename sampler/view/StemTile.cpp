/*
 * Draws one tile of the stem mix and supplies its name, accent and status text from a fixed table
 * of five styles. The index picks the table row, and both the index setter and the table lookup
 * clamp it, so a bad index can't read past the table. The on state is the toggle state of the JUCE
 * button; the tile itself stores just its index and whether its audio is rendered, and repaints
 * when they are set.
 */
#include "sampler/view/StemTile.h"

#include "app/ui/AdaptedColour.h"
#include "app/ui/PadFaces.h"

#include <algorithm>
#include <array>

namespace sorvane::sampler_view_controls {

namespace {

struct TileStyle {
  const char* name;
  juce::uint32 accent;
  int icon;
};

constexpr std::array<TileStyle, 5> styles{{{"Original", 0xff79c9df, 8},
                                           {"Vocals", 0xffdf9bc6, 9},
                                           {"Drums", 0xffe9bd72, 2},
                                           {"Bass", 0xffb1ce86, 10},
                                           {"Instruments", 0xffb6a0e5, 11}}};

const TileStyle& styleOf(int index) {
  return styles[static_cast<std::size_t>(std::clamp(index, 0, 4))];
}

} // namespace

StemTile::StemTile() : juce::Button(styles[0].name) {}

void StemTile::setIndex(int newIndex) {
  // An index out of range lands on the nearest tile: 9 becomes 4, "Instruments". The button text
  // must change with it, because paintButton draws that text as the title.
  index = std::clamp(newIndex, 0, 4);
  setButtonText(nameOf(index));
  repaint();
}

void StemTile::setRendered(bool on) {
  if (on != rendered) {
    rendered = on;
    repaint();
  }
}

juce::String StemTile::nameOf(int tile) {
  return styleOf(tile).name;
}

juce::Colour StemTile::accentOf(int tile) {
  return juce::Colour(styleOf(tile).accent);
}

juce::String StemTile::statusText() const {
  const bool on = getToggleState();
  // Tested before the rendered flag, which starts false and may never be set for the original;
  // otherwise tile 0 could read "Not rendered".
  if (index == 0)
    return on ? "Selected" : "Select";
  if (!rendered)
    return "Not rendered";
  return on ? "On" : "Off";
}

void StemTile::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const bool on = getToggleState();
  const float e = isEnabled() ? 1.0f : 0.45f;
  const auto accent = ui::adaptColourToTheme(accentOf(index));
  auto bounds = getLocalBounds().toFloat();
  const juce::Rectangle<float> box(bounds.getX() + 1.0f, bounds.getY() + 1.0f, std::max(0.0f, bounds.getWidth() - 2.0f),
                                   std::max(0.0f, bounds.getHeight() - 2.0f));
  // The toggle state outranks the press, and the press outranks the hover, so a chosen tile keeps
  // its fill under the mouse.
  g.setColour(accent.withAlpha(on ? 0.19f : down ? 0.16f : highlighted ? 0.12f : 0.055f));
  g.fillRoundedRectangle(box, 9.0f);
  g.setColour(accent.withAlpha(on ? 0.9f : highlighted ? 0.65f : 0.3f));
  g.drawRoundedRectangle(box, 9.0f, on ? 1.5f : 1.0f);

  ui::drawPadIcon(g, styleOf(index).icon,
                  {box.getX() + box.getWidth() / 2.0f - 17.0f, box.getY() + 11.0f, 34.0f, 34.0f}, accent.withAlpha(e));

  const int width = getWidth();
  g.setColour(ui::adaptColourToTheme(juce::Colour(0xfff3f1ea)).withAlpha(e));
  g.setFont(juce::Font(13.0f, juce::Font::bold));
  g.drawText(getButtonText(), juce::Rectangle<int>(3, 52, width - 6, 22), juce::Justification::centred, true);
  g.setColour(accent.withAlpha(isEnabled() ? 0.9f : 0.45f));
  g.setFont(juce::Font(11.0f));
  // The text rows sit at fixed heights, so the tile needs 75 + 18 = 93 pixels to show this one
  // whole.
  g.drawText(statusText(), juce::Rectangle<int>(3, 75, width - 6, 18), juce::Justification::centred, true);
}

} // namespace sorvane::sampler_view_controls
