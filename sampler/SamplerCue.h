#pragma once

#include "kit/SampleEditSettings.h"

#include <cmath>
#include <cstdint>

namespace sorvane::prototype {

// One cue of the sampler's source: where pad `pad` starts and ends in it
// (end 0: to the end), with its pitch and pitch/time engine. At most one
// per pad; lists travel sorted by pad.
struct SamplerCue {
  int pad = 0;
  std::uint64_t startFrame = 0;
  std::uint64_t endFrame = 0;
  std::int32_t pitchCents = 0;
  domain::StretchEngine engine = domain::StretchEngine::Orlith;

  friend bool operator==(const SamplerCue&, const SamplerCue&) = default;
};

// The tempo the sampler's source plays at: its own BPM, the BPM wanted and
// whether that follows the host's tempo.
struct SamplerTempoOptions {
  double sourceBpm = 120.0;
  double targetBpm = 120.0;
  bool followHostTempo = false;

  static constexpr double minimumBpm = 20.0;
  static constexpr double maximumBpm = 300.0;

  // Both tempos are finite and within 20..300 BPM.
  bool usable() const noexcept {
    const auto inRange = [](double bpm) { return std::isfinite(bpm) && bpm >= minimumBpm && bpm <= maximumBpm; };
    return inRange(sourceBpm) && inRange(targetBpm);
  }
  friend bool operator==(const SamplerTempoOptions&, const SamplerTempoOptions&) = default;
};

// The stem selection shared with the workspace: 0 the original, 1..4 one
// stem, 16 plus a 4-bit mask (bit 0 vocals, 1 drums, 2 bass, 3 other) for a
// custom mix.
namespace stem_selection {
inline constexpr int original = 0;
inline constexpr int customMix = 16;
inline constexpr int allStems = 15;
inline constexpr int mix(int mask) noexcept {
  return customMix + (mask & allStems);
}
inline constexpr bool isMix(int selection) noexcept {
  return selection >= customMix && selection < customMix + 16;
}
// The selection that plays `mask` (0 to 15): its one stem when it names
// just one, else the mix.
inline constexpr int ofMask(int mask) noexcept {
  switch (mask) {
  case 1:
    return 1;
  case 2:
    return 2;
  case 4:
    return 3;
  case 8:
    return 4;
  default:
    return mix(mask);
  }
}
} // namespace stem_selection

} // namespace sorvane::prototype
