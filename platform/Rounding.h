#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace sorvane::platform {

// Rounds halves away from zero (2.5 -> 3, -2.5 -> -3). juce::roundToInt rounds
// halves to even, which the stored values and displays must not do.
// Throws std::out_of_range for NaN or a result outside int64.
inline std::int64_t roundHalfAwayFromZero(double value) {
  if (!std::isfinite(value) || value >= 9223372036854775807.0 || value < -9223372036854775808.0)
    throw std::out_of_range("Value cannot be rounded to an integer");
  return static_cast<std::int64_t>(std::llround(value));
}

// The same rounding, kept as a double (for values that stay floating point).
inline double roundHalfAwayFromZeroToDouble(double value) {
  return std::round(value);
}

} // namespace sorvane::platform
