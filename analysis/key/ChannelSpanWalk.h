#pragma once

#include "analysis/MusicDetectionWindows.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace sorvane::engine::key_detail {

using PitchClassFrame = std::array<double, 12>;

// The frame's twelve values summed in order.
double sumOf(const PitchClassFrame& frame);

// The frames one window yields per channel once converted by up / down:
// 4096-sample frames with a hop of 1024.
std::uint64_t framesPerWindowChannel(const DetectionRange& window, std::uint64_t up, std::uint64_t down);

// Visits a stream of pitch-class frames (windows, then channels, then time)
// window by window, the channels of a window from the last to the first.
// Throws std::runtime_error when the stream does not match the windows.
void walkReversedChannelSpans(const std::vector<PitchClassFrame>& stream, const std::vector<DetectionRange>& windows,
                              unsigned channels, std::uint64_t up, std::uint64_t down,
                              const std::function<void(const PitchClassFrame&)>& visit);

// Sums the normalised frames among the first and the last `boundary` of
// `length` visited frames.
class BoundaryProfileAccumulator {
public:
  BoundaryProfileAccumulator(std::uint64_t boundary, std::uint64_t length) : boundary_(boundary), length_(length) {}

  void add(const PitchClassFrame& frame);
  const PitchClassFrame& opening() const noexcept { return opening_; }
  const PitchClassFrame& closing() const noexcept { return closing_; }

private:
  std::uint64_t boundary_;
  std::uint64_t length_;
  std::uint64_t visited_ = 0;
  PitchClassFrame opening_{};
  PitchClassFrame closing_{};
};

// The mean of the first and of the last `boundary` of `length` frames whose
// sum reaches `threshold`; quieter frames are not counted.
class LoudBoundaryProfileAccumulator {
public:
  LoudBoundaryProfileAccumulator(double threshold, std::uint64_t boundary, std::uint64_t length)
      : threshold_(threshold), boundary_(boundary), length_(length) {}

  void add(const PitchClassFrame& frame);
  const PitchClassFrame& opening() const noexcept { return opening_; }
  const PitchClassFrame& closing() const noexcept { return closing_; }

private:
  double threshold_;
  std::uint64_t boundary_;
  std::uint64_t length_;
  std::uint64_t visited_ = 0;
  PitchClassFrame opening_{};
  PitchClassFrame closing_{};
};

} // namespace sorvane::engine::key_detail
