#pragma once

#include "analysis/MusicDetectionWindows.h"
#include "analysis/tempo/PulseAnalysis.h"
#include "decoding/DecodedAudio.h"
#include "platform/Cancellation.h"

#include <span>
#include <vector>

namespace sorvane::engine::tempo_detail {

// Whether the range really pulses at the tempo: a cascade of tests on a copy
// decimated to about 8 kHz (steady-tone veto, beat-phase contrast of a
// phase-weighted flux, harmonic change, onset grid), then the complex flux
// test. `analysis` caches what does not depend on the tempo; null uses a
// fresh record for the call.
bool pulseEvidence(const DecodedAudio& audio, DetectionRange range, double bpm, platform::CancelFlag cancel,
                   IndependentPulseAnalysis* analysis);
// The tests on the decimated copy; `analysis` is already bound to the range.
bool decimatedPulseEvidence(const DecodedAudio& audio, DetectionRange range, double bpm, platform::CancelFlag cancel,
                            IndependentPulseAnalysis& analysis);

// sqrt(max(0, v[k] - (sum of v over k-40 .. k+40) / 81)); the divisor stays
// 81 near the ends.
std::vector<double> positiveLocalExcess(std::span<const double> values);
// The best ratio of deviation to mean of a 16-bin beat-phase histogram over
// periods near the tempo (and 0.5, 2 and 4 times it).
double pulsePhaseContrast(std::span<const double> envelope, double envelopeRate, double bpm,
                          platform::CancelFlag cancel);

} // namespace sorvane::engine::tempo_detail
