/*
 * Turns stored effect settings into the values to run with: bypass flags become neutral amounts
 * and tempo-synced delay and echo times become milliseconds, all in a copy.
 */
#include "edit/SampleEffectTiming.h"

#include "platform/Rounding.h"

#include <algorithm>
#include <cmath>

namespace sorvane::domain {

int syncedEffectTimeMs(std::uint8_t division, std::uint8_t feel, double bpm) {
  if (!std::isfinite(bpm) || !(bpm > 0.0))
    bpm = 120.0;
  const double factor = feel == 1 ? 1.5 : feel == 2 ? 2.0 / 3.0 : 1.0;
  const int exponent = std::min<int>(division, 5);
  // A whole note lasts 240000 / bpm ms, halved per division step: at 120 bpm, division 2 gives
  // 2000 / 4 = 500 ms, or 750 with feel 1.
  const double t = 240000.0 / bpm / std::ldexp(1.0, exponent) * factor;
  return static_cast<int>(platform::roundHalfAwayFromZero(std::clamp(t, 1.0, 18000.0)));
}

SampleEffectSettings effectiveEffectSettings(const SampleEffectSettings& settings, const std::optional<double>& tempo) {
  SampleEffectSettings out = settings;
  if (out.bypassed || out.reverbBypassed)
    out.reverbPercent = 0;
  // The neutral low-pass value is the high cutoff, since 0 would be the lowest one.
  if (out.bypassed || out.lowPassBypassed)
    out.lowPassHertz = 20000;
  if (out.bypassed || out.driveBypassed)
    out.drivePercent = 0;
  if (out.bypassed || out.delayBypassed)
    out.delayPercent = 0;
  if (out.bypassed || out.echoBypassed)
    out.echoPercent = 0;
  if (out.bypassed)
    out.outputGain = 0;

  // At 20 bpm, division 0 with feel 1 gives exactly 18000 ms, so synced times reach the clamp
  // without being cut and fit 16 bits.
  const double bpm = tempo.has_value() && std::isfinite(*tempo) && *tempo >= 20.0 && *tempo <= 300.0 ? *tempo : 120.0;
  if (out.delaySync)
    out.delayMilliseconds = static_cast<std::uint16_t>(syncedEffectTimeMs(out.delayDivision, out.delayFeel, bpm));
  if (out.echoSync)
    out.echoMilliseconds = static_cast<std::uint16_t>(syncedEffectTimeMs(out.echoDivision, out.echoFeel, bpm));
  return out;
}

} // namespace sorvane::domain
