#pragma once

#include "kit/SampleSource.h"

#include <juce_core/juce_core.h>

namespace sorvane::prototype {

// Where a project saved as `target` finds the loaded `file`: its full path,
// keeping the project-relative part only when the save stays in the folder of
// `base` (the project the kit was opened from) and that part still leads to
// the file.
domain::OriginalSamplePath relocatedSamplePath(const domain::OriginalSamplePath& record, const juce::File& file,
                                               const juce::File& base, const juce::File& target);

} // namespace sorvane::prototype
