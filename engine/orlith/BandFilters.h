#pragma once

#include "engine/orlith/Cancelled.h"
#include "engine/orlith/SignalView.h"

namespace sorvane::orlith {

// The power response (0 to 1) at angular frequency `omega` (radians per
// sample) of the second-order Butterworth low-pass at `cutoffHz`, the cut-off
// limited to 0.4 x sampleRate. It is also the real frequency response of the
// same filter run forward and then backward.
double butterworthPower(double omega, double cutoffHz, double sampleRate);

// Each channel minus its zero-phase (forward and backward) Butterworth
// low-pass at `cutoffHz`. Throws std::overflow_error when a value leaves the
// finite float range and Cancelled when asked to stop. Works through blocks
// of the source, so beside its result it needs only a little scratch.
Channels splitAbove(const SignalView& channels, double sampleRate, double cutoffHz, const CancelCheck& isCancelled);

} // namespace sorvane::orlith
