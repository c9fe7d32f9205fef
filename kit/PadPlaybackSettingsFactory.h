#pragma once

#include "kit/PadPlaybackSettings.h"

#include <cstdint>

namespace sorvane::domain {

// The one maker of checked pad playback settings: every writer of playback
// settings goes through it. Throws std::invalid_argument naming the first
// failing rule, in the order of the arguments (choke group before mode).
PadPlaybackSettings makePadPlaybackSettings(std::uint64_t voiceLimit, std::uint64_t chokeGroup, std::uint8_t mode,
                                            std::uint64_t gateReleaseMilliseconds, std::int32_t balancePercent,
                                            std::uint64_t attackMilliseconds, std::uint64_t decayMilliseconds,
                                            std::uint32_t sustainPercent);

} // namespace sorvane::domain
