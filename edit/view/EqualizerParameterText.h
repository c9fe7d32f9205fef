#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace sorvane::prototype {

// A value typed into an equalizer knob: plain numbers with or without the
// knob's suffix, "2.5k" and "1 kHz" for frequencies, note names from C-2 to
// B12 ("A4" is 440 Hz), seconds for milliseconds ("0.5s"). No value for
// anything else or for more than 64 characters; the knob clamps the rest.
std::optional<double> parseParameterText(const juce::String& text, const juce::String& suffix);

} // namespace sorvane::prototype
