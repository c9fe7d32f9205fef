#pragma once

#include "platform/Cancellation.h"

#include <cstdint>
#include <span>
#include <vector>

namespace sorvane::engine::tempo_detail {

// One onset peak of an envelope: a fractional frame position and the value at
// the integer peak frame.
struct OnsetPeak {
  double position = 0.0;
  double strength = 0.0;
};

// How periodic an onset envelope is. All vectors empty and all numbers zero
// means no periodicity was found (too short, too few onsets, too small a lag
// range, or cancelled).
struct Periodicity {
  std::vector<double> autocorrelation; // by lag; size L + 2
  std::vector<double> salience;        // by lag; size maxLag + 2
  std::size_t minLag = 0;              // the lag of 400 BPM
  std::size_t maxLag = 0;              // the lag of 30 BPM, at most a third of the envelope
  std::size_t onsetCount = 0;
  std::size_t frames = 0;
  double frameRate = 0.0;

  bool empty() const noexcept { return autocorrelation.empty(); }
};

// Peaks above max(1.5 x mean, 0.12 x peak), at least 75 ms apart, with
// parabolic refinement of their positions.
std::vector<OnsetPeak> pickOnsets(std::span<const double> envelope, double frameRate);
std::size_t countOnsets(std::span<const double> envelope, double frameRate);

// Triangular moving average; the ends are renormalised rather than padded.
std::vector<double> triangularSmooth(std::span<const double> envelope, int halfWidth);

// How far tempo a is from tempo b, octaves forgiven: the smallest of
// |a/b - 1|, |2a/b - 1| and |a/(2b) - 1|. It is not symmetric; wherever a
// sentence speaks of "the distance of X to T" X is passed first.
double octaveDistance(double a, double b) noexcept;

// Normalised autocorrelation and harmonic salience of an envelope. The
// autocorrelation is summed directly, lag by lag, polling the cancel flag
// once per lag.
Periodicity analysePeriodicity(std::span<const double> envelope, double frameRate, platform::CancelFlag cancel);

} // namespace sorvane::engine::tempo_detail
