#pragma once

#include "kit/SampleEffectSettings.h"

#include <cstdint>

namespace sorvane::engine {

// Tail arithmetic of the sample effects, for settings as played. A section
// is on when its amount is above 0; the low-pass when its cutoff is below
// 20000 Hz.

// round(rate x ms / 1000), halves up, in integers.
std::uint64_t effectMillisecondsToFrames(std::uint32_t sampleRate, std::uint64_t milliseconds);

// Milliseconds until a repeating delay of `timeMs` with `feedbackPercent`
// falls 80 dB, plus one repeat and 20 ms.
std::uint64_t feedbackTailMs(std::uint64_t timeMs, std::uint32_t feedbackPercent);

// Frames the low-pass rings for 120 dB; 0 when it is open.
std::uint64_t lowPassTailFrames(const domain::SampleEffectSettings& effective, std::uint32_t sampleRate);

// Frames the drive adds (its oversampling filters, and Warm's smoothing).
std::uint64_t driveTailFrames(const domain::SampleEffectSettings& effective, std::uint32_t sampleRate);

// Whether tails may run to 30 s rather than 8 s.
bool extendedTailsAllowed(const domain::SampleEffectSettings& effective);

} // namespace sorvane::engine
