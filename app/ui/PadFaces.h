#pragma once

#include "kit/PadColours.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace sorvane::ui {

// The table colour of index 1 to 9 (the low byte), the fallback otherwise.
juce::Colour padColour(int colourIndex, juce::Colour fallback);

// The colour a pad with this packed appearance shows.
juce::Colour padIdentityChoiceColour(domain::PackedPadAppearance packed);

// Pad colours toned for the Light, Retro and Studio faces: saturated colours
// get more saturation, greys stay.
juce::Colour retonedPadColour(juce::Colour colour);

// Icon 1 to 14 as strokes in the largest square centred in `area`; nothing
// for 0 or an index above 14.
void drawPadIcon(juce::Graphics& g, int icon, juce::Rectangle<float> area, juce::Colour colour);

struct PadFaceFlags {
  bool hasSound = false;
  bool explicitColour = false;
  bool emphasised = false;
  bool lit = false;
  bool mouseOver = false;
  bool selected = false;
};

// A pad's body, shading, outline and state marks in the appearance in force.
void drawPadFace(juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour, const PadFaceFlags& flags);

// The workspace's header band, accent bar and side rails in Retro and Studio;
// nothing in Dark and Light.
void paintWorkspaceBackdrop(juce::Graphics& g, juce::Rectangle<int> bounds);

} // namespace sorvane::ui
