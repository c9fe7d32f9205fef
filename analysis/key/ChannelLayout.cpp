/*
 * Decides how many channels the key stages have to analyse. An exact test first looks for two
 * channels that carry one signal; only if that fails are their energy and peak deviation compared,
 * to find a practically silent one. Both passes poll the cancel flag and report an unfinished run
 * separately from their answer. A separate check judges whether a pass's chroma supports a tonic.
 */
#include "analysis/key/ChannelLayout.h"

#include "platform/Cancellation.h"

#include <algorithm>
#include <cmath>

namespace sorvane::engine::key_detail {
namespace {

// A rounded sum and the part lost to rounding. Two pairs are equal only if the exact sums are: 1 +
// 2^-60 and 1 + 0 both round to 1, but their errors differ.
struct ExactPair {
  double value = 0.0;
  double error = 0.0;
  bool operator==(const ExactPair& other) const { return value == other.value && error == other.error; }
};

// Here bb is the part of b that reached s. The order of operations matters: if the compiler may
// reassociate floating-point arithmetic, the error term collapses to zero.
ExactPair twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

} // namespace

SignalIdentity channelsCarryOneSignal(const DecodedAudio& audio, const std::vector<DetectionRange>& windows,
                                      const std::atomic<bool>* cancel) {
  if (platform::isCancelled(cancel))
    return {false, false};
  if (audio.channelCount() == 1)
    return {true, true};
  const float* data = audio.samples().data();
  bool differenceConstant = true;
  bool sumConstant = true;
  // The constant is taken afresh from the first frame of each window, so it may differ between
  // windows. The two flags carry over, so one relation, equal or inverted, has to hold throughout.
  // Empty windows do not count against either.
  for (const auto& window : windows) {
    if (window.endFrame <= window.startFrame)
      continue;
    const double l0 = data[window.startFrame * 2];
    const double r0 = data[window.startFrame * 2 + 1];
    const ExactPair difference = twoSum(l0, -r0);
    const ExactPair total = twoSum(l0, r0);
    for (std::uint64_t f = window.startFrame; f < window.endFrame; ++f) {
      if (f % 4096 == 0 && platform::isCancelled(cancel))
        return {false, false};
      const double l = data[f * 2];
      const double r = data[f * 2 + 1];
      if (differenceConstant && !(twoSum(l, -r) == difference))
        differenceConstant = false;
      if (sumConstant && !(twoSum(l, r) == total))
        sumConstant = false;
      if (!differenceConstant && !sumConstant)
        return {false, true};
    }
  }
  // A short window may contain no multiple of 4096 and so never poll, hence this last check.
  if (platform::isCancelled(cancel))
    return {false, false};
  return {true, true};
}

ChannelLayoutResult assessChannelLayout(const DecodedAudio& audio, const std::vector<DetectionRange>& windows,
                                        const std::atomic<bool>* cancel) {
  if (platform::isCancelled(cancel))
    return {{}, false};
  if (audio.channelCount() == 1)
    return {{1, 0}, true};
  const auto identity = channelsCarryOneSignal(audio, windows, cancel);
  if (!identity.completed)
    return {{}, false};
  if (identity.oneSignal)
    return {{1, 0}, true};
  const float* data = audio.samples().data();
  double energy[2] = {0.0, 0.0};
  double deviation[2] = {0.0, 0.0};
  for (unsigned c = 0; c < 2; ++c)
    for (const auto& window : windows) {
      if (window.endFrame <= window.startFrame)
        continue;
      const double x0 = data[window.startFrame * 2 + c];
      double sum = 0.0;
      double squares = 0.0;
      double low = 0.0;
      double high = 0.0;
      for (std::uint64_t f = window.startFrame; f < window.endFrame; ++f) {
        if (f % 4096 == 0 && platform::isCancelled(cancel))
          return {{}, false};
        // Measuring from the first sample keeps a large constant offset from swamping the sums.
        // Samples 5 and 7 give d of 0 and 2, mean 1, energy 4 - 1 * 2 = 2 and deviation 1.
        const double d = static_cast<double>(data[f * 2 + c]) - x0;
        sum += d;
        squares += d * d;
        low = std::min(low, d);
        high = std::max(high, d);
      }
      const double mean = sum / static_cast<double>(window.endFrame - window.startFrame);
      energy[c] += std::max(squares - mean * sum, 0.0);
      deviation[c] = std::max({deviation[c], high - mean, mean - low});
    }
  if (platform::isCancelled(cancel))
    return {{}, false};
  const unsigned louder = energy[0] >= energy[1] ? 0 : 1;
  const unsigned quieter = 1 - louder;
  // Both limits must hold. An energy ratio of 1e-4 is an amplitude ratio of 0.01, and the
  // deviation limit keeps a channel whose energy is tiny but which has a short peak.
  if (energy[quieter] <= 1e-4 * energy[louder] && deviation[quieter] <= 0.01 * deviation[louder])
    return {{1, static_cast<std::uint16_t>(louder)}, true};
  return {{2, 0}, true};
}

bool hasTransientPitchSupport(const KeyPassEvidence& evidence, std::int32_t tonic) {
  double s = 0.0;
  for (const double v : evidence.supportedChroma)
    s += v;
  // Written as a negation so that a NaN sum is turned away as well as an empty one.
  if (!(s > 0.0))
    return false;
  const double t = 0.03 * s;
  if (evidence.supportedChroma[static_cast<std::size_t>((tonic + 3) % 12)] >= t ||
      evidence.supportedChroma[static_cast<std::size_t>((tonic + 4) % 12)] >= t)
    return true;
  int held = 0;
  // The sustained values are measured against 3% of the supported total, not of their own.
  for (const double v : evidence.sustainedChroma)
    if (v >= t)
      ++held;
  return held > 2;
}

} // namespace sorvane::engine::key_detail
