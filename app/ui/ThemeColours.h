#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// Remembers the Dark design colour of one colour ID on the component (so an
// appearance change can re-colour it) and sets the translated colour.
void setThemeColour(juce::Component& component, int colourId, juce::Colour design);

// Re-colours the component tree from its remembered design colours.
void applyAppearance(juce::Component& component);

// Re-colours and re-styles every sub-tree drawn by a themed look and feel.
void refreshAppearanceTree(juce::Component& component);

// Retro is square (1), Studio at most 3, Dark and Light as given.
float appearanceCornerRadius(float radius);

// "workspace" true, or else "quiet" true.
bool isQuietButton(const juce::Component& button);

// The text colour of a themed button: its own colour for the toggle state,
// or for quiet buttons without one the text or secondary text colour.
juce::Colour buttonTextColour(const juce::TextButton& button, bool highlighted);

// The property name that holds a component's design colour for an ID.
juce::Identifier themeColourProperty(int colourId);

} // namespace sorvane::ui
