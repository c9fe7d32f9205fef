/*
 * Defines a pad's playback settings as a small value type that can be copied and compared but has
 * no setters. Changing a setting means building a new object through the befriended factory, which
 * is what keeps the ranges noted at the getters.
 */
#pragma once

#include <cstdint>

namespace sorvane::domain {

// The numbers are written into kit blobs, so they must not be reassigned; the factory's upper
// limit of 2 has to grow with any addition.
enum class PadPlaybackMode : std::uint8_t { oneShot = 0, hold = 1, mono = 2 };

// How the voice engine plays a pad. Always within range: values come from the
// defaults or from makePadPlaybackSettings (kit/PadPlaybackSettingsFactory.h).
class PadPlaybackSettings {
public:
  PadPlaybackSettings() = default;

  std::uint16_t voiceLimit() const { return voiceLimit_; } // 1 to 256
  std::uint8_t chokeGroup() const { return chokeGroup_; }  // 0 to 32, 0 = none
  PadPlaybackMode mode() const { return mode_; }
  std::uint16_t gateReleaseMilliseconds() const { return gateReleaseMilliseconds_; } // 1 to 2000
  std::int32_t balancePercent() const { return balancePercent_; }                    // -100 to 100
  std::uint16_t attackMilliseconds() const { return attackMilliseconds_; }           // 0 to 2000
  std::uint16_t decayMilliseconds() const { return decayMilliseconds_; }             // 0 to 2000
  std::uint32_t sustainPercent() const { return sustainPercent_; }                   // 0 to 100

  friend bool operator==(const PadPlaybackSettings&, const PadPlaybackSettings&) = default;

private:
  friend PadPlaybackSettings makePadPlaybackSettings(std::uint64_t, std::uint64_t, std::uint8_t, std::uint64_t,
                                                     std::int32_t, std::uint64_t, std::uint64_t, std::uint32_t);

  // These defaults must lie within the factory's ranges, since default construction skips its
  // checks.
  std::uint16_t voiceLimit_ = 16;
  std::uint8_t chokeGroup_ = 0;
  PadPlaybackMode mode_ = PadPlaybackMode::oneShot;
  std::uint16_t gateReleaseMilliseconds_ = 5;
  std::int32_t balancePercent_ = 0;
  std::uint16_t attackMilliseconds_ = 0;
  std::uint16_t decayMilliseconds_ = 0;
  std::uint32_t sustainPercent_ = 100;
};

// The members take 18 bytes plus 2 of padding before the balance; adding or widening one may break
// this assertion.
static_assert(sizeof(PadPlaybackSettings) == 20);

} // namespace sorvane::domain
