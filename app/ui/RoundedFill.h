#pragma once

#include <juce_graphics/juce_graphics.h>

namespace sorvane::ui {

// Fills `area` with corners rounded by `corner`, in the current fill. Only a
// clip that reaches a corner costs a path: a repaint of part of a large
// panel fills plain rectangles, the same pixels at a fraction of the time.
void fillRoundedArea(juce::Graphics& g, juce::Rectangle<int> area, float corner);

} // namespace sorvane::ui
