#pragma once

#include "engine/orlith/Kernels.h"
#include "engine/orlith/Stream.h"

#include <cstdint>
#include <memory>

namespace sorvane::orlith {

namespace stream_detail {
// The ring of each signal lies 512 bytes further from the next than its
// length, so that the same slot of every signal falls in a different cache set.
constexpr std::uint64_t ringPlaneStride = Stream::ringSize + 64;
} // namespace stream_detail

// The stream's arrays, sized once for its channel capacity and the largest
// window, so that rendering never allocates.
struct Stream::Buffers {
  explicit Buffers(unsigned capacity)
      : spectrumRe(std::make_unique<double[]>(capacity * maxBins)),
        spectrumIm(std::make_unique<double[]>(capacity * maxBins)),
        previousRe(std::make_unique<double[]>(capacity * maxBins)),
        previousIm(std::make_unique<double[]>(capacity * maxBins)), power(std::make_unique<double[]>(maxBins)),
        candidateOffset(std::make_unique<double[]>(maxBins)), phaseOffset(std::make_unique<double[]>(maxBins)),
        rotationCos(std::make_unique<double[]>(maxBins)), rotationSin(std::make_unique<double[]>(maxBins)),
        fftRe(std::make_unique<double[]>(maxBins - 1)), fftIm(std::make_unique<double[]>(maxBins - 1)),
        peaks(std::make_unique<std::uint32_t[]>(maxBins)),
        ringValues(std::make_unique<double[]>(stream_detail::ringPlaneStride * capacity * 3)),
        ringWeights(std::make_unique<double[]>(ringSize)), ringTags(std::make_unique<std::uint32_t[]>(ringSize)),
        kernel(kernelTables()) {}

  double* re(unsigned channel) noexcept { return spectrumRe.get() + channel * maxBins; }
  double* im(unsigned channel) noexcept { return spectrumIm.get() + channel * maxBins; }
  double* prevRe(unsigned channel) noexcept { return previousRe.get() + channel * maxBins; }
  double* prevIm(unsigned channel) noexcept { return previousIm.get() + channel * maxBins; }
  // The ring of one signal, channel x 3 + component.
  double* ringPlane(unsigned signal) noexcept { return ringValues.get() + signal * stream_detail::ringPlaneStride; }
  const double* ringPlane(unsigned signal) const noexcept {
    return ringValues.get() + signal * stream_detail::ringPlaneStride;
  }

  std::unique_ptr<double[]> spectrumRe, spectrumIm, previousRe, previousIm;
  std::unique_ptr<double[]> power, candidateOffset, phaseOffset, rotationCos, rotationSin;
  std::unique_ptr<double[]> fftRe, fftIm;
  std::unique_ptr<std::uint32_t[]> peaks;
  std::unique_ptr<double[]> ringValues; // (channel x component (full, high, mid)) x position: one array per signal
  std::unique_ptr<double[]> ringWeights;
  std::unique_ptr<std::uint32_t[]> ringTags;
  RateKernel kernel;                              // of the latest read rate; a cache, never copied
  double pitchSemitones = 0.0, pitchRatio = 1.0;  // 2^(semitones / 12) of the latest semitones; a cache
  std::uint64_t onsetHint = 0, transientHint = 0; // where the nearest events were last found; a cache
  double reachSpeed = 0.0;                        // the speed `reach` was worked out for
  std::int64_t reach = 0;                         // the widest kernel's reach at that speed; a cache
};

} // namespace sorvane::orlith
