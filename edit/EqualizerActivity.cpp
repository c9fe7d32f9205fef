/*
 * Clears an activity record and looks up the amounts at a position, each point holding until the
 * next one without interpolation.
 */
#include "edit/EqualizerActivity.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvane::engine {

EqualizerActivity::EqualizerActivity() {
  reset();
}

void EqualizerActivity::reset() {
  firstFrame = 0;
  stride = 0;
  count = 0;
  frames = 0;
  sampleRate = 0;
  levelDb.fill(-std::numeric_limits<float>::infinity());
}

void EqualizerActivity::valueAt(double position, float* out) const {
  if (std::isfinite(position) && count > 0 && stride > 0 && static_cast<double>(firstFrame) <= position &&
      position < static_cast<double>(frames)) {
    const double step = std::floor((position - static_cast<double>(firstFrame)) / static_cast<double>(stride));
    const std::uint64_t last = std::min<std::uint64_t>(count - 1, maxPoints - 1);
    // With firstFrame 100 and stride 50, position 260 gives step 3. Comparing as double before the
    // cast keeps an oversized step out of the integer conversion.
    const std::uint64_t index = step >= static_cast<double>(last) ? last : static_cast<std::uint64_t>(step);
    std::copy(points[index].begin(), points[index].end(), out);
    return;
  }
  std::fill(out, out + slotCount, 0.0f);
}

} // namespace sorvane::engine
