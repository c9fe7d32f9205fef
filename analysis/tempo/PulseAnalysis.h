#pragma once

#include "analysis/MusicDetectionWindows.h"

#include <optional>
#include <vector>

namespace sorvane::engine::tempo_detail {

// The tempo-independent results of pulse evidence for one range, kept by the
// caller for a whole tempo pass so that each further candidate only repeats
// the comparisons against its tempo. A field counts as computed once it is
// engaged, even when its vector is empty.
struct IndependentPulseAnalysis {
  std::optional<DetectionRange> range;
  std::optional<bool> steadyTone;
  std::optional<std::vector<double>> fullBandFlux;
  std::optional<std::vector<double>> innerBandFlux;
  std::optional<std::vector<double>> harmonicChange; // 64 values per second
  std::optional<std::vector<double>> complexFlux;    // 200 values per second
  double fluxPeakiness = 0.0;
  double harmonicChangePeak = 0.0;

  // Resets every field when the record belonged to another range.
  void bind(const DetectionRange& to) {
    if (range && range->startFrame == to.startFrame && range->endFrame == to.endFrame)
      return;
    *this = IndependentPulseAnalysis{};
    range = to;
  }
};

} // namespace sorvane::engine::tempo_detail
