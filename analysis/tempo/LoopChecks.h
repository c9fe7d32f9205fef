#pragma once

#include "analysis/TempoDetection.h"
#include "analysis/tempo/TempoFeatureCache.h"

#include <cstdint>
#include <span>

namespace sorvane::engine::tempo_detail {

// The outcome of one loop candidate.
enum class LoopDecision : std::int32_t { cancelled = 0, confirmed = 1, undecided = 2, replaced = 3 };

// The length is a whole number of 4-beat bars at the tempo, within 0.12 beat.
bool fitsWholeBars(double bpm, double seconds);
// The power-of-two bar count (1..128) at which `frames` are whole bars of an
// integer tempo within 2 % of `bpm`, or 0.
double barCountForTempo(double bpm, std::uint64_t frames, std::uint32_t sampleRate);
// Some power-of-two bar count gives an integer tempo from 68 to 210.
bool hasIntegerBarTempo(double frames, std::uint32_t sampleRate);
// The tempo derived from `frames` is an integer within what two frames of
// length change.
bool isIntegerTempo(double bpm, double frames);
// Halves the range while its halves are sample-identical (never below about
// 1.765 seconds); writes the result to `range` and returns it.
DetectionRange shortestRepetition(const DecodedAudio& audio, DetectionRange& range);

// For a whole source of 9..36 seconds whose length is not whole bars at its
// tempo: the band-flux tempo when the length is whole bars at it and a
// second envelope confirms it. False only when cancelled.
bool applyFluxOverride(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                       TempoDetection& detection, TempoFeatureCache& cache);
// The loop-length checks of a whole short source. False only when cancelled.
bool checkLoopCandidates(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                         TempoDetection& candidate, TempoFeatureCache& cache);
LoopDecision checkLoopCandidate(const DecodedAudio& audio, const DetectionWindows& windows, DetectionRange loop,
                                platform::CancelFlag cancel, TempoDetection& candidate, TempoFeatureCache& cache);
// A loop tempo confirmed on a circular envelope, or all zero.
TempoEstimate confirmLoopTempo(std::span<const double> envelope, double rate, platform::CancelFlag cancel,
                               double loopBpm);
// The share of onset mass on the best sub-beat grid of the tempo, above chance.
double gridAlignment(std::span<const double> envelope, double rate, double bpm);

} // namespace sorvane::engine::tempo_detail
