#pragma once

#include <cstdint>

namespace sorvane::engine {

// The sample effects' trapezoidal state-variable low-pass: one section for
// 12 dB/oct, two in series for 24 dB/oct, resonance raising the last
// section's Q toward 6. Real-time safe once built.
class EffectLowPass {
public:
  // `slope` 0 = 12 dB/oct, 1 = 24 dB/oct; the cutoff is clamped to 0.45 x rate.
  EffectLowPass(double cutoffHertz, double sampleRate, std::uint32_t resonancePercent, std::uint8_t slope);

  double process(double x) noexcept {
    for (int s = 0; s < sections_; ++s) {
      Section& q = section_[s];
      const double e = x - q.ic2;
      const double band = q.a1 * q.ic1 + q.a2 * e;
      const double low = q.ic2 + q.a2 * q.ic1 + q.a3 * e;
      q.ic1 = 2.0 * band - q.ic1;
      q.ic2 = 2.0 * low - q.ic2;
      x = low;
    }
    return x;
  }

  int sections() const noexcept { return sections_; }
  // The Q of a section after resonance, for inspection.
  double quality(int section) const noexcept { return section_[section].q; }
  double warpedCutoff() const noexcept { return g_; }

private:
  struct Section {
    double a1 = 0, a2 = 0, a3 = 0, ic1 = 0, ic2 = 0, q = 0;
  };
  Section section_[2];
  int sections_ = 1;
  double g_ = 0;
};

} // namespace sorvane::engine
