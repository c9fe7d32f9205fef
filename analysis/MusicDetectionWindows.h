#pragma once

#include "decoding/DecodedAudio.h"

#include <cstdint>
#include <vector>

namespace sorvane::engine {

// The frame range of a source that a key or tempo detection analyses.
struct DetectionRange {
  std::uint64_t startFrame = 0;
  std::uint64_t endFrame = 0; // one past the last frame; 0 means the end of the source
};

// The one or three analysis windows that every stage of key and tempo
// detection walks, in source order and never overlapping.
struct DetectionWindows {
  std::vector<DetectionRange> windows;
  std::uint64_t rangeFrames = 0;    // frames of the resolved range
  std::uint64_t analysedFrames = 0; // the range, or 36 s for three windows
  bool coversWholeRange = false;    // one window over the whole range
};

// A range of up to 36 seconds is one window; a longer one gives three
// windows of 12 seconds at its start, middle and end (the middle offset is
// rounded towards the start). An open `endFrame` (0) is resolved in the
// caller's range to the source's frame count, before the range is checked.
// A pure function of the rate, the frame count and the range, so every stage
// that calls it again sees the same windows. Throws std::invalid_argument for
// a rate outside 8000..192000 Hz (tested first) or an empty or out-of-source
// range.
DetectionWindows musicDetectionWindows(const DecodedAudio& audio, DetectionRange& range);

} // namespace sorvane::engine
