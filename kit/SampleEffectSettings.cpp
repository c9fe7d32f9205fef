/*
 * Checks one layer's effect settings and tells whether they would alter the sound. The two methods
 * are independent: validate() throws on the first failing range, while isActive() reads the fields
 * as they stand and does no range check.
 */
#include "kit/SampleEffectSettings.h"

#include <stdexcept>

namespace sorvane::domain {

namespace {

// Both sides are compared as signed 64-bit values, so a negative gain and a large unsigned shift
// each keep their true size: -24000 passes the gain check, -24001 fails.
template <typename T> bool within(T value, long long low, long long high) {
  return static_cast<long long>(value) >= low && static_cast<long long>(value) <= high;
}

} // namespace

void SampleEffectSettings::validate() const {
  const bool valid =
      within(shiftMilliseconds, 0, 2000) && within(reverbPercent, 0, 100) && within(delayPercent, 0, 100) &&
      within(delayMilliseconds, 1, 2000) && within(delayFeedbackPercent, 0, 85) && within(echoPercent, 0, 100) &&
      within(echoMilliseconds, 1, 2000) && within(echoFeedbackPercent, 0, 85) && within(lowPassHertz, 20, 20000) &&
      within(drivePercent, 0, 100) && within(echoTonePercent, 0, 100) && within(reverbDecayMilliseconds, 100, 10000) &&
      within(reverbPreDelayMilliseconds, 0, 250) && within(reverbTonePercent, 0, 100) &&
      within(outputGain, -24000, 12000) && within(delayDivision, 0, 5) && within(echoDivision, 0, 5) &&
      within(delayFeel, 0, 2) && within(echoFeel, 0, 2) && within(lowPassResonancePercent, 0, 100) &&
      within(lowPassSlope, 0, 1);
  if (!valid)
    throw std::invalid_argument("Sample effects contain a value outside the supported range");
}

bool SampleEffectSettings::isActive() const {
  if (shiftMilliseconds != 0)
    return true;
  // Tested after the shift, so a bypassed record with a shift of 10 still returns true.
  if (bypassed)
    return false;
  // The low-pass is neutral at 20000, the top of its range, where the other sections are neutral
  // at 0.
  return (!reverbBypassed && reverbPercent != 0) || (!delayBypassed && delayPercent != 0) ||
         (!echoBypassed && echoPercent != 0) || (!lowPassBypassed && lowPassHertz != 20000) ||
         (!driveBypassed && drivePercent != 0) || outputGain != 0;
}

} // namespace sorvane::domain
