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

// The overlap-add ring's bookkeeping. `planes` holds the ring array of each
// of `signals` signals; `weights` and `tags` the window weight and the
// generation of every slot.
struct RingSlots {
  double* const* planes;
  unsigned signals;
  double* weights;
  std::uint32_t* tags;
  std::uint32_t generation;
};

// Slots [slot, slot + count) take window[h]^2 for h from `from` on; a slot
// not yet of this generation is first tagged, its weight and signals zeroed.
void claimSlots(const RingSlots& ring, const double* window, std::uint64_t from, std::uint64_t slot,
                std::uint64_t count, BinLanes lanes) noexcept;

// Slots [slot, slot + count) of this generation whose weight is not 1 have
// every signal divided by max(weight, 1e-12) and their weight set to 1.
void normaliseSlots(const RingSlots& ring, std::uint64_t slot, std::uint64_t count, BinLanes lanes) noexcept;

// The spectrum of bins [from, to) of a real frame of 2k samples from the
// half-size transform z of its even and odd samples (k >= 2): X = E - i w D
// with w = e^(-2 pi i h / 2k), `cos` and `sin` holding cos and sin of
// 2 pi h / 2k for h < k. Bins 0 and k are real.
struct UnpackBins {
  const double* zr; // k values each
  const double* zi;
  const double* cos;
  const double* sin;
  std::uint64_t k;
  double* re; // bins 0 to k
  double* im;
};
void unpackBins(const UnpackBins& unpack, std::uint64_t from, std::uint64_t to, BinLanes lanes) noexcept;

// Bins [from, to) of a spectrum of bins 0 to k turned by the rotation
// (cos, sin) of each bin, the unturned values kept in `previousRe` and
// `previousIm`; bins 0 and k stay real.
struct RotateBins {
  double* re;
  double* im;
  double* previousRe;
  double* previousIm;
  const double* cos;
  const double* sin;
  std::uint64_t k;
};
void rotateBins(const RotateBins& rotate, std::uint64_t from, std::uint64_t to, BinLanes lanes) noexcept;

} // namespace sorvane::orlith
