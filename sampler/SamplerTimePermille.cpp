/*
 * Turns the ratio of two tempos into a whole number of thousandths.
 */
#include "sampler/SamplerTimePermille.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {

std::uint16_t samplerTimePermille(const SamplerTempoOptions& options) {
  if (!std::isfinite(options.sourceBpm) || !std::isfinite(options.targetBpm) || !(options.targetBpm > 0.0))
    return 1000;
  // 120 BPM played at 90 gives 1333. Clamping before the cast keeps the value within 16 bits.
  const double value = std::round(1000.0 * options.sourceBpm / options.targetBpm);
  return static_cast<std::uint16_t>(std::clamp(value, 67.0, 15000.0));
}

} // namespace sorvane::prototype
