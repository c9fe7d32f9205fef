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

// Direct form I memory of one pass.
struct FilterState {
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

double run(const LowPass& f, FilterState& s, double x0) {
  const double y0 = f.b0 * (x0 + 2.0 * s.x1 + s.x2) - f.a1 * s.y1 - f.a2 * s.y2;
  s.x2 = s.x1;
  s.x1 = x0;
  s.y2 = s.y1;
  s.y1 = y0;
  return y0;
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

Channels splitAbove(const SignalView& x, double sampleRate, double cutoffHz, const CancelCheck& isCancelled) {
  const LowPass f = lowPass(cutoffHz, sampleRate);
  const std::int64_t frames = x.frames;
  constexpr auto poll = static_cast<std::int64_t>(cancelPollInterval);
  // The backward pass needs the forward pass's output from the end. Each
  // block's forward output is made again from the filter state kept at its
  // start, which gives the same values as keeping the whole pass.
  constexpr std::int64_t block = 16 * poll;
  const std::int64_t blocks = (frames + block - 1) / block;
  std::vector<FilterState> starts(static_cast<std::size_t>(blocks));
  std::vector<double> filtered(static_cast<std::size_t>(std::min(frames, block)));
  Channels out(x.channelCount);
  constexpr double largest = std::numeric_limits<float>::max();
  for (unsigned c = 0; c < x.channelCount; ++c) {
    FilterState forward;
    for (std::int64_t n = 0; n < frames; ++n) {
      if (n % poll == 0)
        throwIfCancelled(isCancelled);
      if (n % block == 0)
        starts[static_cast<std::size_t>(n / block)] = forward;
      run(f, forward, x(c, n));
    }
    std::vector<float>& y = out[c];
    y.resize(static_cast<std::size_t>(frames));
    FilterState backward;
    for (std::int64_t b = blocks - 1; b >= 0; --b) {
      const std::int64_t first = b * block;
      const std::int64_t end = std::min(first + block, frames);
      FilterState again = starts[static_cast<std::size_t>(b)];
      for (std::int64_t n = first; n < end; ++n)
        filtered[static_cast<std::size_t>(n - first)] = run(f, again, x(c, n));
      for (std::int64_t n = end - 1; n >= first; --n) {
        if ((frames - 1 - n) % poll == 0)
          throwIfCancelled(isCancelled);
        double& v = filtered[static_cast<std::size_t>(n - first)];
        v = run(f, backward, v);
      }
      for (std::int64_t n = first; n < end; ++n) {
        if (n % poll == 0)
          throwIfCancelled(isCancelled);
        const double value = static_cast<double>(x(c, n)) - filtered[static_cast<std::size_t>(n - first)];
        if (!(std::fabs(value) <= largest))
          throwOutOfRange();
        y[static_cast<std::size_t>(n)] = static_cast<float>(value);
      }
    }
  }
  return out;
}

} // namespace sorvane::orlith
