#pragma once

#include <juce_core/juce_core.h>

namespace sorvane::ui {

// Value texts of the selected-pads menu's playback items.
juce::String attackText(int milliseconds);
juce::String decayText(int milliseconds);
juce::String balanceText(int percent);
// "Fade in: 12.50 ms", "Fade in: Off", "Fade in: Mixed".
juce::String fadeMenuTitle(const juce::String& label, double milliseconds, bool mixed);

} // namespace sorvane::ui
