/*
 * Builds playback settings from plain numbers, and is the one function that may set their private
 * members. It checks each argument first and assigns afterwards, so a failure throws
 * std::invalid_argument and yields no object. The tests run in a fixed order, and with several bad
 * arguments only the first is reported.
 */
#include "kit/PadPlaybackSettingsFactory.h"

#include <stdexcept>

namespace sorvane::domain {

PadPlaybackSettings makePadPlaybackSettings(std::uint64_t voiceLimit, std::uint64_t chokeGroup, std::uint8_t mode,
                                            std::uint64_t gateReleaseMilliseconds, std::int32_t balancePercent,
                                            std::uint64_t attackMilliseconds, std::uint64_t decayMilliseconds,
                                            std::uint32_t sustainPercent) {
  // The arguments are wider than the fields so that the tests see the whole number: cut to 16 bits
  // first, 65537 would pass as 1. Zero voices are refused, and 256 is why the field needs 16 bits.
  if (voiceLimit < 1 || voiceLimit > 256)
    throw std::invalid_argument("Pad voice limit must be in [1, 256]");
  if (chokeGroup > 32)
    throw std::invalid_argument("Pad choke group must be in [0, 32]");
  // Must hold before the cast to PadPlaybackMode below, which accepts any byte.
  if (mode > 2)
    throw std::invalid_argument("Pad playback mode must be One-shot, Hold or Mono");
  if (gateReleaseMilliseconds < 1 || gateReleaseMilliseconds > 2000)
    throw std::invalid_argument("Pad Gate release must be in [1, 2000] milliseconds");
  if (balancePercent < -100 || balancePercent > 100)
    throw std::invalid_argument("Pad balance must be in [-100, 100] percent");
  if (attackMilliseconds > 2000)
    throw std::invalid_argument("Pad Attack must be in [0, 2000] milliseconds");
  if (decayMilliseconds > 2000)
    throw std::invalid_argument("Pad Decay must be in [0, 2000] milliseconds");
  if (sustainPercent > 100)
    throw std::invalid_argument("Pad Sustain must be in [0, 100] percent");

  PadPlaybackSettings settings;
  settings.voiceLimit_ = static_cast<std::uint16_t>(voiceLimit);
  settings.chokeGroup_ = static_cast<std::uint8_t>(chokeGroup);
  settings.mode_ = static_cast<PadPlaybackMode>(mode);
  settings.gateReleaseMilliseconds_ = static_cast<std::uint16_t>(gateReleaseMilliseconds);
  settings.balancePercent_ = balancePercent;
  settings.attackMilliseconds_ = static_cast<std::uint16_t>(attackMilliseconds);
  settings.decayMilliseconds_ = static_cast<std::uint16_t>(decayMilliseconds);
  settings.sustainPercent_ = sustainPercent;
  return settings;
}

} // namespace sorvane::domain
