#pragma once

#include "decoding/DecodedAudio.h"

#include <functional>
#include <vector>

namespace sorvane::prototype {

// The waveform of `audio` in min(frames, 8192) slices of nearly equal
// length, read from its peak table. Empty when `cancelled` turns true.
std::vector<engine::DecodedAudio::Peak> processingPeakSlices(const engine::DecodedAudio& audio,
                                                             const std::function<bool()>& cancelled);

} // namespace sorvane::prototype
