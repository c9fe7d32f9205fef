#pragma once

#include <juce_graphics/juce_graphics.h>

namespace sorvane::ui {

// The dark display panel behind a readout, dimmed when disabled.
void drawReadoutPanel(juce::Graphics& g, juce::Rectangle<float> area, bool enabled);

// The appearance's frame over a display area: nothing in Dark, an outline in
// Light, an inset outline with scan lines in Retro and Studio.
void drawDisplayFrame(juce::Graphics& g, juce::Rectangle<float> area);

// The 32-pixel readout strip centred in `area`, dimmed when not lit.
void drawDisplayStrip(juce::Graphics& g, juce::Rectangle<float> area, bool lit);

} // namespace sorvane::ui
