#pragma once

#include "kit/SampleSource.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace sorvane::state {

// Where a saved path may be found, in order and without duplicates: the
// project-folder relative path resolved beside `projectFile` (when there is
// one), then the path itself when it is native and absolute. Foreign paths
// and reserved bases give nothing.
std::vector<juce::File> sampleLocationCandidates(const domain::OriginalSamplePath& path, const juce::File& projectFile);

} // namespace sorvane::state
