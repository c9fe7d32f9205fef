#pragma once

#include "analysis/tempo/DecimatedFrame.h"
#include "platform/Cancellation.h"

#include <cstdint>
#include <span>
#include <vector>

namespace sorvane::engine::tempo_detail {

// A 12-bin chroma of the decimated range at 64 frames per second and how
// strongly its smoothed form changes between 12 frames before and after each
// moment, less its local fluctuation. Fills `curve` and returns the height
// of the highest change peak more than 8 frames from the strongest one (0
// when there is none). Short input or cancellation during the chroma frames
// returns 0 and leaves `curve` untouched.
double measureHarmonicChange(std::span<const DecimatedFrame> frames, std::uint32_t sampleRate, std::uint64_t decimation,
                             unsigned channels, platform::CancelFlag cancel, std::vector<double>& curve);

// True when at least four separated change peaks of 0.3 or more fall on the
// beat grid of the tempo (or half or double it) and span 40 % of the curve.
bool harmonicChangeOnBeatGrid(std::span<const double> curve, double rate, double bpm, platform::CancelFlag cancel);

} // namespace sorvane::engine::tempo_detail
