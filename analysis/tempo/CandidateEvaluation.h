#pragma once

#include "analysis/TempoDetection.h"
#include "analysis/tempo/TempoFeatureCache.h"

#include <cstdint>

namespace sorvane::engine::tempo_detail {

// The ordered checks that correct a candidate's metrical level or withdraw
// it where the source shows no pulse.
TempoDetection evaluateTempoCandidate(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                                      TempoFeatureCache& cache, TempoDetection candidate);

// The autocorrelation at one 4-beat bar of the tempo, or -1.
double barStrength(double rate, const Periodicity& periodicity, double bpm);
// The largest autocorrelation near the beat lag.
double beatPeakStrength(double rate, const Periodicity& periodicity, double bpm);

// Each changes the candidate in place and returns false only when cancelled.
bool checkOctaveAcrossWindows(const DecodedAudio& audio, platform::CancelFlag cancel, TempoDetection& candidate,
                              TempoFeatureCache& cache);
bool checkDoubleTime(const DecodedAudio& audio, platform::CancelFlag cancel, TempoDetection& candidate,
                     TempoFeatureCache& cache);
bool snapTempoToLength(const DecodedAudio& audio, platform::CancelFlag cancel, TempoDetection& candidate,
                       TempoFeatureCache& cache, std::uint64_t frames);

} // namespace sorvane::engine::tempo_detail
