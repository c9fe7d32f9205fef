#pragma once

#include "decoding/LoadedSample.h"

#include <optional>

namespace sorvane::prototype {

// The tempo known for a source: none when confirmed as without one, the
// confirmed one, else the source's own when finite and within 20..300 BPM.
std::optional<double> sourceTempoOf(const LoadedSample& source);

} // namespace sorvane::prototype
