/*
 * Tests each valid peak of a frame twice: its phase advance from and to the neighbouring frames
 * must give back its frequency, and it must not be an overtone of another strong peak. The caller
 * has to put the next frame into the ring before asking about the current one, except for the
 * last.
 */
#include "analysis/key/PhaseConsistency.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvane::engine::key_detail {
namespace {

double wrap(double angle) {
  return angle - 2.0 * std::numbers::pi * std::round(angle / (2.0 * std::numbers::pi));
}

double phaseAdvance(std::complex<double> later, std::complex<double> earlier) {
  if (std::isnan(later.real()) || std::isnan(later.imag()) || std::isnan(earlier.real()) || std::isnan(earlier.imag()))
    return std::nan("");
  return std::arg(later * std::conj(earlier));
}

} // namespace

void markPhaseConsistentPeaks(std::vector<PhaseFrame>& frames, std::size_t index, const PhaseSpectrumRing& ring,
                              double rate, std::size_t fftSize, std::size_t hop) {
  if (index >= frames.size())
    return;
  auto& frame = frames[index];
  const bool hasBefore = index > 0;
  const bool hasAfter = index + 1 < frames.size();
  // Frame 4 sits in slot 1, frame 3 in slot 0 and frame 5 in slot 2.
  const auto& current = ring[index % 3];
  const auto& before = ring[(index + 2) % 3];
  const auto& after = ring[(index + 1) % 3];
  const double n = static_cast<double>(fftSize);
  const double h = static_cast<double>(hop);
  const auto estimate = [&](double phi, std::uint32_t bin) {
    const double k = static_cast<double>(bin);
    // With a half-frame hop, the wrapped remainder of up to pi moves the estimate by at most one
    // bin.
    const double expected = 2.0 * std::numbers::pi * k * h / n;
    return (k + wrap(phi - expected) * n / (2.0 * std::numbers::pi * h)) * rate / n;
  };
  for (std::uint32_t p = 0; p < frame.peakCount; ++p) {
    auto& peak = frame.peaks[p];
    if (!peak.valid)
      continue;
    const double f = peak.frequency;
    // About 15 cents, limited to 0.15 to 1 Hz: 0.87 Hz at 100 Hz.
    const double tolerance = std::max(0.15, std::min(1.0, (std::pow(2.0, 1.0 / 80.0) - 1.0) * f));
    const double back = hasBefore ? estimate(phaseAdvance(current[peak.bin], before[peak.bin]), peak.bin) : 0.0;
    const double forward = hasAfter ? estimate(phaseAdvance(after[peak.bin], current[peak.bin]), peak.bin) : 0.0;
    // A NaN estimate fails both comparisons.
    peak.phaseConsistent = std::abs(back - f) <= tolerance && std::abs(forward - f) <= tolerance;
    for (std::uint32_t q = 0; q < frame.peakCount; ++q) {
      const auto& other = frame.peaks[q];
      if (q == p || !other.valid || !(other.amplitude > 0.3 * peak.amplitude))
        continue;
      const double f2 = other.frequency;
      // 441 Hz over 220 Hz rounds to 2 and is 3.9 cents off, so the 441 Hz peak loses its flag.
      const double harmonic = std::nearbyint(f / std::max(1e-12, f2));
      if (harmonic >= 2.0 && harmonic <= 8.0 &&
          std::abs(1200.0 * std::log2(std::max(1e-12, f / f2) / harmonic)) < 20.0) {
        peak.fundamental = false;
        break;
      }
    }
  }
}

} // namespace sorvane::engine::key_detail
