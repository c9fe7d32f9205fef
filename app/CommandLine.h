#pragma once

#include <juce_core/juce_core.h>

namespace sorvane::prototype {

// Splits a command line at spaces, tabs, carriage returns and line feeds; a
// double-quoted stretch stays one token, and each token loses one pair of
// enclosing double or single quotes.
juce::StringArray splitCommandLine(const juce::String& commandLine);

} // namespace sorvane::prototype
