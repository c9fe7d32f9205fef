#pragma once

// The stream's arrays: spectra, phase tables and the output ring, allocated
// once at construction.

#include "engine/orlith/Kernels.h"
#include "engine/orlith/Stream.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

namespace sorvane::orlith {

namespace stream_detail {
// The ring of each signal lies 512 bytes further from the next than its
// length, so that the same slot of every signal falls in a different cache set.
constexpr std::uint64_t ringPlaneStride = Stream::ringSize + 64;

// Zeroed arrays on cache-line boundaries: wide loads of them never split a
// line. Eight spare elements keep the masked-off lanes of a last partial
// vector inside the allocation.
template <class T> struct AlignedFree {
  void operator()(T* p) const noexcept { ::operator delete[](p, std::align_val_t{64}); }
};
template <class T> using AlignedArray = std::unique_ptr<T[], AlignedFree<T>>;

template <class T> AlignedArray<T> alignedZeros(std::size_t count) {
  T* p = static_cast<T*>(::operator new[]((count + 8) * sizeof(T), std::align_val_t{64}));
  std::fill_n(p, count + 8, T{});
  return AlignedArray<T>(p);
}
} // namespace stream_detail

// The stream's arrays, sized once for its channel capacity and the largest
// window, so that rendering never allocates.
struct Stream::Buffers {
  explicit Buffers(unsigned capacity)
      : spectrumRe(stream_detail::alignedZeros<double>(capacity * maxBins)),
        spectrumIm(stream_detail::alignedZeros<double>(capacity * maxBins)),
        previousRe(stream_detail::alignedZeros<double>(capacity * maxBins)),
        previousIm(stream_detail::alignedZeros<double>(capacity * maxBins)),
        power(stream_detail::alignedZeros<double>(maxBins)),
        candidateOffset(stream_detail::alignedZeros<double>(maxBins)),
        phaseOffset(stream_detail::alignedZeros<double>(maxBins)),
        rotationCos(stream_detail::alignedZeros<double>(maxBins)),
        rotationSin(stream_detail::alignedZeros<double>(maxBins)),
        fftRe(stream_detail::alignedZeros<double>(maxBins - 1)),
        fftIm(stream_detail::alignedZeros<double>(maxBins - 1)),
        peaks(stream_detail::alignedZeros<std::uint32_t>(maxBins)),
        ringValues(stream_detail::alignedZeros<double>(stream_detail::ringPlaneStride * capacity * 3)),
        ringWeights(stream_detail::alignedZeros<double>(ringSize)),
        ringTags(stream_detail::alignedZeros<std::uint32_t>(ringSize)), kernel(kernelTables()) {}

  double* re(unsigned channel) noexcept { return spectrumRe.get() + channel * maxBins; }
  double* im(unsigned channel) noexcept { return spectrumIm.get() + channel * maxBins; }
  double* prevRe(unsigned channel) noexcept { return previousRe.get() + channel * maxBins; }
  double* prevIm(unsigned channel) noexcept { return previousIm.get() + channel * maxBins; }
  // The ring of one signal, channel x 3 + component.
  double* ringPlane(unsigned signal) noexcept { return ringValues.get() + signal * stream_detail::ringPlaneStride; }
  const double* ringPlane(unsigned signal) const noexcept {
    return ringValues.get() + signal * stream_detail::ringPlaneStride;
  }

  using Doubles = stream_detail::AlignedArray<double>;
  using Tags = stream_detail::AlignedArray<std::uint32_t>;
  Doubles spectrumRe, spectrumIm, previousRe, previousIm;
  Doubles power, candidateOffset, phaseOffset, rotationCos, rotationSin;
  Doubles fftRe, fftIm;
  Tags peaks;
  Doubles ringValues; // (channel x component (full, high, mid)) x position: one array per signal
  Doubles ringWeights;
  Tags ringTags;
  RateKernel kernel;                              // of the latest read rate; a cache, never copied
  double pitchSemitones = 0.0, pitchRatio = 1.0;  // 2^(semitones / 12) of the latest semitones; a cache
  std::uint64_t onsetHint = 0, transientHint = 0; // where the nearest events were last found; a cache
  double reachSpeed = 0.0;                        // the speed `reach` was worked out for
  std::int64_t reach = 0;                         // the widest kernel's reach at that speed; a cache
};

} // namespace sorvane::orlith
