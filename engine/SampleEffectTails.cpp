/*
 * Works out how many extra frames a sample's effects ring on after its audio ends. tailFrames
 * takes the longest of the reverb, delay and echo times in milliseconds, converts it to frames,
 * then adds the low-pass and drive tails, which are computed directly in frames.
 */
#include "engine/SampleEffectTails.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvane::engine {

std::uint64_t effectMillisecondsToFrames(std::uint32_t sampleRate, std::uint64_t milliseconds) {
  return (static_cast<std::uint64_t>(sampleRate) * milliseconds + 500) / 1000;
}

// Counts the repeats until the level falls to 1e-4: 500 ms at 50% needs 14, so 500 x 15 + 20 =
// 7520 ms. Zero feedback returns early, before the logarithm of zero.
std::uint64_t feedbackTailMs(std::uint64_t timeMs, std::uint32_t feedbackPercent) {
  if (feedbackPercent == 0)
    return timeMs + 20;
  const double repeats = std::ceil(std::log(1e-4) / std::log(feedbackPercent / 100.0));
  return timeMs * (static_cast<std::uint64_t>(repeats) + 1) + 20;
}

std::uint64_t lowPassTailFrames(const domain::SampleEffectSettings& effective, std::uint32_t sampleRate) {
  if (effective.lowPassHertz == 20000)
    return 0;
  // k scales the ringing time and grows exponentially with resonance. At 48000 Hz, a 1000 Hz
  // cutoff with no resonance and a slope other than 1 gives 150 + 4 frames.
  const double r = effective.lowPassResonancePercent / 100.0;
  const double k = effective.lowPassSlope == 1
                       ? 2.0 * (1.3065629648763766 * std::pow(4.592201188381077, r) + 0.541196100146197)
                       : 1.4142135623730951 * std::pow(8.48528137423857, r);
  const double rate = sampleRate;
  const double cutoff = std::min(0.45 * rate, static_cast<double>(effective.lowPassHertz));
  return static_cast<std::uint64_t>(std::ceil(std::log(1e6) * k * rate / (2.0 * std::numbers::pi * cutoff))) + 4;
}

std::uint64_t driveTailFrames(const domain::SampleEffectSettings& effective, std::uint32_t sampleRate) {
  if (effective.drivePercent == 0)
    return 0;
  if (!effective.warmDrive)
    return 64;
  const double rate = sampleRate;
  // More drive lowers the corner and lengthens the tail: 50% at 48000 Hz gives 13000 Hz, so 9 + 64
  // frames.
  const double corner = std::min(0.42 * rate, 18000.0 - 100.0 * effective.drivePercent);
  return static_cast<std::uint64_t>(std::ceil(std::log(1e6) * rate / (2.0 * std::numbers::pi * corner))) + 64;
}

bool extendedTailsAllowed(const domain::SampleEffectSettings& effective) {
  return effective.extendedTails || (effective.delayPercent > 0 && effective.delaySync) ||
         (effective.echoPercent > 0 && effective.echoSync) ||
         (effective.reverbPercent > 0 &&
          (effective.reverbDecayMilliseconds != 1500 || effective.reverbPreDelayMilliseconds > 0));
}

} // namespace sorvane::engine

namespace sorvane::domain {

std::uint64_t SampleEffectSettings::tailFrames(std::uint32_t sampleRate) const {
  // Delay and echo share this limit, so a synced echo also lets the delay run to 30 s. Reverb
  // meets only the final 30 s cap.
  const std::uint64_t limit = engine::extendedTailsAllowed(*this) ? 30000 : 8000;
  std::uint64_t t = reverbPercent > 0 ? reverbPreDelayMilliseconds + 2ull * reverbDecayMilliseconds : 0;
  if (delayPercent > 0)
    t = std::max(t, std::min(limit, engine::feedbackTailMs(delayMilliseconds, delayFeedbackPercent)));
  if (echoPercent > 0)
    t = std::max(t, std::min(limit, engine::feedbackTailMs(echoMilliseconds, echoFeedbackPercent)));
  return engine::lowPassTailFrames(*this, sampleRate) + engine::driveTailFrames(*this, sampleRate) +
         engine::effectMillisecondsToFrames(sampleRate, std::min<std::uint64_t>(t, 30000));
}

} // namespace sorvane::domain
