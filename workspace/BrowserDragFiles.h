#pragma once

#include <juce_core/juce_core.h>

namespace sorvane::workspace_state {

// The paths a sample browser's drag description carries, or none when any
// of them is unusable: more than `maxFiles`, not a string, not a local
// absolute path, over 4096 bytes, or there twice.
juce::StringArray browserDragFiles(const juce::var& description, int maxFiles);

} // namespace sorvane::workspace_state
