#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace sorvane::json {

// Writes a value as JSON on one line in the layout {"key": value, ...} and
// [a, b], as UTF-8 without escaping non-ASCII characters. Control characters
// become \uXXXX, doubles take their shortest exact form and always show a
// point or an exponent, and non-finite doubles, void and undefined are null.
// Records that are re-read strictly or compared byte for byte use this, never
// JUCE's writer.
std::string write(const juce::var& value);

} // namespace sorvane::json
