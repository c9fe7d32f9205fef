#pragma once

#include <juce_core/juce_core.h>

namespace sorvane::prototype {

// Splits a command line at spaces, tabs, carriage returns and line feeds; a
// double-quoted stretch stays one token, and each token loses one pair of
// enclosing double or single quotes.
juce::StringArray splitCommandLine(const juce::String& commandLine);

// What the files of a command line ask for: one ".sorvane" file alone opens
// that project, anything else is loaded onto pads from the selected pad.
struct CommandLineRequest {
  enum class Kind { none, openProject, loadSounds };
  Kind kind = Kind::none;
  juce::StringArray files;
};

CommandLineRequest routeCommandLine(const juce::StringArray& tokens);

} // namespace sorvane::prototype
