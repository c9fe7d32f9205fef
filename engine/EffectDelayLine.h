#pragma once

#include <cstddef>
#include <vector>

namespace sorvane::engine {

// A fixed delay of `frames` samples: read the current slot (written that many
// samples ago), then write it and advance. Allocates only when built.
class EffectDelayLine {
public:
  explicit EffectDelayLine(std::size_t frames) : buffer_(frames, 0.0) {}

  double read() const noexcept { return buffer_[pos_]; }
  void writeAndAdvance(double value) noexcept {
    buffer_[pos_] = value;
    pos_ = pos_ + 1 == buffer_.size() ? 0 : pos_ + 1;
  }

private:
  std::vector<double> buffer_;
  std::size_t pos_ = 0;
};

} // namespace sorvane::engine
