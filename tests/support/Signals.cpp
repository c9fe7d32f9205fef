/*
 * Builds the interleaved sample buffers that tests feed to audio code, and measures how closely an
 * output matches a sound. The generators place channel c of frame f at index f * channels + c; the
 * correlation reads its inputs as plain mono samples.
 */
#include "tests/support/Signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvane::test {

std::vector<float> sine(std::size_t frames, double sampleRate, double frequency, float amplitude, unsigned channels,
                        double phase) {
  std::vector<float> out(frames * channels);
  const double step = 2.0 * std::numbers::pi * frequency / sampleRate;
  for (std::size_t f = 0; f < frames; ++f) {
    // The angle is computed from the frame number instead of being summed up, so rounding errors
    // do not build up over long signals.
    const float v = static_cast<float>(amplitude * std::sin(phase + step * static_cast<double>(f)));
    for (unsigned c = 0; c < channels; ++c)
      out[f * channels + c] = v;
  }
  return out;
}

std::vector<float> clicks(std::size_t frames, const std::vector<std::size_t>& positions, float amplitude,
                          unsigned channels) {
  std::vector<float> out(frames * channels, 0.0f);
  for (std::size_t p : positions)
    if (p < frames)
      for (unsigned c = 0; c < channels; ++c)
        out[p * channels + c] = amplitude;
  return out;
}

std::vector<float> noise(std::size_t frames, std::uint64_t seed, float amplitude, unsigned channels) {
  // splitmix64: portable, unlike the distributions of <random>.
  std::uint64_t state = seed;
  auto next = [&state] {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };
  std::vector<float> out(frames * channels);
  for (auto& v : out) {
    // Keeps the top 53 bits, as many as a double holds exactly; the next line maps 0.5 to 0 and 0
    // to -amplitude.
    const double unit = static_cast<double>(next() >> 11) * 0x1.0p-53; // [0, 1)
    v = static_cast<float>((unit * 2.0 - 1.0) * amplitude);
  }
  return out;
}

double bestCorrelation(const std::vector<float>& sound, const std::vector<float>& output) {
  double best = -1.0;
  // Leaves room for the largest lag: 100 sound samples and 110 output samples give n = 94, so lag
  // 16 reads up to index 109.
  const std::size_t n = std::min<std::size_t>(sound.size(), output.size() - 16);
  for (std::size_t lag = 0; lag <= 16; ++lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = sound[i], y = output[i + lag];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    // Dividing by both energies makes the result independent of gain. Silence on either side
    // scores 0 instead of dividing by zero.
    best = std::max(best, xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0);
  }
  return best;
}

} // namespace sorvane::test
