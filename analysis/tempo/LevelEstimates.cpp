/*
 * Estimates constant levels in audio channels and uses them to find where a range falls quiet. The
 * offset estimate scans the analysis windows and stops once all channels have touched both sides
 * of zero, and the mean level refines it over the whole range. The tail functions rest on the
 * exact constant level instead, so a held non-zero value counts as silence. Results and sums have
 * two slots, so sources must have one or two channels. Cancellation yields zero levels or an
 * untrimmed range.
 */
#include "analysis/tempo/LevelEstimates.h"

#include <algorithm>
#include <cmath>

namespace sorvane::engine::tempo_detail {

namespace {

// Writes the open end back into the caller's range, so indexing that follows a true result stays
// inside the source.
bool resolve(const DecodedAudio& audio, DetectionRange& range) {
  if (range.endFrame == 0)
    range.endFrame = audio.frameCount();
  return range.startFrame < range.endFrame && range.endFrame <= audio.frameCount();
}

} // namespace

ChannelLevels dcOffsetEstimate(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel) {
  if (!resolve(audio, range))
    return {};
  const unsigned channels = audio.channelCount();
  const auto samples = audio.samples();
  double start[2] = {}, low[2] = {}, high[2] = {};
  std::uint64_t same[2] = {};
  // Starting from the first sample instead of 0 keeps a false zero out of the measured swing.
  for (unsigned c = 0; c < channels; ++c)
    start[c] = low[c] = high[c] = samples[range.startFrame * channels + c];
  std::uint64_t scanned = 0;
  for (const DetectionRange& window : musicDetectionWindows(audio, range).windows) {
    for (std::uint64_t f = window.startFrame; f < window.endFrame; ++f) {
      if (f % 4096 == 0 && platform::isCancelled(cancel))
        return {};
      bool allCrossed = true;
      for (unsigned c = 0; c < channels; ++c) {
        const double v = samples[f * channels + c];
        low[c] = std::min(low[c], v);
        high[c] = std::max(high[c], v);
        same[c] += v == start[c] ? 1 : 0;
        allCrossed = allCrossed && low[c] <= 0.0 && high[c] >= 0.0;
      }
      ++scanned;
      // Once all channels have reached zero from both sides no offset can result, so ordinary
      // audio leaves the scan early.
      if (allCrossed)
        return {};
    }
  }
  ChannelLevels offsets{};
  for (unsigned c = 0; c < channels; ++c) {
    const double span = high[c] - low[c];
    // A channel between 0.10 and 0.12 swings by 0.02 and passes, giving 0.11 unless most frames
    // hold the start value. One between 0.02 and 0.12 swings by 0.1 and stays at 0.
    if (low[c] > 2.0 * span || high[c] < -2.0 * span)
      offsets[c] = 2 * same[c] > scanned ? start[c] : low[c] + span / 2.0;
  }
  return offsets;
}

ChannelLevels channelOffsets(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel) {
  return dcOffsetEstimate(audio, range, cancel);
}

ChannelLevels dcLevel(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel) {
  ChannelLevels estimate = dcOffsetEstimate(audio, range, cancel);
  // Also covers an empty range, so the resolve below succeeds and the frame count is not zero.
  if (estimate[0] == 0.0 && estimate[1] == 0.0)
    return estimate;
  resolve(audio, range);
  const unsigned channels = audio.channelCount();
  const auto samples = audio.samples();
  double sums[2] = {};
  for (std::uint64_t f = range.startFrame; f < range.endFrame; ++f) {
    if (f % 4096 == 0 && platform::isCancelled(cancel))
      return {};
    // Summing the residuals keeps the totals small; an estimate of 0.11 with a mean residual of
    // -0.004 becomes 0.106.
    for (unsigned c = 0; c < channels; ++c)
      sums[c] += samples[f * channels + c] - estimate[c];
  }
  const auto frames = static_cast<double>(range.endFrame - range.startFrame);
  for (unsigned c = 0; c < channels; ++c)
    if (estimate[c] != 0.0)
      estimate[c] += sums[c] / frames;
  return estimate;
}

ChannelLevels constantLevel(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel) {
  if (!resolve(audio, range))
    return {};
  const unsigned channels = audio.channelCount();
  const auto samples = audio.samples();
  float first[2] = {};
  bool constant[2] = {};
  bool anyConstant = false;
  for (unsigned c = 0; c < channels; ++c) {
    first[c] = samples[range.startFrame * channels + c];
    // A channel starting at zero needs no tracking, since its result is 0 either way.
    constant[c] = first[c] != 0.0f;
    anyConstant = anyConstant || constant[c];
  }
  if (!anyConstant)
    return {};
  for (const DetectionRange& window : musicDetectionWindows(audio, range).windows) {
    for (std::uint64_t f = window.startFrame; f < window.endFrame; ++f) {
      if (f % 4096 == 0 && platform::isCancelled(cancel))
        return {};
      bool still = false;
      for (unsigned c = 0; c < channels; ++c) {
        // Once a channel has differed it stays out, even if the value returns.
        constant[c] = constant[c] && samples[f * channels + c] == first[c];
        still = still || constant[c];
      }
      if (!still)
        return {};
    }
  }
  ChannelLevels levels{};
  for (unsigned c = 0; c < channels; ++c)
    levels[c] = constant[c] ? first[c] : 0.0;
  return levels;
}

std::uint64_t lastAudibleFrame(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                               float threshold) {
  const ChannelLevels levels = constantLevel(audio, range, cancel);
  const unsigned channels = audio.channelCount();
  const auto samples = audio.samples();
  const double t = threshold;
  std::uint64_t counted = 0;
  // f is one past the frame being read, so the unsigned count down can stop at a start of 0
  // without wrapping.
  for (std::uint64_t f = range.endFrame; f > range.startFrame; --f, ++counted) {
    // Returning the end makes the tail look empty, so trimQuietTail keeps the range whole.
    if (counted % 4096 == 0 && platform::isCancelled(cancel))
      return range.endFrame;
    for (unsigned c = 0; c < channels; ++c)
      if (std::abs(static_cast<double>(samples[(f - 1) * channels + c]) - levels[c]) > t)
        return f;
  }
  return range.startFrame;
}

DetectionRange trimQuietTail(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                             double minimumSeconds) {
  const double rate = audio.sampleRate();
  DetectionRange probe = range;
  const bool single = musicDetectionWindows(audio, probe).windows.size() == 1;
  // With a single window a faint tail of 10 ms is enough to trim. With several, the tail must
  // match the constant level exactly and last 2 seconds.
  const float threshold = single ? 0.0001f : 0.0f;
  const std::uint64_t leastTail = single ? audio.sampleRate() / 100 : 2 * std::uint64_t{audio.sampleRate()};
  const std::uint64_t nine = secondsToFrames(rate, 9.0);
  const std::uint64_t length = range.endFrame - range.startFrame;
  // A 20 second range with 12 audible seconds is cut to 12, but with 8 it stays whole because that
  // is under 9.
  const std::uint64_t leastLength = length < nine ? secondsToFrames(rate, minimumSeconds) : nine;
  const std::uint64_t h = lastAudibleFrame(audio, range, cancel, threshold);
  if (range.endFrame - h < leastTail || h - range.startFrame < leastLength)
    return range;
  return {range.startFrame, h};
}

} // namespace sorvane::engine::tempo_detail
