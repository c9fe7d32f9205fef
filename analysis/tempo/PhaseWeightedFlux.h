#pragma once

#include "analysis/tempo/DecimatedFrame.h"
#include "platform/Cancellation.h"

#include <cstdint>
#include <span>
#include <vector>

namespace sorvane::engine::tempo_detail {

// Onset envelope of a decimated range at about 200 values per second: the
// rise of the log spectrum above the previous frame, counted only where a
// bin's phase departs from a steady continuation. `companion`, when given,
// receives the variant against the last 12 frames. Cancellation returns
// what was produced so far.
std::vector<double> phaseWeightedFlux(std::span<const DecimatedFrame> frames, std::uint64_t decimation,
                                      std::uint64_t hop, unsigned channels, platform::CancelFlag cancel,
                                      bool excludeEdgeBins, std::vector<double>* companion);

} // namespace sorvane::engine::tempo_detail
