#pragma once

#include <juce_core/juce_core.h>

namespace sorvane::prototype {

// The folder Collect offers: named after the project ("Untitled" while
// untitled), beside it or in `documents`, with a number in brackets when the
// name is taken.
juce::File collectFolderSuggestion(const juce::File& projectFile, const juce::File& documents);

} // namespace sorvane::prototype
