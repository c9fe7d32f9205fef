#pragma once

#include "kit/SampleEditSettings.h"

#include <cstdint>
#include <utility>

namespace sorvane {

// Exact frame arithmetic for moving positions between rates and lengths;
// no intermediate product can overflow 64 bits. All pure; failures throw
// std::invalid_argument with the user's sentence.

// value x numerator / denominator, rounded to nearest with halves up, for a
// non-zero denominator and value <= denominator.
std::uint64_t scaleFrames(std::uint64_t value, std::uint64_t denominator, std::uint64_t numerator);

// min(round-half-up(position x toRate / fromRate), limit), for any inputs
// with non-zero rates.
std::uint64_t convertFramePosition(std::uint64_t position, std::uint64_t fromRate, std::uint64_t toRate,
                                   std::uint64_t limit);

// [start, end) in frames of the other rate, inside [0, frameCount].
std::pair<std::uint64_t, std::uint64_t> convertSourceSelection(std::uint64_t start, std::uint64_t end,
                                                               std::uint64_t fromRate, std::uint64_t toRate,
                                                               std::uint64_t frameCount);

// The edit moved into the source range [start, end).
domain::SampleEditSettings trimSampleEdit(const domain::SampleEditSettings& edit, std::uint64_t sourceFrames,
                                          std::uint64_t start, std::uint64_t end);

// The edit scaled from a source of oldLength frames to one of newLength.
domain::SampleEditSettings rescaleSampleEdit(const domain::SampleEditSettings& edit, std::uint64_t oldLength,
                                             std::uint64_t newLength);

} // namespace sorvane
