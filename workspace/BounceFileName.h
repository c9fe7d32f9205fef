#pragma once

#include <juce_core/juce_core.h>

namespace sorvane::prototype {

// The file a bounce of `soundFile` proposes: "<name> edited.wav" beside it,
// or the first free "<name> edited2.wav", "<name> edited3.wav", ...
juce::File proposedBounceFile(const juce::File& soundFile);

} // namespace sorvane::prototype
