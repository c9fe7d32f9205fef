#pragma once

#include "analysis/MusicDetectionWindows.h"
#include "analysis/tempo/TempoFeatureCache.h"
#include "decoding/DecodedAudio.h"
#include "platform/Cancellation.h"

namespace sorvane::engine::tempo_detail {

// One decaying event: a single attack near the start, most energy in the
// first half, and no regular pulse at the tempo or its double. False when
// cancelled.
bool isSingleEvent(const DecodedAudio& audio, double bpm, platform::CancelFlag cancel, TempoFeatureCache& cache);
// A steady, spectrally flat sound of 3 to 30 seconds. False when cancelled.
bool isSteadyNoise(const DecodedAudio& audio, platform::CancelFlag cancel);
// The plain onset envelope of the range pulses strictly at the tempo or its
// double.
bool eventHasPulse(const DecodedAudio& audio, DetectionRange range, double rate, double bpm,
                   platform::CancelFlag cancel, TempoFeatureCache& cache);

} // namespace sorvane::engine::tempo_detail
