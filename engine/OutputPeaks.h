#pragma once

#include <atomic>
#include <cmath>

namespace sorvane::engine {

// The largest output sample of each channel since the meter last looked.
struct OutputPeaks {
  float left = 0.0f;
  float right = 0.0f;
};

// Raises a peak the audio thread shares with a meter that reads and resets
// it: one compare-and-exchange, and a plain store when the reader changed
// the value meanwhile. Values that are not finite or not above 0 change
// nothing.
inline void raisePeak(std::atomic<float>& peak, float value) noexcept {
  if (!std::isfinite(value) || !(value > 0.0f))
    return;
  float current = peak.load(std::memory_order_relaxed);
  if (value > current && !peak.compare_exchange_strong(current, value, std::memory_order_relaxed) && value > current)
    peak.store(value, std::memory_order_relaxed);
}

// The peaks of one output as the audio thread raises them.
struct SharedOutputPeaks {
  std::atomic<float> left{0.0f};
  std::atomic<float> right{0.0f};

  void record(float l, float r) noexcept {
    raisePeak(left, l);
    raisePeak(right, r);
  }
  void clear() noexcept {
    left.store(0.0f, std::memory_order_relaxed);
    right.store(0.0f, std::memory_order_relaxed);
  }
  OutputPeaks read() const noexcept {
    return {left.load(std::memory_order_relaxed), right.load(std::memory_order_relaxed)};
  }
};

} // namespace sorvane::engine
