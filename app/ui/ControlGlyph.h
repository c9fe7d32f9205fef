#pragma once

#include <juce_graphics/juce_graphics.h>

namespace sorvane::ui {

// The small stroked glyphs of view and transport buttons, 14 x 14 centred in
// `area`, in the current colour: 1 whole source, 2 fit, 3 zoom in, 4 zoom
// out, 5 to 8 left, right, up and down chevrons, 9 follow view. Any other
// type draws nothing.
void drawControlGlyph(juce::Graphics& g, int type, juce::Rectangle<float> area);

} // namespace sorvane::ui
