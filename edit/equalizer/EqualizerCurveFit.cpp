/*
 * Approximates a target spectrum with equalizer bands by greedy selection and damped least
 * squares. fitEqualizerToCurve resamples the target onto a FitGrid, measures the candidates on it,
 * then alternates between taking the candidate that lowers the residual most and re-solving the
 * gains chosen so far. Chosen bands fill settings.bands from slot 0, and the functions that take n
 * work on that prefix alone. The grid has to come from makeFitGrid, because band responses are
 * evaluated at its z1 and z2 points. Curves and residuals are in dB, while stored gains are whole
 * thousandths of a dB.
 */
#include "edit/equalizer/EqualizerCurveFit.h"

#include "edit/EqualizerFilterDesign.h"
#include "platform/Rounding.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvane::engine {
namespace {

using domain::SampleEqualizerBand;
using domain::SampleEqualizerSettings;

std::int32_t roundToInt32(double value) {
  return static_cast<std::int32_t>(platform::roundHalfAwayFromZero(value));
}

double dotCurves(const FitCurve& a, const FitCurve& b) {
  double sum = 0.0;
  for (std::size_t k = 0; k < fitGridSize; ++k)
    sum += a[k] * b[k];
  return sum;
}

double squaredError(const FitCurve& curve) {
  return dotCurves(curve, curve);
}

SampleEqualizerBand candidateTemplate(std::uint8_t shape, std::uint32_t frequency, std::uint16_t q) {
  SampleEqualizerBand band;
  band.enabled = true;
  band.shape = shape;
  band.frequency = frequency;
  band.q = q;
  // A reference gain of 6 dB; makeFitCandidates divides the measured curve by 6 to get the shape
  // per dB.
  band.gain = 6000;
  return band;
}

// Residual from the bands' responses already at hand, summed in slot order.
FitCurve residualOf(const SampleEqualizerSettings& settings, const FitGrid& grid, const FitCurve* responses,
                    std::size_t n) {
  FitCurve r{};
  const double output = static_cast<double>(settings.outputGain) / 1000.0;
  for (std::size_t k = 0; k < fitGridSize; ++k) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      sum += responses[i][k];
    r[k] = grid.target[k] - output - sum;
  }
  return r;
}

} // namespace

std::vector<std::pair<double, double>> cleanFitTarget(std::span<const SpectrumPoint> target, double topHz) {
  std::vector<std::pair<double, double>> points;
  if (target.empty())
    return points;
  // The stride rounds up so that no more than 512 points are visited across the whole input: 512
  // points give a stride of 1, 513 give 2 and 257 visits.
  const std::size_t step = (target.size() - 1) / 512 + 1;
  points.reserve(std::min<std::size_t>(target.size(), 512));
  for (std::size_t i = 0; i < target.size() && points.size() < 512; i += step) {
    const SpectrumPoint& point = target[i];
    // A skipped point is not replaced by its neighbour, so the result can be shorter, or even
    // empty.
    if (!std::isfinite(point.frequency) || !std::isfinite(point.level))
      continue;
    points.emplace_back(std::clamp(point.frequency, 10.0, topHz), std::clamp(point.level, -30.0, 30.0));
  }
  // Stability keeps input order among equal frequencies, which the merge below relies on. Clamping
  // can create such ties: points at 4 and 7 Hz both become 10 Hz.
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of equal frequencies the later point stands.
  std::vector<std::pair<double, double>> unique;
  unique.reserve(points.size());
  for (const auto& point : points) {
    if (!unique.empty() && unique.back().first == point.first)
      unique.back() = point;
    else
      unique.push_back(point);
  }
  return unique;
}

FitGrid makeFitGrid(std::span<const SpectrumPoint> target, double sampleRate) {
  FitGrid grid;
  grid.sampleRate = sampleRate;
  // Stays just below half the sample rate: 48000 Hz gives 23520, while 96000 Hz is held at 30000.
  const double top = std::min(0.49 * sampleRate, 30000.0);
  const double designRate = clampEqualizerSampleRate(sampleRate);
  for (std::size_t j = 0; j < fitGridSize; ++j) {
    // Equal steps in log frequency: j = 0 gives 10 Hz and j = 127 gives the top.
    grid.frequencies[j] = 10.0 * std::exp(static_cast<double>(j) * std::log(top / 10.0) / 127.0);
    // The same unit-circle points EqualizerResponse::bandResponseDb uses.
    const double f = std::clamp(grid.frequencies[j], 0.0, designRate / 2.0);
    const double w = 2.0 * std::numbers::pi * f / designRate;
    const double cw = std::cos(w);
    const double sw = std::sin(w);
    grid.z1[j] = {cw, -sw};
    // The double-angle formulas give e^-2jw from the same sine and cosine.
    grid.z2[j] = {cw * cw - sw * sw, -2.0 * sw * cw};
  }
  const auto points = cleanFitTarget(target, top);
  // Without usable points the target stays at 0 dB, yet the frequencies and circle points are
  // already filled in.
  if (points.empty())
    return grid;
  // Grid and points both ascend, so i only moves forward and one pass serves the whole grid.
  std::size_t i = 0;
  for (std::size_t j = 0; j < fitGridSize; ++j) {
    const double g = grid.frequencies[j];
    while (i + 1 < points.size() && g > points[i].first)
      ++i;
    // Up to the first point and from the last one on, the end level is held; an exact hit takes
    // the point's own level. Otherwise the level is linear in log frequency: between 100 Hz at 0
    // dB and 400 Hz at 6 dB, 200 Hz gets 3 dB. Merged duplicates keep f1 above f0, so the divisor
    // is not zero.
    if (i == 0 || !(g < points[i].first)) {
      grid.target[j] = points[i].second;
    } else {
      const auto& [f0, v0] = points[i - 1];
      const auto& [f1, v1] = points[i];
      grid.target[j] = v0 + std::log(g / f0) / std::log(f1 / f0) * (v1 - v0);
    }
  }
  return grid;
}

FitCurve bandResponseOnGrid(const SampleEqualizerBand& band, const FitGrid& grid) {
  FitCurve curve{};
  const BandCascade cascade = designBandCascade(band, clampEqualizerSampleRate(grid.sampleRate), 0.0);
  // A band that yields no filter sections counts as flat 0 dB.
  if (cascade.count == 0)
    return curve;
  for (std::size_t k = 0; k < fitGridSize; ++k) {
    const ComplexValue h = cascadeResponse(cascade, grid.z1[k], grid.z2[k]);
    // Ten times the log of the squared magnitude, which spares a square root. The floor limits a
    // null to -300 dB instead of minus infinity.
    curve[k] = 10.0 * std::log10(std::max(h.re * h.re + h.im * h.im, 1e-30));
  }
  return curve;
}

std::vector<FitCandidate> makeFitCandidates(const FitGrid& grid) {
  static constexpr std::uint16_t bellWidths[] = {350, 600, 1000, 1700, 3000, 5500, 10000, 20000};
  std::vector<FitCandidate> candidates;
  candidates.reserve(640);
  const double g0 = grid.frequencies.front();
  const double g127 = grid.frequencies.back();
  const auto add = [&](const SampleEqualizerBand& band) {
    FitCandidate candidate;
    candidate.band = band;
    candidate.curve = bandResponseOnGrid(band, grid);
    for (double& value : candidate.curve)
      value /= 6.0;
    candidate.energy = squaredError(candidate.curve);
    // Nearly flat shapes are dropped because the selection divides by the energy.
    if (candidate.energy > 1e-8)
      candidates.push_back(candidate);
  };
  for (int i = 0; i < 64; ++i) {
    // 64 centres evenly spaced in log frequency, with both grid ends included, times ten shapes
    // give the 640 candidates.
    const auto frequency =
        static_cast<std::uint32_t>(platform::roundHalfAwayFromZero(g0 * std::pow(g127 / g0, i / 63.0)));
    for (std::uint16_t q : bellWidths)
      add(candidateTemplate(0, frequency, q));
    add(candidateTemplate(1, frequency, 707));
    add(candidateTemplate(2, frequency, 707));
  }
  return candidates;
}

FitCurve fitResidual(const SampleEqualizerSettings& settings, std::size_t n, const FitGrid& grid) {
  std::array<FitCurve, fitMaxBands> responses;
  // The cap keeps the index within both the response array and the band slots.
  n = std::min(n, fitMaxBands);
  for (std::size_t i = 0; i < n; ++i)
    responses[i] = bandResponseOnGrid(settings.bands[i], grid);
  return residualOf(settings, grid, responses.data(), n);
}

// Gauss-Jordan elimination with partial pivoting: each usable column is cleared above and below
// its pivot, so no back substitution follows. The rows [2 1 | 5] and [1 3 | 10] end with 1 and 3
// in column n.
void solveLinearSystem(FitMatrix& m, std::size_t n) {
  n = std::min(n, fitMaxBands);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t pivot = i;
    for (std::size_t p = i + 1; p < n; ++p)
      if (std::fabs(m[p][i]) > std::fabs(m[pivot][i]))
        pivot = p;
    std::swap(m[pivot], m[i]);
    if (std::fabs(m[i][i]) < 1e-10)
      continue;
    const double divisor = m[i][i];
    for (std::size_t c = i; c <= n; ++c)
      m[i][c] /= divisor;
    for (std::size_t k = 0; k < n; ++k) {
      if (k == i)
        continue;
      // Copied first, since the loop below zeroes m[k][i] on its way to the right-hand side.
      const double factor = m[k][i];
      for (std::size_t c = 0; c <= n; ++c)
        m[k][c] -= factor * m[i][c];
    }
  }
}

// Gauss-Newton steps on the gains alone; frequency and width stay put. It stops at the first round
// that does not lower the error, and settings then hold the last accepted round.
void refineBandGains(SampleEqualizerSettings& settings, std::size_t n, const FitGrid& grid, int iterations) {
  n = std::min(n, fitMaxBands);
  if (n == 0)
    return;
  std::array<FitCurve, fitMaxBands> responses;
  std::array<FitCurve, fitMaxBands> jacobian;
  for (std::size_t i = 0; i < n; ++i)
    responses[i] = bandResponseOnGrid(settings.bands[i], grid);
  for (int iteration = 0; iteration < iterations; ++iteration) {
    const FitCurve r = residualOf(settings, grid, responses.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      SampleEqualizerBand nudged = settings.bands[i];
      // Near the upper limit the probe goes down instead, so the nudged gain stays within 30000.
      // Dividing by the signed h makes both directions give the same slope sign.
      const std::int32_t h = nudged.gain < 29500 ? 500 : -500;
      nudged.gain += h;
      const FitCurve moved = bandResponseOnGrid(nudged, grid);
      for (std::size_t k = 0; k < fitGridSize; ++k)
        jacobian[i][k] = (moved[k] - responses[i][k]) * 1000.0 / static_cast<double>(h);
    }
    FitMatrix a{};
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < n; ++k)
        a[i][k] = dotCurves(jacobian[i], jacobian[k]);
      // Damping on the diagonal keeps the system solvable when two bands have almost the same
      // slope curve, and it shortens the steps a little.
      a[i][i] += 0.015;
      a[i][n] = dotCurves(jacobian[i], r);
    }
    solveLinearSystem(a, n);

    SampleEqualizerSettings trial = settings;
    std::array<FitCurve, fitMaxBands> trialResponses;
    for (std::size_t i = 0; i < n; ++i) {
      // The slopes hold only near the current gains, so one round moves a band by 6 dB at most. A
      // solution of 2.3456 dB becomes a step of 2346.
      const std::int64_t step = platform::roundHalfAwayFromZero(std::clamp(a[i][n], -6.0, 6.0) * 1000.0);
      trial.bands[i].gain =
          static_cast<std::int32_t>(std::clamp<std::int64_t>(trial.bands[i].gain + step, -30000, 30000));
      trialResponses[i] = bandResponseOnGrid(trial.bands[i], grid);
    }
    // Written as a negated less-than so that a NaN error also ends the loop with settings
    // untouched.
    if (!(squaredError(residualOf(trial, grid, trialResponses.data(), n)) < squaredError(r)))
      return;
    settings = trial;
    // Kept in step with settings, since the next round's residual and slopes start from these
    // curves.
    responses = trialResponses;
  }
}

void refineBandShapes(SampleEqualizerSettings& settings, std::size_t n, const FitGrid& grid) {
  n = std::min(n, fitMaxBands);
  const double top = grid.frequencies.back();
  // Steps in octaves, coarse then fine. At 0.08 a 1000 Hz band tries 946 and 1057 Hz, and a q of
  // 1000, moved three times as far, tries 847 and 1181.
  for (double s : {0.08, 0.035}) {
    FitCurve r = fitResidual(settings, n, grid);
    for (std::size_t b = 0; b < n; ++b) {
      const SampleEqualizerBand original = settings.bands[b];
      const FitCurve response = bandResponseOnGrid(original, grid);
      // The residual with this band taken out, that is, the curve this band alone should produce.
      // A trial then costs one band response instead of n.
      FitCurve follow{};
      for (std::size_t k = 0; k < fitGridSize; ++k)
        follow[k] = r[k] + response[k];
      SampleEqualizerBand best = original;
      FitCurve bestResponse = response;
      // Starting from the unchanged band means a trial must be strictly better to replace it.
      double bestError = squaredError(r);
      const auto attempt = [&](const SampleEqualizerBand& trial) {
        const FitCurve trialResponse = bandResponseOnGrid(trial, grid);
        FitCurve difference{};
        for (std::size_t k = 0; k < fitGridSize; ++k)
          difference[k] = follow[k] - trialResponse[k];
        const double error = squaredError(difference);
        if (error < bestError) {
          bestError = error;
          best = trial;
          bestResponse = trialResponse;
        }
      };
      // Both trials start from the original, so a band changes its frequency or its q in one pass,
      // not both.
      for (double sign : {-1.0, 1.0}) {
        SampleEqualizerBand moved = original;
        moved.frequency = static_cast<std::uint32_t>(platform::roundHalfAwayFromZero(
            std::clamp(std::exp2(sign * s) * static_cast<double>(original.frequency), 10.0, top)));
        attempt(moved);
        SampleEqualizerBand widened = original;
        widened.q = static_cast<std::uint16_t>(platform::roundHalfAwayFromZero(
            std::clamp(std::exp2(3.0 * sign * s) * static_cast<double>(original.q), 100.0, 30000.0)));
        attempt(widened);
      }
      settings.bands[b] = best;
      // Later bands in the pass see the residual with this change included.
      for (std::size_t k = 0; k < fitGridSize; ++k)
        r[k] = follow[k] - bestResponse[k];
    }
    // Moved shapes shift the best gains, so these are solved again before the finer pass.
    refineBandGains(settings, n, grid, 2);
  }
}

SampleEqualizerSettings fitEqualizerToCurve(std::span<const SpectrumPoint> target, double sampleRate,
                                            std::size_t maxBands) {
  SampleEqualizerSettings settings;
  if (target.empty() || maxBands == 0)
    return settings;
  const double rate = std::isfinite(sampleRate) ? std::clamp(sampleRate, 8000.0, 192000.0) : 48000.0;
  const FitGrid grid = makeFitGrid(target, rate);
  // Below 0.1 dB RMS the default settings are returned; a target without finite points also ends
  // here.
  if (squaredError(grid.target) < 1.28)
    return settings;

  const auto [low, high] = std::minmax_element(grid.target.begin(), grid.target.end());
  // An almost constant target needs only output gain, set to the midpoint: 2.98 and 3.02 dB give
  // 3000. Beyond 24 dB the gain is clamped and the bands take up the rest.
  if (*high - *low < 0.1) {
    settings.outputGain = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(platform::roundHalfAwayFromZero((*high + *low) * 500.0), -24000, 24000));
    if (std::fabs(*high) <= 24.0)
      return settings;
  }

  std::vector<FitCandidate> candidates = makeFitCandidates(grid);
  const std::size_t n = std::min(maxBands, fitMaxBands);
  std::size_t chosen = 0;
  while (chosen < n) {
    const FitCurve r = fitResidual(settings, chosen, grid);
    // Close enough at 0.2 dB RMS, as 5.12 / 128 is 0.04.
    if (squaredError(r) < 5.12)
      break;
    FitCandidate* best = nullptr;
    double bestScore = 0.0;
    double bestGain = 0.0;
    for (FitCandidate& candidate : candidates) {
      if (candidate.used)
        continue;
      const double t = dotCurves(candidate.curve, r);
      // The least-squares gain in dB for this shape. With t = 12 and an energy of 4 it is 3, and
      // the score's numerator, the drop in squared error, is 72 - 36 = 36. A q of 20 divides that
      // by 1.04, which favours smaller q values among near equals.
      const double v = std::clamp(t / candidate.energy, -30.0, 30.0);
      const double q = static_cast<double>(candidate.band.q) / 1000.0;
      const double score = (2.0 * v * t - v * v * candidate.energy) / (1.0 + 0.002 * q);
      if (score > bestScore) {
        bestScore = score;
        best = &candidate;
        bestGain = v;
      }
    }
    // Gives up when the best pick would add under 0.15 dB or barely lower the error.
    if (best == nullptr || std::fabs(bestGain) < 0.15 || bestScore < 0.02)
      break;
    settings.bands[chosen] = best->band;
    settings.bands[chosen].gain = roundToInt32(bestGain * 1000.0);
    best->used = true;
    ++chosen;
    refineBandGains(settings, chosen, grid, 3);
  }
  refineBandShapes(settings, chosen, grid);

  std::size_t kept = 0;
  // Closes the gaps in place; kept is at most i, so no unread slot is overwritten. Bands under 0.1
  // dB go.
  for (std::size_t i = 0; i < chosen; ++i)
    if (std::abs(settings.bands[i].gain) >= 100)
      settings.bands[kept++] = settings.bands[i];
  // Also clears the leftover originals of bands that were moved down.
  for (std::size_t i = kept; i < fitMaxBands; ++i)
    settings.bands[i] = SampleEqualizerBand{};
  return settings;
}

} // namespace sorvane::engine
