#pragma once

#include "platform/Cancellation.h"

#include <span>

namespace sorvane::engine::tempo_detail {

// Whether the onset peaks of an envelope (local maxima of its excess over an
// 81-value local mean, smoothed, at least 30 % of the largest) line up with a
// beat grid at the tempo or 0.5, 2 or 4 times it, within +-4 % and 0.1 beat.
// Strict asks for more than half the peak mass on the grid, a majority of
// peaks as hits and few missing beats; otherwise 80 % of the mass.
bool hasRegularPulse(std::span<const double> envelope, double rate, double bpm, platform::CancelFlag cancel,
                     bool strict);

// The same test by mode: 0 is the lenient one, 1 the strict one.
bool onsetPeaksFollowTempo(std::span<const double> envelope, double rate, double bpm, platform::CancelFlag cancel,
                           int mode);

} // namespace sorvane::engine::tempo_detail
