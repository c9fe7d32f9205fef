#pragma once

#include "decoding/LoadedSample.h"

#include <juce_core/juce_core.h>

namespace sorvane::prototype {

// The display name of a mix of `source`'s stems (mask bits 0 to 3: vocals,
// drums, bass, other): "(Vocals) - Song" and the like.
juce::String stemMixLabel(const LoadedSample& source, int mask);

// The stem mask that a stem selection plays: one stem for 1 to 15, the
// mix's bits from 16 on.
int stemMaskOfSelection(int selection);

} // namespace sorvane::prototype
