#include "engine/orlith/BandFilters.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace sorvane::orlith {

namespace {

struct LowPass {
  double b0, a1, a2;
};

LowPass lowPass(double cutoffHz, double sampleRate) {
  const double fc = std::min(cutoffHz, 0.4 * sampleRate);
  const double k = std::tan(std::numbers::pi * fc / sampleRate);
  const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
  return {k * k * norm, 2.0 * (k * k - 1.0) * norm, (1.0 - std::numbers::sqrt2 * k + k * k) * norm};
}

[[noreturn]] void throwOutOfRange() {
  throw std::overflow_error("Orlith output exceeds finite float PCM range");
}

} // namespace

double butterworthPower(double omega, double cutoffHz, double sampleRate) {
  const LowPass f = lowPass(cutoffHz, sampleRate);
  const std::complex<double> z1 = std::polar(1.0, -omega);
  const std::complex<double> z2 = std::polar(1.0, -2.0 * omega);
  const std::complex<double> numerator = f.b0 * (1.0 + 2.0 * z1 + z2);
  const std::complex<double> denominator = 1.0 + f.a1 * z1 + f.a2 * z2;
  const double power = std::norm(numerator) / std::norm(denominator);
  return std::clamp(power, 0.0, 1.0);
}

Channels splitAbove(const Channels& channels, double sampleRate, double cutoffHz, const CancelCheck& isCancelled) {
  const LowPass f = lowPass(cutoffHz, sampleRate);
  const std::size_t frames = channels.empty() ? 0 : channels.front().size();
  Channels out(channels.size());
  std::vector<double> filtered(frames);
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const std::vector<float>& x = channels[c];
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
      if (n % cancelPollInterval == 0)
        throwIfCancelled(isCancelled);
      const double x0 = x[n];
      const double y0 = f.b0 * (x0 + 2.0 * x1 + x2) - f.a1 * y1 - f.a2 * y2;
      filtered[n] = y0;
      x2 = x1;
      x1 = x0;
      y2 = y1;
      y1 = y0;
    }
    x1 = x2 = y1 = y2 = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      if (i % cancelPollInterval == 0)
        throwIfCancelled(isCancelled);
      const std::size_t n = frames - 1 - i;
      const double x0 = filtered[n];
      const double y0 = f.b0 * (x0 + 2.0 * x1 + x2) - f.a1 * y1 - f.a2 * y2;
      filtered[n] = y0;
      x2 = x1;
      x1 = x0;
      y2 = y1;
      y1 = y0;
    }
    std::vector<float>& y = out[c];
    y.resize(frames);
    constexpr double largest = std::numeric_limits<float>::max();
    for (std::size_t n = 0; n < frames; ++n) {
      if (n % cancelPollInterval == 0)
        throwIfCancelled(isCancelled);
      const double value = static_cast<double>(x[n]) - filtered[n];
      if (!(std::fabs(value) <= largest))
        throwOutOfRange();
      y[n] = static_cast<float>(value);
    }
  }
  return out;
}

} // namespace sorvane::orlith
