/*
 * Finds the gain, in whole milli-decibels, that brings a sound's highest played peak to -1 dBFS.
 * When the edit holds no pitch, Time, effects or equalizer, the decoded source is measured in
 * place; otherwise the sound is bounced at zero gain and that render is measured instead. Both
 * routes end in `normalizeDirect`, which measures the peak once at unity, derives the gain from
 * it, then measures again with float rounding to confirm the ceiling holds.
 */
#include "engine/SoundNormalization.h"

#include "engine/SoundBounce.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sorvane::engine {
namespace {

constexpr double minusOneDbfs = 0.8912509381337456;
constexpr double belowUnity = 0.99999994;
constexpr std::int32_t maximumBoost = 24000;
constexpr std::int32_t minimumGain = -96000;
constexpr std::uint64_t fourGiB = std::uint64_t{4} << 30;

[[noreturn]] void throwBelowRange() {
  throw std::range_error("Normalizing this sound would require sample gain below -96 dB.");
}

double gainFactor(std::int32_t milliDecibels) {
  return std::pow(10.0, milliDecibels / 20000.0);
}

NormalizationResult normalizeDirect(const DecodedAudio& source, const domain::SampleEditSettings& edit) {
  const std::uint64_t trimEnd = edit.effectiveTrimEnd(source.frameCount());
  const double p0 = measureEditedPeak(source, edit, trimEnd, 1.0, false);
  // Silence has no ratio to take a logarithm of, so the edit goes back with its gain as it was.
  if (p0 == 0.0)
    return {edit, 0.0, NormalizationResult::silent};
  // A peak of 0.5 gives about 5020.6 milli-decibels, which the floor below turns into 5020.
  const double d = 20000.0 * std::log10(minusOneDbfs / p0);
  if (d < minimumGain)
    throwBelowRange();
  // The boost limit applies before the cast, and the floor rounds towards the quieter side for
  // negative values too: -1000.5 becomes -1001.
  auto gain = static_cast<std::int32_t>(std::floor(std::min<double>(maximumBoost, d)));
  double p1 = measureEditedPeak(source, edit, trimEnd, gainFactor(gain), true);
  // Rounding samples to float can lift the peak just over the ceiling, so one step less gain is
  // tried before giving up.
  if (p1 > minusOneDbfs) {
    if (gain == minimumGain)
      throwBelowRange();
    --gain;
    p1 = measureEditedPeak(source, edit, trimEnd, gainFactor(gain), true);
    if (p1 > minusOneDbfs)
      throw std::runtime_error("Could not keep normalized sample peaks below -1 dBFS.");
  }
  NormalizationResult result{edit, p1,
                             d > maximumBoost ? NormalizationResult::boostLimited : NormalizationResult::normalized};
  result.edit.gain = gain;
  return result;
}

} // namespace

double measureEditedPeak(const DecodedAudio& source, const domain::SampleEditSettings& edit, std::uint64_t trimEnd,
                         double gain, bool roundToFloat) {
  const std::uint64_t n = trimEnd - edit.trimStart;
  const std::uint16_t channels = source.channelCount();
  double peak = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    // `i` counts in playing order, so the fades below follow the reversed sound.
    const std::uint64_t frame = edit.reverse ? trimEnd - 1 - i : edit.trimStart + i;
    double factor = 1.0;
    // With a fade of 4 frames the factors are 0, 0.4375, 0.75 and 0.9375.
    if (i < edit.fadeIn) {
      const double x = static_cast<double>(i) / static_cast<double>(edit.fadeIn);
      factor = std::min(belowUnity, x * (2.0 - x));
    }
    factor *= gain;
    // The inner minimum keeps the unsigned subtraction from wrapping when the fade outlasts the
    // sound. The last frame gets factor 0.
    if (edit.fadeOut > 0 && i >= n - std::min(n, edit.fadeOut)) {
      const double y = static_cast<double>(n - 1 - i) / static_cast<double>(edit.fadeOut);
      factor *= std::min(belowUnity, y * y);
    }
    for (std::uint16_t c = 0; c < channels; ++c) {
      const double v = factor * source.sampleAt(frame, c);
      peak = std::max(peak, roundToFloat ? std::fabs(static_cast<double>(static_cast<float>(v))) : std::fabs(v));
    }
  }
  return peak;
}

NormalizationResult normalizeSound(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                                   std::uint32_t rendererVersion, const std::optional<double>& tempo) {
  if (rendererVersion < 1 || rendererVersion > 28)
    throw std::invalid_argument("Required renderer is unavailable; no compatible fallback exists");
  if (!edit.effects.isActive() && !edit.equalizer.isActive() && edit.pitchCents == 0 && edit.timePermille == 1000)
    return normalizeDirect(source, edit);

  domain::SampleEditSettings unity = edit;
  // With the old gain removed, the gain found is the complete new value and not an addition to it.
  unity.gain = 0;
  unity.normalized = false;
  const DecodedAudio rendered = bounceLivePitchTime(source, unity, fourGiB, rendererVersion, nullptr, tempo);
  // The render already carries the trim, direction and fades, so measuring it with the caller's
  // edit would apply them twice.
  const NormalizationResult found = normalizeDirect(rendered, domain::SampleEditSettings{});
  NormalizationResult result{edit, found.peak, found.status};
  if (found.status != NormalizationResult::silent)
    result.edit.gain = found.edit.gain;
  return result;
}

} // namespace sorvane::engine
