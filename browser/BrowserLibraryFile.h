#pragma once

#include <juce_core/juce_core.h>

namespace sorvane::prototype {

// The sample browser's saved library, shared by the program and the plug-in.
juce::File browserLibraryFile();

} // namespace sorvane::prototype
