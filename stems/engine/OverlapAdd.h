#pragma once

#include "stems/engine/CanonicalWavReader.h"
#include "stems/engine/InputStatistics.h"
#include "stems/engine/StemWavWriter.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sorvane::demucs::engine {

inline constexpr std::uint64_t kSegmentFrames = 343980;
inline constexpr std::uint64_t kSegmentStride = 257985;
inline constexpr std::uint64_t kMaxShift = 22050;
inline constexpr std::uint64_t kHalfSegment = 171990;

// Turns one model pass's overlapping segment outputs back into continuous
// stem audio: triangular weights, division by the summed weights, the
// standardisation undone, and each frame appended to its stem file as soon
// as no later segment can reach it.
class OverlapAdd {
public:
  OverlapAdd(std::uint64_t shift, const InputStatistics& statistics, std::vector<std::uint32_t> stems,
             std::array<StemWavWriter, 4>& writers, std::uint64_t total);

  // `output` holds, per listed source, channel 0 then channel 1 of
  // kSegmentFrames frames each; its centre `count` frames are valid.
  void accumulate(std::uint64_t offset, std::uint64_t count, std::span<const float> output);
  // Publishes and drops the first n accumulated frames.
  void flush(std::uint64_t n);

  std::uint64_t pending() const { return pending_; }
  const std::vector<float>& window() const { return window_; }

private:
  std::uint64_t base_ = 0;
  std::uint64_t pending_ = 0;
  std::int64_t outputStart_;
  float mean_;
  float scale_;
  std::vector<std::uint32_t> stems_;
  std::vector<std::vector<float>> accumulators_;
  std::vector<float> weightSums_;
  std::vector<float> window_;
  std::array<StemWavWriter, 4>& writers_;
  std::uint64_t total_;
  std::vector<float> interleaved_;
};

// The standardised model input of the window starting at track frame
// `start` (may be negative): channel 0 then channel 1, silence outside
// the track.
std::vector<float> segmentInput(CanonicalWavReader& reader, const InputStatistics& statistics, std::int64_t start);

// Segments of one pass over T frames with shift s.
inline std::uint64_t segmentCount(std::uint64_t frames, std::uint64_t shift) {
  return (frames - shift + 280034) / kSegmentStride;
}

} // namespace sorvane::demucs::engine
