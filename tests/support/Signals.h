#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvane::test {

// Interleaved float test signals. Every generator is deterministic.

// A sine of `frequency` Hz at `amplitude`, the same on every channel.
std::vector<float> sine(std::size_t frames, double sampleRate, double frequency, float amplitude = 0.5f,
                        unsigned channels = 1, double phase = 0.0);

// Silence with single-sample clicks of `amplitude` at the given frames.
std::vector<float> clicks(std::size_t frames, const std::vector<std::size_t>& positions, float amplitude = 1.0f,
                          unsigned channels = 1);

// Uniform white noise in [-amplitude, amplitude] from a seeded generator;
// equal seeds give equal noise on every machine.
std::vector<float> noise(std::size_t frames, std::uint64_t seed, float amplitude = 0.5f, unsigned channels = 1);

// The best correlation of mono `sound` against `output` delayed by 0 to 16
// frames; `output` holds at least 16 frames.
double bestCorrelation(const std::vector<float>& sound, const std::vector<float>& output);

} // namespace sorvane::test
