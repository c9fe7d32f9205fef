/*
 * Turns an onset envelope into tables indexed by lag, where lag k stands for 60 x rate / k BPM.
 * The analysis first counts onsets with the peak picker and gives up on sparse or short input,
 * then autocorrelates the mean-free envelope. The salience table is sampled from that
 * autocorrelation at multiples of each lag, so the autocorrelation has to reach further than the
 * salience. Nothing is kept between calls.
 */
#include "analysis/tempo/Periodicity.h"

#include <algorithm>
#include <cmath>

namespace sorvane::engine::tempo_detail {

std::vector<OnsetPeak> pickOnsets(std::span<const double> x, double frameRate) {
  std::vector<OnsetPeak> peaks;
  const std::size_t n = x.size();
  if (n == 0)
    return peaks;
  double sum = 0.0;
  double peak = x[0];
  for (double v : x) {
    sum += v;
    peak = std::max(peak, v);
  }
  const double mean = sum / static_cast<double>(n);
  const double threshold = std::max(1.5 * mean, 0.12 * peak);
  // At 200 frames per second this is floor(15.0) = 15 frames. The first peak found blocks the next
  // 15 frames, even if a higher one lies among them.
  const auto gap = static_cast<std::size_t>(std::floor(0.075 * frameRate));
  if (n <= 2)
    return peaks;
  std::size_t nextAllowed = 0;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (i < nextAllowed)
      continue;
    // Strict on the right only, so a flat top yields one onset, at its last frame.
    if (!(x[i] > threshold && x[i] >= x[i - 1] && x[i] > x[i + 1]))
      continue;
    // Vertex of the parabola through three samples: 1, 3, 2 gives c = -3 and delta = 0.17, towards
    // the higher neighbour.
    const double c = x[i - 1] - 2.0 * x[i] + x[i + 1];
    double delta = 0.0;
    if (c < -1e-12)
      delta = std::clamp(0.5 * (x[i - 1] - x[i + 1]) / c, -0.5, 0.5);
    peaks.push_back({static_cast<double>(i) + delta, x[i]});
    nextAllowed = i + gap;
  }
  return peaks;
}

std::size_t countOnsets(std::span<const double> envelope, double frameRate) {
  return pickOnsets(envelope, frameRate).size();
}

std::vector<double> triangularSmooth(std::span<const double> x, int w) {
  const auto n = static_cast<std::ptrdiff_t>(x.size());
  std::vector<double> out(x.size(), 0.0);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    double sum = 0.0;
    double weights = 0.0;
    for (std::ptrdiff_t j = -w; j <= w; ++j) {
      const std::ptrdiff_t k = i + j;
      if (k < 0 || k >= n)
        continue;
      // A half width of 1 weighs 1, 2, 1; at the first frame only 2 and 1 remain and the sum is
      // divided by 3.
      const double weight = static_cast<double>(w - std::abs(j) + 1);
      sum += weight * x[static_cast<std::size_t>(k)];
      weights += weight;
    }
    out[static_cast<std::size_t>(i)] = weights > 0.0 ? sum / weights : 0.0;
  }
  return out;
}

double octaveDistance(double a, double b) noexcept {
  const double q = a / b;
  return std::min({std::abs(q - 1.0), std::abs(2.0 * q - 1.0), std::abs(q / 2.0 - 1.0)});
}

Periodicity analysePeriodicity(std::span<const double> x, double r, platform::CancelFlag cancel) {
  const std::size_t n = x.size();
  if (!(r > 0.0) || !std::isfinite(r))
    return {};
  if (n < static_cast<std::size_t>(std::floor(r * 240.0 / 400.0)))
    return {};
  double sum = 0.0;
  for (double v : x)
    sum += v;
  const double mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
  const std::size_t onsetCount = countOnsets(x, r);
  if (onsetCount < 4)
    return {};
  const auto minLag = static_cast<std::size_t>(std::floor(60.0 * r / 400.0));
  const std::size_t maxLag = std::min(n / 3, static_cast<std::size_t>(std::ceil(60.0 * r / 30.0)));
  // Below two frames per 400 BPM lag the first lags of both loops would fall
  // before index 0.
  if (minLag < 2 || maxLag <= minLag + 2)
    return {};
  const std::size_t shortLimit = static_cast<std::size_t>(std::floor(2.5 * r));
  // Envelopes under 2.5 seconds are correlated up to 5/6 of their length instead of 3/4, but the
  // salience bound stays at 3/4.
  const std::size_t limit = n < shortLimit ? std::min(5 * n / 6, 8 * maxLag) : std::min(3 * n / 4, 8 * maxLag);
  const auto salienceBound = static_cast<double>(std::min(3 * n / 4, 8 * maxLag));

  std::vector<double> centred(n);
  double variance = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    centred[t] = x[t] - mean;
    variance += centred[t] * centred[t];
  }
  Periodicity p;
  p.autocorrelation.assign(limit + 2, 0.0);
  // Starts low enough for the half-lag term of the first salience entry: with minLag 30, lag 29
  // reads position 14.5, hence entries 14 and 15.
  for (std::size_t k = minLag / 2 - 1; k <= limit + 1; ++k) {
    if (platform::isCancelled(cancel))
      return {};
    double s = 0.0;
    for (std::size_t t = k; t < n; ++t)
      s += centred[t - k] * centred[t];
    // The sum covers n - k products but is divided by the full variance, so long lags score lower.
    // Negative correlation becomes 0.
    p.autocorrelation[k] = variance > 1e-12 ? std::max(0.0, s / variance) : 0.0;
  }
  const auto& a = p.autocorrelation;
  const auto at = [&a](double position) {
    const double whole = std::floor(position);
    const auto i = static_cast<std::size_t>(whole);
    const double f = position - whole;
    return (1.0 - f) * a[i] + f * a[i + 1];
  };
  static constexpr double multiples[6][2] = {{0.5, 0.25}, {1.0, 0.5}, {1.5, 0.3}, {2.0, 0.5}, {4.0, 1.0}, {8.0, 0.5}};
  p.salience.assign(maxLag + 2, 0.0);
  // One extra lag on each side gives peak tests at minLag and maxLag both neighbours.
  for (std::size_t k = minLag - 1; k <= maxLag + 1; ++k) {
    double total = 0.0;
    double weights = 0.0;
    for (const auto& [m, w] : multiples) {
      const double position = m * static_cast<double>(k);
      // A multiple past the bound is left out of both sums, so long lags are not marked down for
      // it.
      if (position <= salienceBound) {
        total += w * at(position);
        weights += w;
      }
    }
    p.salience[k] = weights > 0.0 ? total / weights : 0.0;
  }
  p.minLag = minLag;
  p.maxLag = maxLag;
  p.onsetCount = onsetCount;
  p.frames = n;
  p.frameRate = r;
  return p;
}

} // namespace sorvane::engine::tempo_detail
