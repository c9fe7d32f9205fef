#pragma once

#include <cstdint>

namespace sorvane::orlith {

// The vocoder's own arc tangent, sine and cosine in double precision, within
// about one unit in the last place of the exact values. They are evaluated
// with the same operations in scalar, four-lane AVX and eight-lane AVX-512
// code, so a stream renders the same bits on every processor. Arguments the
// renderer never meets (sines of |x| > 823549, infinities, NaN) are passed to libm.
double phaseAtan2(double y, double x) noexcept;
void phaseSinCos(double x, double& sine, double& cosine) noexcept;
// x - 2 pi round(x / (2 pi)), rounding halves up.
double princarg(double x) noexcept;

// The vector code an array function may use; the caller picks only what the
// processor has. Every choice gives the same bits.
enum class BinLanes { plain, avx, avx512 };

// The same for arrays of `count` values.
void phaseAtan2s(const double* y, const double* x, double* out, std::uint64_t count, BinLanes lanes) noexcept;
void phaseSinCoss(const double* x, double* sine, double* cosine, std::uint64_t count, BinLanes lanes) noexcept;

// The per-bin phase advance of one frame for bins [from, to): the cross
// spectrum of the current and previous spectra summed over the channels,
// the deviation of its phase from the bin's expected advance, and the
// candidate offset that carries the measured frequency over the synthesis
// advance. Bins with too little cross power get 0.
struct PhaseAdvanceBins {
  const double* const* re; // per channel, current spectrum
  const double* const* im;
  const double* const* prevRe; // per channel, previous unrotated spectrum
  const double* const* prevIm;
  unsigned channels;
  std::uint64_t windowLength;
  double analysisAdvance;
  double synthesisAdvance;
  const double* phaseOffset;
  double* candidateOffset;
};
void phaseAdvanceBins(const PhaseAdvanceBins& bins, std::uint64_t from, std::uint64_t to, BinLanes lanes) noexcept;

// rotationCos[h] and rotationSin[h] for h in [from, to): the cosine and sine
// of phaseOffset[h], or bin h - 1's values when the offset equals the one
// before it (bin `from` - 1 must be done already when from > 0).
void rotationBins(const double* phaseOffset, double* rotationCos, double* rotationSin, std::uint64_t from,
                  std::uint64_t to, BinLanes lanes) noexcept;

} // namespace sorvane::orlith
