/*
 * Draws a check box with its label and flips its own state on a click, with the box, tick and text
 * all placed from the button's current size.
 */
#include "app/ui/BrowserToggle.h"

#include "app/ui/AppearanceState.h"

namespace sorvane::ui {

BrowserToggle::BrowserToggle(const juce::String& text) {
  setButtonText(text);
  setTitle(text);
  setName(text);
  setTooltip(text);
  getProperties().set("quiet", true);
  setClickingTogglesState(true);
}

void BrowserToggle::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const auto accent = currentAppearanceColour(juce::Colour(0xfff0a83a));
  const auto text = currentAppearanceColour(juce::Colour(0xfff3f1ea));
  const auto line = currentAppearanceColour(juce::Colour(0xff3a4150));
  auto bounds = getLocalBounds().toFloat().reduced(1.0f);
  // A 20 px tall button leaves 18 after the inset and gets a 14 px box; from 24 px up the box
  // stays at 18.
  const float side = std::min(18.0f, bounds.getHeight() - 4.0f);
  const auto box = juce::Rectangle<float>(bounds.getX() + 4.0f, bounds.getCentreY() - side / 2.0f, side, side);
  // Hovering or pressing brightens only the unticked outline.
  g.setColour(getToggleState() ? accent : line.brighter(highlighted || down ? 0.3f : 0.0f));
  if (getToggleState())
    g.fillRoundedRectangle(box, 4.0f);
  else
    g.drawRoundedRectangle(box, 4.0f, 1.5f);
  if (getToggleState()) {
    juce::Path tick;
    // The points are fractions of the side, so the tick scales with the box.
    tick.startNewSubPath(box.getX() + side * 0.25f, box.getCentreY());
    tick.lineTo(box.getX() + side * 0.43f, box.getBottom() - side * 0.28f);
    tick.lineTo(box.getRight() - side * 0.22f, box.getY() + side * 0.28f);
    g.setColour(currentAppearanceColour(juce::Colour(0xff111319)));
    g.strokePath(tick, juce::PathStrokeType(2.0f));
  }
  g.setColour(isEnabled() ? text : text.withAlpha(0.45f));
  g.setFont(juce::Font(12.5f));
  // An 18 px box ends at x 23 and the text starts at 28.
  g.drawFittedText(getButtonText(), getLocalBounds().withTrimmedLeft(static_cast<int>(side) + 10),
                   juce::Justification::centredLeft, 1);
}

} // namespace sorvane::ui
