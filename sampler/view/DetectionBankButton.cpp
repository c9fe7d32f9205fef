/*
 * Draws a bank button from left to right as number, occupancy map and selected count, and turns
 * the arrow keys into onStep calls. The button only displays selectedCount and occupiedPads, so
 * whoever changes them has to repaint it.
 */
#include "sampler/view/DetectionBankButton.h"

#include "app/ui/AdaptedColour.h"
#include "app/ui/BankSelector.h"

#include <algorithm>

namespace sorvane::sampler_view_controls {

bool DetectionBankButton::keyPressed(const juce::KeyPress& key) {
  const int code = key.getKeyCode();
  if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) {
    if (onStep)
      onStep(code == juce::KeyPress::leftKey ? -1 : 1);
    // Consumed even without onStep: an unhandled arrow would travel up to the detection panel,
    // which steps between cues with it.
    return true;
  }
  return juce::TextButton::keyPressed(key);
}

void DetectionBankButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const auto colour = [](juce::uint32 design) { return ui::adaptColourToTheme(juce::Colour(design)); };
  const bool toggled = getToggleState();
  // Multiplied into the alpha of everything painted here, so a disabled button dims as a whole.
  const float a = isEnabled() ? 1.0f : 0.4f;
  const auto bounds = getLocalBounds().toFloat();
  const juce::Rectangle<float> box(bounds.getX() + 1.0f, bounds.getY() + 1.0f, std::max(0.0f, bounds.getWidth() - 2.0f),
                                   std::max(0.0f, bounds.getHeight() - 2.0f));

  if (toggled)
    g.setColour(colour(0xfff0a83a).withAlpha(0.16f * a));
  else
    g.setColour(colour(0xff303744).withAlpha((down ? 0.85f : highlighted ? 0.65f : 0.35f) * a));
  g.fillRoundedRectangle(box, 6.0f);
  // Keyboard focus borrows the toggled outline; the fill and the number's colour still tell the
  // two states apart.
  const bool outlined = toggled || hasKeyboardFocus(false);
  g.setColour(colour(outlined ? 0xfff0a83a : 0xff303744).withAlpha(a));
  g.drawRoundedRectangle(box, 6.0f, outlined ? 1.5f : 1.0f);

  g.setColour(colour(toggled ? 0xfff0a83a : 0xfff3f1ea).withAlpha(a));
  g.setFont(juce::Font(12.0f, juce::Font::bold));
  g.drawText(getButtonText(), juce::Rectangle<int>(8, 0, 12, getHeight()), juce::Justification::centredLeft, false);

  // The occupancy map is 4 x 4 pads of 11 px centred on its x.
  ui::drawBankButtonFace(g, 25.0f + 5.5f, 11.0f, static_cast<juce::uint16>(occupiedPads), toggled, a, 0);

  g.setColour(colour(selectedCount >= 1 ? 0xfff0a83a : 0xffaeb4c0).withAlpha(a));
  g.setFont(juce::Font(9.5f));
  // The text starts at 36, where the map ends (30.5 + 5.5), and stops 8 px before the right edge.
  g.drawFittedText(juce::String(selectedCount) + " selected",
                   juce::Rectangle<int>(36, 0, std::max(0, getWidth() - 44), getHeight()),
                   juce::Justification::centredRight, 1, 0.9f);
}

} // namespace sorvane::sampler_view_controls
