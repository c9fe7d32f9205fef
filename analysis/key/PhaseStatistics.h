#pragma once

#include "analysis/MusicDetectionWindows.h"
#include "analysis/key/PhaseConsistency.h"

#include <array>
#include <atomic>
#include <vector>

namespace sorvane::engine::key_detail {

// How much of the peak power is phase-consistent, how well it agrees on a
// tuning, how concentrated its pitch classes are and how many sound per
// frame, for one selection of peaks.
using PhaseStatistics = std::array<double, 26>;

// The statistics over the phase-consistent peaks, then over those that are
// also fundamentals.
using PhaseStatisticsPair = std::array<double, 52>;

// One channel of a window at 12000 Hz through a Kaiser-windowed sinc of
// 20 max(U, V) + 1 taps. Empty when the rates reduce to a factor above 4096,
// a converted sample is not finite, or the cancel flag was set.
std::vector<double> readChannelAt12000(const DecodedAudio& audio, DetectionRange window, unsigned channel,
                                       const std::atomic<bool>* cancel);

// Analyses a 12000 Hz signal with FFT size 2048 or 4096 and half-frame hops.
// All zeros when cancelled.
PhaseStatisticsPair phaseStatistics(const std::vector<double>& signal, std::size_t fftSize,
                                    const std::atomic<bool>* cancel);

PhaseStatistics summarisePhasePeaks(const std::vector<PhaseFrame>& frames, bool requireFundamental);

} // namespace sorvane::engine::key_detail
