#pragma once

#include "edit/equalizer/SpectrumPoint.h"
#include "kit/SampleEqualizerSettings.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// Match EQ: from the long-term spectra of a sound and of a reference, the
// equalizer that moves the sound's tonal balance toward the reference by a
// share. The difference is taken on 192 log-spaced bins where both spectra
// carry content, smoothed over a third of an octave, freed of its median
// (balance is matched, loudness is not), tapered at the edges of the shared
// range, scaled, fitted with bands and limited to a 12 dB peak. Pure;
// message thread.

namespace sorvane::engine {

inline constexpr std::size_t matchBinCount = 192;
using MatchBinFlags = std::array<bool, matchBinCount>;

struct MatchSpectrum {
  std::vector<std::pair<double, double>> points; // (log2 Hz, dB), keys ascending and distinct
  double peakDb = -105.0;
};

// Empty when the two cannot be matched: an empty input, no band allowed, a
// non-finite rate or amount, fewer than 8 usable points or nothing above
// -105 dB, or too little shared content (24 bins over two octaves).
std::optional<domain::SampleEqualizerSettings> computeMatchEqualizer(std::span<const SpectrumPoint> sound,
                                                                     std::span<const SpectrumPoint> reference,
                                                                     double sampleRate, double amount,
                                                                     std::size_t maxBands);

// The 192-point target curve (bin frequency, gain dB) that the fitter is
// given, under the same refusals.
std::optional<std::vector<SpectrumPoint>> matchTargetCurve(std::span<const SpectrumPoint> sound,
                                                           std::span<const SpectrumPoint> reference, double sampleRate,
                                                           double amount);

MatchSpectrum makeMatchSpectrum(std::span<const SpectrumPoint> points, double upperLimitHz);

// Linear in log frequency; nothing outside the keys or across a gap wider
// than half an octave.
std::optional<double> interpolateMatchSpectrum(const MatchSpectrum& spectrum, double log2Frequency);

bool hasEnoughSharedBins(const MatchBinFlags& flags, double binWidthOctaves);

// The largest absolute response in dB of the whole equalizer (output and
// auto gain included), every dynamic band at its static gain.
double peakResponseDb(const domain::SampleEqualizerSettings& settings, double sampleRate);

} // namespace sorvane::engine
