#pragma once

#include "engine/orlith/Cancelled.h"
#include "engine/orlith/SignalView.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sorvane::orlith {

// The power response (0 to 1) at angular frequency `omega` (radians per
// sample) of the second-order Butterworth low-pass at `cutoffHz`, the cut-off
// limited to 0.4 x sampleRate. It is also the real frequency response of the
// same filter run forward and then backward.
double butterworthPower(double omega, double cutoffHz, double sampleRate);

// Each channel minus its zero-phase (forward and backward) Butterworth
// low-pass at `cutoffHz`. Throws std::overflow_error when a value leaves the
// finite float range and Cancelled when asked to stop. Works through blocks
// of the source, so beside its result it needs only a little scratch.
Channels splitAbove(const SignalView& channels, double sampleRate, double cutoffHz, const CancelCheck& isCancelled);

// The same split made a block at a time where it is read: the filter states
// at both ends of every block are kept, so each block comes out as
// splitAbove gives it. Made once through the whole signal, which must
// outlive it, to check every value (the same exceptions as splitAbove).
// Reading keeps the last few blocks of each channel; one thread at a time.
class SplitBlocks {
public:
  SplitBlocks(const SignalView& channels, double sampleRate, double cutoffHz, const CancelCheck& isCancelled);
  ~SplitBlocks();
  SplitBlocks(const SplitBlocks&) = delete;
  SplitBlocks& operator=(const SplitBlocks&) = delete;

  unsigned channelCount() const noexcept { return x_.channelCount; }
  std::int64_t frameCount() const noexcept { return x_.frames; }
  float operator()(unsigned c, std::int64_t n) const {
    const Cache& cache = caches_[c];
    const std::int64_t b = n / block;
    const float* values = cache.index[cache.latest] == b ? cache.values[cache.latest].data() : blockOf(c, b);
    return values[n - b * block];
  }
  // Frames [first, first + count) of channel c.
  void copy(unsigned c, std::int64_t first, std::int64_t count, float* out) const;

private:
  static constexpr std::int64_t block = 4096;
  static constexpr std::size_t cacheBlocks = 4;
  struct Ends {
    std::vector<std::array<double, 4>> forward, backward; // at each block's first frame and past its last
  };
  struct Cache {
    std::array<std::int64_t, cacheBlocks> index{-1, -1, -1, -1};
    std::array<std::vector<float>, cacheBlocks> values;
    std::size_t latest = 0;
  };
  const float* blockOf(unsigned c, std::int64_t b) const;

  SignalView x_;
  std::array<double, 3> filter_{}; // the low-pass's b0, a1 and a2
  std::array<Ends, SignalView::maxChannels> ends_;
  mutable std::array<Cache, SignalView::maxChannels> caches_;
};

} // namespace sorvane::orlith
