/*
 * Builds repeatable drum-like test audio by adding a decaying noise burst and a 60 Hz thump at
 * each given frame.
 */
#include "tests/engine/orlith/OrlithFixtures.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace sorvane::orlith::test {

// Output is interleaved with equal channels. Overlapping hits add up, and hits are cut at the end.
std::vector<float> drumHits(std::size_t frames, double sampleRate, const std::vector<std::size_t>& hits,
                            unsigned channels) {
  std::vector<float> out(frames * channels, 0.0f);
  std::uint64_t state = 12345;
  for (std::size_t hit : hits)
    for (std::size_t i = 0; hit + i < frames && i < static_cast<std::size_t>(0.2 * sampleRate); ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      // The top 53 bits fit a double exactly, giving noise from -1 up to but excluding 1.
      const double noise = static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0;
      const double t = static_cast<double>(i) / sampleRate;
      const double thump = std::sin(2.0 * std::numbers::pi * 60.0 * t) * std::exp(-t * 20.0);
      const double v = 0.4 * noise * std::exp(-t * 60.0) + 0.5 * thump;
      for (unsigned c = 0; c < channels; ++c)
        out[(hit + i) * channels + c] += static_cast<float>(v);
    }
  return out;
}

} // namespace sorvane::orlith::test
