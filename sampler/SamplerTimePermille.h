#pragma once

#include "sampler/SamplerCue.h"

#include <cstdint>

namespace sorvane::prototype {

// The Time a pad plays the sampler's source at for these tempos: 1000 x
// source BPM / target BPM to the nearest integer (halves away from zero),
// within 67..15000. Unusable tempos give 1000.
std::uint16_t samplerTimePermille(const SamplerTempoOptions& options);

} // namespace sorvane::prototype
