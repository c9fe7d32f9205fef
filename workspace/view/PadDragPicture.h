#pragma once

#include <juce_graphics/juce_graphics.h>

namespace sorvane::prototype {

// The dragged pad's picture stretched over `area`, with its shadow and,
// when `copy`, the "+" badge at its top right. Message thread.
void paintPadDragPicture(juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area, bool copy);

} // namespace sorvane::prototype
