#pragma once

#include "analysis/MusicDetectionWindows.h"
#include "analysis/tempo/LevelEstimates.h"
#include "analysis/tempo/PulseAnalysis.h"
#include "decoding/DecodedAudio.h"
#include "platform/Cancellation.h"

#include <cstdint>
#include <span>
#include <vector>

namespace sorvane::engine::tempo_detail {

// One quarter-tone band of a 2048-point spectrum at 44.1 kHz: triangular
// weights over its bins, summing to 1.
struct FluxBand {
  std::uint64_t firstBin = 0;
  std::uint64_t lastBin = 0;
  std::vector<double> weights; // one per bin from first to last
};

// The last pulse test: the range at 44.1 kHz reduced to a 200 Hz envelope of
// band-energy rises weighted by phase irregularity; true when it has three
// strong separated onsets, a beat-cycle pattern that repeats and onset peaks
// on the tempo's grid. The envelope is cached in `analysis`.
bool hasComplexFluxPulse(const DecodedAudio& audio, DetectionRange range, double bpm, platform::CancelFlag cancel,
                         IndependentPulseAnalysis* analysis);

// `samples` are interleaved at 44100 Hz; `offsets` are subtracted per channel.
std::vector<double> complexFluxEnvelope(std::span<const float> samples, unsigned channels, platform::CancelFlag cancel,
                                        const ChannelLevels& offsets);
std::vector<FluxBand> quarterToneBands();
// Whether the beat-cycle histogram of one cycle repeats in the next, at the
// tempo or 0.5, 2 or 4 times it, within +-4 %.
bool fluxPatternRepeats(std::span<const double> envelope, double bpm, platform::CancelFlag cancel);

} // namespace sorvane::engine::tempo_detail
