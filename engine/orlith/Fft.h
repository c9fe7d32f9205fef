#pragma once

#include <cstdint>
#include <vector>

namespace sorvane::orlith {

// Where one stepped transform stands. A transform can be advanced a few units
// at a time and resumes exactly where it stopped, so the result is the same
// bit for bit however it is split.
struct FftProgress {
  enum class State : std::uint8_t { permute, butterflies, scale, done };

  std::uint64_t size = 0; // points, a power of two from 2 to 16384
  std::uint64_t index = 0;
  std::uint64_t stageSize = 2;
  std::uint64_t blockOffset = 0;
  // Units after index that the eight-lane passes have done already (they
  // run whole groups of butterflies). So a progress belongs to plans of one
  // lane width: the widths group their stages differently.
  std::uint64_t ahead = 0;
  State state = State::permute;
  bool inverse = false;
  // The arrays were written in bit-reversed order already: the permutation
  // pass only counts its units.
  bool permuted = false;
  // The reader multiplies by 1 / size as it reads the result: the scaling
  // pass of an inverse transform only counts its units.
  bool deferScale = false;

  static FftProgress start(std::uint64_t size, bool inverse, bool permuted = false, bool deferScale = false) noexcept {
    FftProgress progress;
    progress.size = size;
    progress.inverse = inverse;
    progress.permuted = permuted;
    progress.deferScale = deferScale;
    return progress;
  }
  bool done() const noexcept { return state == State::done; }
};

// The one radix-2 plan of the process, for transforms of up to 16384 points.
// Immutable once built; any thread may use it, the audio thread included.
class FftPlan {
public:
  static constexpr std::uint64_t maxSize = 16384;
  static constexpr unsigned maxBits = 14;

  // `wide` allows the AVX butterflies where the processor has them; both
  // kinds give the same bits (tests build a plan without them).
  explicit FftPlan(bool wide = true);
  // `eightLanes` allows the AVX-512 passes where the processor has them.
  FftPlan(bool wide, bool eightLanes);

  // Advances the in-place transform of `re` and `im` (progress.size doubles
  // each) by at most `budget` units (at least one while work remains) and
  // returns the units used. One unit is one permutation index, one butterfly
  // or one scaled element. Forward transforms are unscaled; inverse ones are
  // scaled by 1 / size. The eight-lane passes work in whole steps of eight
  // lanes, so a call may finish up to 95 butterflies beyond the units it
  // reports; the progress counts them as done, and later calls report them.
  std::uint64_t step(double* re, double* im, FftProgress& progress, std::uint64_t budget) const noexcept;

  // Runs a whole transform at once.
  void transform(double* re, double* im, std::uint64_t size, bool inverse) const noexcept;

  // cos(2 pi k / s) and sin(2 pi k / s) for k < s / 2 of a stage of size s.
  const double* stageCos(std::uint64_t s) const noexcept { return cos_.data() + (s / 2 - 1); }
  const double* stageSin(std::uint64_t s) const noexcept { return sin_.data() + (s / 2 - 1); }
  const std::vector<std::uint64_t>& bitReversal() const noexcept { return bitReversal_; }

private:
  std::vector<std::uint64_t> bitReversal_;
  std::vector<double> cos_;
  std::vector<double> sin_;
  bool avx_;    // wider butterflies, bit-identical to the baseline ones
  bool avx512_; // eight-lane passes, bit-identical too

  std::uint64_t stepEightLanes(double* re, double* im, FftProgress& progress, std::uint64_t budget) const noexcept;
};

const FftPlan& fftPlan();

} // namespace sorvane::orlith
