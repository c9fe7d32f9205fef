#pragma once

#include "edit/EqualizerResponseEvaluation.h"
#include "edit/equalizer/SpectrumPoint.h"
#include "kit/SampleEqualizerSettings.h"

#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

// Fits Bell and shelf bands to a target gain curve: the target resampled on
// 128 log-spaced frequencies, bands picked one at a time from 640 candidate
// shapes (a greedy matching pursuit that slightly prefers wide bands), all
// gains re-solved after each pick, then every band's frequency and width
// nudged and nearly flat bands dropped. The fit models the total response
// as the sum of the bands' own responses in dB. Pure; message thread.

namespace sorvane::engine {

inline constexpr std::size_t fitGridSize = 128;
inline constexpr std::size_t fitMaxBands = domain::SampleEqualizerSettings::bandCount;

using FitCurve = std::array<double, fitGridSize>;
// Gauss-Jordan workspace: up to 24 rows of 24 coefficients and the
// right-hand side in column n.
using FitMatrix = std::array<std::array<double, fitMaxBands + 1>, fitMaxBands>;

struct FitGrid {
  FitCurve frequencies{}; // 10 Hz to the top, log-spaced
  FitCurve target{};      // dB
  double sampleRate = 48000.0;
  // e^-jw and e^-2jw at each frequency, so that a band's response costs no
  // trigonometry (filled by makeFitGrid).
  std::array<ComplexValue, fitGridSize> z1{};
  std::array<ComplexValue, fitGridSize> z2{};
};

struct FitCandidate {
  domain::SampleEqualizerBand band;
  FitCurve curve{}; // the band's response per dB of gain
  double energy = 0.0;
  bool used = false;
};

domain::SampleEqualizerSettings fitEqualizerToCurve(std::span<const SpectrumPoint> target, double sampleRate,
                                                    std::size_t maxBands);

FitGrid makeFitGrid(std::span<const SpectrumPoint> target, double sampleRate);

// At most 512 finite points, clamped to 10 Hz..top and -30..30 dB, sorted by
// frequency, one (the later) per frequency.
std::vector<std::pair<double, double>> cleanFitTarget(std::span<const SpectrumPoint> target, double topHz);

std::vector<FitCandidate> makeFitCandidates(const FitGrid& grid);

// The band's own response in dB at the grid frequencies, as
// EqualizerResponse::bandResponseDb gives it for the band alone.
FitCurve bandResponseOnGrid(const domain::SampleEqualizerBand& band, const FitGrid& grid);

// Target minus output gain minus the first n bands' responses.
FitCurve fitResidual(const domain::SampleEqualizerSettings& settings, std::size_t n, const FitGrid& grid);

void refineBandGains(domain::SampleEqualizerSettings& settings, std::size_t n, const FitGrid& grid, int iterations);
void refineBandShapes(domain::SampleEqualizerSettings& settings, std::size_t n, const FitGrid& grid);

// Solves the n x n system in place; the solution is left in column n. Pivots
// below 1e-10 are skipped.
void solveLinearSystem(FitMatrix& matrix, std::size_t n);

} // namespace sorvane::engine
