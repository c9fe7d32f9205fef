#pragma once

#include "analysis/tempo/Periodicity.h"

namespace sorvane::engine::tempo_detail {

// One tempo chosen from a periodicity record. All zero means no tempo.
struct PeriodicityTempo {
  double bpm = 0.0;       // 0 for none
  double strength = 0.0;  // the larger of autocorrelation and salience at the lag
  bool ambiguous = false; // another peak more than 8 % away is nearly as high
  bool steady = false;    // strong periodicity with about one onset per period

  bool hasTempo() const noexcept { return bpm != 0.0; }
};

// Weighs the autocorrelation and salience peaks against a preference for
// tempi near 120 BPM. With a reference (above 0) only tempi within an
// octave-tolerant 6.5 % of it count.
PeriodicityTempo pickPeriodicityTempo(const Periodicity& periodicity, double referenceBpm, double minimumHeight);

} // namespace sorvane::engine::tempo_detail
