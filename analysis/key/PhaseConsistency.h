#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace sorvane::engine::key_detail {

// One spectral peak of a frame analysed at 12000 Hz.
struct PhasePeak {
  std::uint32_t bin = 0;
  double frequency = 0.0;
  double amplitude = 0.0;
  double midi = 0.0;
  double power = 0.0;
  bool valid = false;
  bool phaseConsistent = false;
  bool fundamental = true;
};

struct PhaseFrame {
  std::array<PhasePeak, 40> peaks{};
  std::uint32_t peakCount = 0;
};

// The spectra of the three most recent frames; frame c lies in slot c mod 3.
using PhaseSpectrumRing = std::array<std::vector<std::complex<double>>, 3>;

// Marks the valid peaks of frame `index` whose phase advance from the frame
// before and to the frame after both confirm their frequency, and clears the
// fundamental flag of peaks that are a harmonic (2nd to 8th) of a strong
// peak of the same frame. The first and last frame have no neighbour on one
// side, so their peaks are never phase-consistent.
void markPhaseConsistentPeaks(std::vector<PhaseFrame>& frames, std::size_t index, const PhaseSpectrumRing& ring,
                              double rate, std::size_t fftSize, std::size_t hop);

} // namespace sorvane::engine::key_detail
