#pragma once

#include "analysis/key/KeyDiagnostics.h"

#include <atomic>

namespace sorvane::engine {

// Suggests the key of a source range (a tonic and major or minor), or says
// that it has no clear key and why, or that it was cancelled. A 48, 96 or
// 192 kHz range of at most 36 s is analysed at 44100 Hz and then checked
// once more at its own rate for a single harmonic source. Throws
// std::invalid_argument for a bad rate or range and the budget's refusal;
// cancellation is a result. `diagnostics` and `trace` may be null.
KeyDetection& detectKey(KeyDetection& result, const DecodedAudio& audio, DetectionRange range,
                        const std::atomic<bool>* cancel, KeyDiagnostics* diagnostics, KeyDetectionTrace* trace);

} // namespace sorvane::engine
