#pragma once

#include "analysis/MusicDetectionWindows.h"
#include "decoding/DecodedAudio.h"
#include "platform/Cancellation.h"

#include <array>

namespace sorvane::engine::tempo_detail {

// One value per channel; the second is 0 for a mono source.
using ChannelLevels = std::array<double, 2>;

// The DC offset of each channel that lies wholly on one side of zero with a
// small swing (its start value when most frames hold exactly it, else the
// middle of its range); 0 for every channel once all of them cross zero.
// Walks the range's analysis windows; an open end means the end of the
// source; an empty or out-of-source range or cancellation gives zeros.
ChannelLevels dcOffsetEstimate(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel);
// The offsets that the onset envelopes subtract from each channel.
ChannelLevels channelOffsets(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel);
// The estimate refined to the channel's mean over the whole range.
ChannelLevels dcLevel(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel);
// The value of each channel that holds one non-zero value exactly over the
// windows of the range (it counts as silence at that level), else 0.
ChannelLevels constantLevel(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel);

// One past the last frame of a resolved range in which some channel differs
// from its constant level by more than the threshold; the start when all are
// quiet, the end when cancelled.
std::uint64_t lastAudibleFrame(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                               float threshold);
// The resolved range without its quiet tail, or unchanged when the tail is
// too short to matter or the rest would be shorter than the least length
// (9 seconds, or `minimumSeconds` for a shorter range).
DetectionRange trimQuietTail(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                             double minimumSeconds);

// Seconds to frames at a rate, truncated.
inline std::uint64_t secondsToFrames(double rate, double seconds) noexcept {
  return static_cast<std::uint64_t>(rate * seconds);
}

} // namespace sorvane::engine::tempo_detail
