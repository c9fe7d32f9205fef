#pragma once

#include "kit/SampleEffectSettings.h"

#include <cstdint>
#include <optional>

namespace sorvane::domain {

// Milliseconds of one note of the division (0 = 1/1 ... 5 = 1/32; larger
// codes count as 1/32) and feel (1 dotted, 2 triplet, else straight) at the
// tempo (120 BPM when not a positive finite number); 1 to 18000.
int syncedEffectTimeMs(std::uint8_t division, std::uint8_t feel, double bpm);

// The record as it is played: bypassed sections neutralised and synced
// delay and echo times resolved at the tempo (120 BPM unless 20 to 300).
SampleEffectSettings effectiveEffectSettings(const SampleEffectSettings& settings, const std::optional<double>& tempo);

} // namespace sorvane::domain
