#pragma once

#include "decoding/DecodedAudio.h"
#include "kit/SampleEditSettings.h"

#include <cstdint>
#include <optional>

namespace sorvane::engine {

struct NormalizationResult {
  static constexpr std::uint32_t normalized = 0;
  static constexpr std::uint32_t silent = 1;
  static constexpr std::uint32_t boostLimited = 2;

  domain::SampleEditSettings edit; // with the gain found
  double peak = 0.0;               // the peak magnitude at that gain
  std::uint32_t status = normalized;
};

// The sample gain (whole milli-decibels, at most +24 dB) that puts the
// sound's highest peak, as played, at or just below -1 dBFS. A sound with
// pitch, Time, effects or equalizer is bounced first. Throws
// std::invalid_argument for a renderer version outside 1 to 28 and
// std::range_error when the gain would fall below -96 dB.
NormalizationResult normalizeSound(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                                   std::uint32_t rendererVersion, const std::optional<double>& tempo);

// The largest sample magnitude of the trimmed, reversed and faded sound at
// `gainFactor`, each product rounded to float when asked.
double measureEditedPeak(const DecodedAudio& source, const domain::SampleEditSettings& edit, std::uint64_t trimEnd,
                         double gainFactor, bool roundToFloat);

} // namespace sorvane::engine
