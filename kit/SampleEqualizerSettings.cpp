/*
 * Checks the equalizer settings, tells whether they change the sound, and gives the channel count
 * that results. Both isActive() and outputChannels() honour the overall bypass first, then rely on
 * each band's isEffective(), so a disabled band counts for nothing there.
 */
#include "kit/SampleEqualizerSettings.h"

#include <stdexcept>

namespace sorvane::domain {

namespace {

bool isAllowedSlope(std::uint8_t slope) {
  switch (slope) {
  case 6:
  case 12:
  case 18:
  case 24:
  case 36:
  case 48:
  case 72:
  case 96:
    return true;
  default:
    return false;
  }
}

// Every field is checked even when the band is disabled or its shape ignores that field, so an
// unused slot with a q of 0 still fails.
bool bandInRange(const SampleEqualizerBand& band) {
  return band.shape <= 7 && band.channel <= 4 && band.frequency >= 10 && band.frequency <= 30000 &&
         band.gain >= -30000 && band.gain <= 30000 && band.q >= 100 && band.q <= 30000 && isAllowedSlope(band.slope) &&
         band.range >= -24000 && band.range <= 24000 && band.threshold >= -90000 && band.threshold <= 0 &&
         band.attack >= 1 && band.attack <= 500 && band.release >= 10 && band.release <= 5000;
}

} // namespace

void SampleEqualizerSettings::validate() const {
  if (outputGain < -24000 || outputGain > 24000)
    throw std::invalid_argument("Sample equalizer output gain must be in [-24000, 24000] milli-decibels");
  for (const SampleEqualizerBand& band : bands)
    if (!bandInRange(band))
      throw std::invalid_argument("Sample equalizer band contains a value outside the supported range");
}

bool SampleEqualizerSettings::isActive() const {
  if (bypass)
    return false;
  if (outputGain != 0)
    return true;
  for (const SampleEqualizerBand& band : bands)
    if (band.isEffective())
      return true;
  return false;
}

std::uint16_t SampleEqualizerSettings::outputChannels(std::uint16_t inputChannels) const {
  // Only mono can widen; any other count is returned unchanged.
  if (inputChannels != 1 || bypass)
    return inputChannels;
  // Channels 1 and 2 make the two sides differ, which one channel cannot hold. Stereo, mid and
  // side bands (0, 3 and 4) leave mono as it is.
  for (const SampleEqualizerBand& band : bands)
    if (band.isEffective() && (band.channel == 1 || band.channel == 2))
      return 2;
  return 1;
}

} // namespace sorvane::domain
