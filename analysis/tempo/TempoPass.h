#pragma once

#include "analysis/TempoDetection.h"

#include <vector>

namespace sorvane::engine::tempo_detail {

// One flag per envelope frame of each window: true where a segment
// confirmed the window's tempo.
using CoverageMaps = std::vector<std::vector<bool>>;

// One walk over the analysis windows: a tempo from each window's onset
// envelope (smoothed with half-width `mode` when it is 7 or 15), confirmed
// by 8-second segments of every long window, and combined into one tempo.
// Sets `tempoChange` when a segment has a strong tempo of its own.
TempoDetection tempoPass(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel, int mode,
                         EnvelopeCache& cache, bool& tempoChange, CoverageMaps* coverage, bool retry);
// Up to three passes with increasingly smoothed envelopes.
TempoDetection firstTempoPass(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                              EnvelopeCache& cache);

} // namespace sorvane::engine::tempo_detail
