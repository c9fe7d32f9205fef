/*
 * Keeps each component's design colour as a property beside the translated colour that is drawn,
 * so a later appearance change translates from the design and not from an already translated
 * colour. Setting a theme colour writes that tag, applying the appearance reads the tags back
 * through a component tree, and the refresh picks the sub-trees to apply it to.
 */
#include "app/ui/ThemeColours.h"

#include "app/ui/AppearanceState.h"

#include <algorithm>

namespace sorvane::ui {
namespace {

const juce::String tagPrefix = "sorvaneColour";

// A TextEditor's text colour affects only text inserted later, so text already present has to be
// re-coloured separately.
void recolourExistingText(juce::Component& component) {
  if (auto* editor = dynamic_cast<juce::TextEditor*>(&component))
    editor->applyColourToAllText(editor->findColour(juce::TextEditor::textColourId), false);
}

} // namespace

juce::Identifier themeColourProperty(int colourId) {
  return tagPrefix + juce::String(colourId);
}

void setThemeColour(juce::Component& component, int colourId, juce::Colour design) {
  // Stored as a signed int, so opaque colours become negative; applyAppearance casts back through
  // uint32 to recover the same bits.
  component.getProperties().set(themeColourProperty(colourId), static_cast<int>(design.getARGB()));
  component.setColour(colourId, currentAppearanceColour(design));
  if (colourId == juce::TextEditor::textColourId)
    recolourExistingText(component);
}

void applyAppearance(juce::Component& component) {
  const auto& properties = component.getProperties();
  // Collected first because setColour writes into the same property set, which would shift the
  // indices of a running loop.
  std::vector<std::pair<int, juce::Colour>> tags;
  for (int i = 0; i < properties.size(); ++i) {
    const auto name = properties.getName(i).toString();
    if (!name.startsWith(tagPrefix))
      continue;
    const auto id = name.substring(tagPrefix.length()).getIntValue();
    const auto design = juce::Colour(static_cast<juce::uint32>(static_cast<int>(*properties.getVarPointerAt(i))));
    tags.emplace_back(id, design);
  }
  for (const auto& [id, design] : tags)
    component.setColour(id, currentAppearanceColour(design));
  recolourExistingText(component);
  for (auto* child : component.getChildren())
    applyAppearance(*child);
  component.repaint();
}

void refreshAppearanceTree(juce::Component& component) {
  // A match handles the whole sub-tree, so the search goes deeper only below components with
  // another look and feel.
  if (dynamic_cast<AppearanceListener*>(&component.getLookAndFeel()) != nullptr) {
    applyAppearance(component);
    component.sendLookAndFeelChange();
    return;
  }
  for (auto* child : component.getChildren())
    refreshAppearanceTree(*child);
}

float appearanceCornerRadius(float radius) {
  switch (currentAppearance()) {
  case Appearance::Retro:
    return 1.0f;
  case Appearance::Studio:
    // A radius of 8 becomes 3, while 2 stays 2.
    return std::min(3.0f, radius);
  default:
    return radius;
  }
}

bool isQuietButton(const juce::Component& button) {
  const auto& properties = button.getProperties();
  return static_cast<bool>(properties.getWithDefault("workspace", false)) ||
         static_cast<bool>(properties.getWithDefault("quiet", false));
}

juce::Colour buttonTextColour(const juce::TextButton& button, bool highlighted) {
  const bool on = button.getToggleState();
  const int id = on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId;
  auto colour = button.findColour(id, false);
  // A colour set on the button itself wins over the quiet colours.
  if (isQuietButton(button) && !button.isColourSpecified(id))
    colour = currentAppearanceColour(juce::Colour(highlighted || on ? 0xfff3f1ea : 0xffaeb4c0));
  return colour.withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.4f);
}

} // namespace sorvane::ui
