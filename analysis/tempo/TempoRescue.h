#pragma once

#include "analysis/TempoDetection.h"
#include "analysis/tempo/TempoFeatureCache.h"

namespace sorvane::engine::tempo_detail {

// Two further attempts for a whole source of 9 to 30 seconds left without a
// tempo: a tempo at which its length is whole bars, confirmed by other
// envelopes and pulse evidence, evaluated like any candidate.
TempoDetection rescueNoClearTempo(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                                  TempoFeatureCache& cache, TempoDetection candidate);
TempoDetection rescueWithSmoothedEnvelope(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                                          TempoFeatureCache& cache, TempoDetection candidate);
TempoDetection rescueWithConfirmedEnvelopes(const DecodedAudio& audio, DetectionRange range,
                                            platform::CancelFlag cancel, TempoFeatureCache& cache,
                                            TempoDetection candidate);

} // namespace sorvane::engine::tempo_detail
