/*
 * Splits off the part of a signal above a cut-off by running a second-order low-pass forward and
 * then backward, so that the phase shifts cancel, and subtracting the result from the source. A
 * first pass over a channel records the forward filter state at each block start; blocks are then
 * filtered from last to first while the backward state carries over. splitAbove returns whole
 * channels, whereas SplitBlocks keeps the states of both directions and remakes blocks on demand
 * into a small cache. Reading blocks therefore relies on the source staying unchanged after
 * construction.
 */
#include "engine/orlith/BandFilters.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace sorvane::orlith {

namespace {

// Coefficients scaled so that a0 is 1. The numerator is b0 times (1, 2, 1), so b1 and b2 are not
// stored.
struct LowPass {
  double b0, a1, a2;
};

// Bilinear transform with the cut-off prewarped by tan. The 0.4 limit keeps the tangent's argument
// below pi/2, where it would blow up. For 12000 Hz at 48000 Hz, k = 1, b0 = 0.2929, a1 = 0 and a2
// = 0.1716, so the gain at 0 Hz is 4 x 0.2929 / 1.1716 = 1.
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
  // The older value must move before the newer one overwrites it.
  s.x2 = s.x1;
  s.x1 = x0;
  s.y2 = s.y1;
  s.y1 = y0;
  return y0;
}

[[noreturn]] void throwOutOfRange() {
  throw std::overflow_error("Orlith output exceeds finite float PCM range");
}

// Frames [first, end) of channel c run forward from `forward` into
// `filtered`, then backward from `backward` (which moves on to first).
void filterBlock(const LowPass& f, const SignalView& x, unsigned c, std::int64_t first, std::int64_t end,
                 FilterState forward, FilterState& backward, double* filtered, const CancelCheck& isCancelled) {
  constexpr auto poll = static_cast<std::int64_t>(cancelPollInterval);
  for (std::int64_t n = first; n < end; ++n)
    filtered[n - first] = run(f, forward, x(c, n));
  for (std::int64_t n = end - 1; n >= first; --n) {
    // Counted from the end of the signal, not of the block, so the polls stay evenly spaced across
    // blocks.
    if ((x.frames - 1 - n) % poll == 0)
      throwIfCancelled(isCancelled);
    double& v = filtered[n - first];
    v = run(f, backward, v);
  }
}

float splitValue(const SignalView& x, unsigned c, std::int64_t n, double filtered) {
  constexpr double largest = std::numeric_limits<float>::max();
  const double value = static_cast<double>(x(c, n)) - filtered;
  // The negated comparison also catches NaN, which a plain "greater than" would let through.
  if (!(std::fabs(value) <= largest))
    throwOutOfRange();
  return static_cast<float>(value);
}

} // namespace

// Evaluates the transfer function on the unit circle; std::norm is the squared magnitude. The
// clamp removes rounding that strays just outside 0 to 1.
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
  // Rounded up: 100000 frames make two blocks of 65536, the second holding 34464.
  const std::int64_t blocks = (frames + block - 1) / block;
  std::vector<FilterState> starts(static_cast<std::size_t>(blocks));
  std::vector<double> filtered(static_cast<std::size_t>(std::min(frames, block)));
  Channels out(x.channelCount);
  for (unsigned c = 0; c < x.channelCount; ++c) {
    FilterState forward;
    for (std::int64_t n = 0; n < frames; ++n) {
      if (n % poll == 0)
        throwIfCancelled(isCancelled);
      // Saved before frame n is run, so it is the state entering the block.
      if (n % block == 0)
        starts[static_cast<std::size_t>(n / block)] = forward;
      // The output is dropped; this pass only advances the state.
      run(f, forward, x(c, n));
    }
    std::vector<float>& y = out[c];
    y.resize(static_cast<std::size_t>(frames));
    // Lives outside the block loop because each block continues from the one after it; restarting
    // it would put a break at every block edge.
    FilterState backward;
    for (std::int64_t b = blocks - 1; b >= 0; --b) {
      const std::int64_t first = b * block;
      const std::int64_t end = std::min(first + block, frames);
      filterBlock(f, x, c, first, end, starts[static_cast<std::size_t>(b)], backward, filtered.data(), isCancelled);
      for (std::int64_t n = first; n < end; ++n) {
        if (n % poll == 0)
          throwIfCancelled(isCancelled);
        y[static_cast<std::size_t>(n)] = splitValue(x, c, n, filtered[static_cast<std::size_t>(n - first)]);
      }
    }
  }
  return out;
}

SplitBlocks::SplitBlocks(const SignalView& x, double sampleRate, double cutoffHz, const CancelCheck& isCancelled)
    : x_(x) {
  const LowPass f = lowPass(cutoffHz, sampleRate);
  filter_ = {f.b0, f.a1, f.a2};
  const std::int64_t frames = x.frames;
  constexpr auto poll = static_cast<std::int64_t>(cancelPollInterval);
  const std::int64_t blocks = (frames + block - 1) / block;
  std::vector<double> filtered(static_cast<std::size_t>(block));
  for (unsigned c = 0; c < x.channelCount; ++c) {
    Ends& ends = ends_[c];
    ends.forward.resize(static_cast<std::size_t>(blocks));
    ends.backward.resize(static_cast<std::size_t>(blocks));
    FilterState forward;
    for (std::int64_t n = 0; n < frames; ++n) {
      if (n % poll == 0)
        throwIfCancelled(isCancelled);
      if (n % block == 0)
        ends.forward[static_cast<std::size_t>(n / block)] = {forward.x1, forward.x2, forward.y1, forward.y2};
      run(f, forward, x(c, n));
    }
    // Every value is made once here, so that one outside the float range
    // fails the split wherever it lies.
    FilterState backward;
    for (std::int64_t b = blocks - 1; b >= 0; --b) {
      // Must be taken before filterBlock, which moves `backward` on to the block's first frame.
      ends.backward[static_cast<std::size_t>(b)] = {backward.x1, backward.x2, backward.y1, backward.y2};
      const std::int64_t first = b * block;
      const std::int64_t end = std::min(first + block, frames);
      const auto& start = ends.forward[static_cast<std::size_t>(b)];
      filterBlock(f, x, c, first, end, {start[0], start[1], start[2], start[3]}, backward, filtered.data(),
                  isCancelled);
      for (std::int64_t n = first; n < end; ++n) {
        if (n % poll == 0)
          throwIfCancelled(isCancelled);
        splitValue(x, c, n, filtered[static_cast<std::size_t>(n - first)]);
      }
    }
  }
}

SplitBlocks::~SplitBlocks() = default;

// Reuse is round robin from the slot last used: after a hit in slot 1, the next miss overwrites
// slot 2. The returned pointer holds block b only until its slot is refilled, and in a short last
// block only the frames before the signal's end are valid.
const float* SplitBlocks::blockOf(unsigned c, std::int64_t b) const {
  Cache& cache = caches_[c];
  for (std::size_t i = 0; i < cacheBlocks; ++i)
    if (cache.index[i] == b) {
      cache.latest = i;
      return cache.values[i].data();
    }
  const std::size_t i = (cache.latest + 1) % cacheBlocks;
  cache.latest = i;
  cache.index[i] = b;
  std::vector<float>& values = cache.values[i];
  values.resize(static_cast<std::size_t>(block));
  const std::int64_t first = b * block;
  const std::int64_t end = std::min(first + block, x_.frames);
  double filtered[block];
  const auto& start = ends_[c].forward[static_cast<std::size_t>(b)];
  const auto& last = ends_[c].backward[static_cast<std::size_t>(b)];
  FilterState backward{last[0], last[1], last[2], last[3]};
  const LowPass f{filter_[0], filter_[1], filter_[2]};
  // The empty check means a read cannot be cancelled. The states are passed as copies, so the kept
  // ones can serve again.
  filterBlock(f, x_, c, first, end, {start[0], start[1], start[2], start[3]}, backward, filtered, {});
  // No range check here, since the constructor already made these same values through splitValue.
  for (std::int64_t n = first; n < end; ++n)
    values[static_cast<std::size_t>(n - first)] =
        static_cast<float>(static_cast<double>(x_(c, n)) - filtered[n - first]);
  return values.data();
}

// Cuts the range at block edges: first = 4000 with count = 200 takes 96 frames from block 0, then
// 104 from block 1. The range must lie within the signal; a count of 0 copies nothing.
void SplitBlocks::copy(unsigned c, std::int64_t first, std::int64_t count, float* out) const {
  for (std::int64_t n = first; n < first + count;) {
    const std::int64_t b = n / block;
    const std::int64_t end = std::min(first + count, (b + 1) * block);
    const float* values = blockOf(c, b);
    std::copy(values + (n - b * block), values + (end - b * block), out + (n - first));
    n = end;
  }
}

} // namespace sorvane::orlith
