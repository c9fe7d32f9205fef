#pragma once

#include "analysis/key/ChannelLayout.h"
#include "analysis/key/KeyDiagnostics.h"

#include <array>
#include <atomic>

namespace sorvane::engine::key_detail {

// The main decision of key detection: two profile passes (from 60 Hz, and
// from 160 Hz so a bass line loses its weight), each ranked against the 24
// keys and admitted through a fixed series of checks, cues and fallbacks.
// Fills `independentProfile` with the first pass's supported profile and the
// evidence's per-pass records. `trace` (may be null) receives the pass
// summaries, every ranking considered and the analysed frames.
KeyDetection& chooseKeyProfile(KeyDetection& result, const DecodedAudio& audio, DetectionRange range,
                               const std::atomic<bool>* cancel, KeyDiagnostics& diagnostics, KeyDetectionTrace* trace,
                               std::array<double, 12>& independentProfile, ChannelLayout layout,
                               KeyProfileEvidence& evidence);

} // namespace sorvane::engine::key_detail
