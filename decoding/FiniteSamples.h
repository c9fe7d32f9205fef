#pragma once

#include <cstddef>

// The last step of every float decoder: samples must be finite, and a zero of
// either sign is stored as +0.0, as `value == 0.0f ? 0.0f : value` would.
namespace sorvane::prototype::finite_samples {

// In place; false when a sample is not finite (the data is then partly
// rewritten).
bool normalize(float* data, std::size_t count) noexcept;

// Interleaves `frames` frames of 1 or more planar channels into `out`; false
// when a sample is not finite (`out` is then partly written).
bool interleave(const float* const* planes, std::size_t channels, std::size_t frames, float* out) noexcept;

} // namespace sorvane::prototype::finite_samples
