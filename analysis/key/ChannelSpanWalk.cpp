/*
 * Replays a feature stream with the channels of each window in reverse order and gathers profiles
 * of its beginning and end. The walk derives each window's share of the stream from the conversion
 * ratio and passes the frames to a visitor. The accumulators can act as that visitor; they place a
 * frame by how many they have counted so far, so the visiting order decides the result.
 */
#include "analysis/key/ChannelSpanWalk.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::engine::key_detail {

double sumOf(const PitchClassFrame& frame) {
  double s = 0.0;
  for (const double v : frame)
    s += v;
  return s;
}

// The converted length is rounded up. With up and down both 1, 10000 samples give (10000 - 4096) /
// 1024 + 1 = 6 frames. The window must not end before it starts, or the unsigned difference wraps.
std::uint64_t framesPerWindowChannel(const DetectionRange& window, std::uint64_t up, std::uint64_t down) {
  const std::uint64_t samples = (up * (window.endFrame - window.startFrame) + down - 1) / down;
  return samples < 4096 ? 0 : (samples - 4096) / 1024 + 1;
}

void walkReversedChannelSpans(const std::vector<PitchClassFrame>& stream, const std::vector<DetectionRange>& windows,
                              unsigned channels, std::uint64_t up, std::uint64_t down,
                              const std::function<void(const PitchClassFrame&)>& visit) {
  std::uint64_t at = 0;
  for (const auto& window : windows) {
    const std::uint64_t perChannel = framesPerWindowChannel(window, up, down);
    const std::uint64_t needed = perChannel * channels;
    if (stream.size() - at < needed)
      throw std::runtime_error("reversed channel span exceeds feature stream");
    // With two channels of three frames, the visits go to offsets 3, 4, 5, 0, 1, 2: time still
    // runs forward within a channel.
    for (unsigned c = channels; c-- > 0;)
      for (std::uint64_t i = 0; i < perChannel; ++i)
        visit(stream[at + c * perChannel + i]);
    at += needed;
  }
  if (at != stream.size())
    throw std::runtime_error("reversed channel spans do not cover feature stream");
}

void BoundaryProfileAccumulator::add(const PitchClassFrame& frame) {
  const double divisor = std::max(sumOf(frame), 1e-12);
  for (std::size_t k = 0; k < 12; ++k) {
    const double v = frame[k] / divisor;
    if (visited_ < boundary_)
      opening_[k] += v;
    // Adding instead of subtracting avoids wrapping when the boundary exceeds the length. A frame
    // can count in both profiles if the two ends overlap.
    if (visited_ + boundary_ >= length_)
      closing_[k] += v;
  }
  ++visited_;
}

void LoudBoundaryProfileAccumulator::add(const PitchClassFrame& frame) {
  const double total = sumOf(frame);
  // Skipped frames do not advance visited_, so length_ must be the number of frames that reach the
  // threshold, not the length of the stream.
  if (total < threshold_)
    return;
  const double divisor = std::max(total, 1e-12);
  const double count = static_cast<double>(boundary_);
  for (std::size_t k = 0; k < 12; ++k) {
    const double v = frame[k] / divisor;
    if (visited_ < boundary_)
      opening_[k] += v / count;
    if (visited_ + boundary_ >= length_)
      closing_[k] += v / count;
  }
  ++visited_;
}

} // namespace sorvane::engine::key_detail
