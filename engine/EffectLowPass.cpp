/*
 * Precomputes the coefficients that process() applies per sample, from a prewarped cutoff and one
 * Q per section.
 */
#include "engine/EffectLowPass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvane::engine {

EffectLowPass::EffectLowPass(double cutoffHertz, double sampleRate, std::uint32_t resonancePercent,
                             std::uint8_t slope) {
  // The clamp keeps the tangent's argument below pi/2, where it diverges.
  g_ = std::tan(std::numbers::pi * std::min(0.45 * sampleRate, cutoffHertz) / sampleRate);
  if (slope == 1) {
    sections_ = 2;
    section_[0].q = 0.541196100146197;
    section_[1].q = 1.3065629648763766;
  } else {
    sections_ = 1;
    section_[0].q = 0.7071067811865476;
  }
  const double r = resonancePercent / 100.0;
  Section& last = section_[sections_ - 1];
  // Interpolates Q geometrically: from 0.7071, 0% leaves it, 50% gives about 2.06 and 100% gives
  // 6.
  last.q = last.q * std::pow(6.0 / last.q, r);
  for (int s = 0; s < sections_; ++s) {
    Section& q = section_[s];
    const double k = 1.0 / q.q;
    q.a1 = 1.0 / (1.0 + g_ * (g_ + k));
    q.a2 = g_ * q.a1;
    q.a3 = g_ * q.a2;
  }
}

} // namespace sorvane::engine
