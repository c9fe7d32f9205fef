/*
 * Cuts the audio into at most 8192 adjoining slices and asks the audio for the peak of each,
 * polling for cancellation before every slice.
 */
#include "sampler/ProcessingPeaks.h"

#include <algorithm>

namespace sorvane::prototype {

std::vector<engine::DecodedAudio::Peak> processingPeakSlices(const engine::DecodedAudio& audio,
                                                             const std::function<bool()>& cancelled) {
  const std::uint64_t frames = audio.frameCount();
  const std::uint64_t count = std::min<std::uint64_t>(frames, 8192);
  std::vector<engine::DecodedAudio::Peak> peaks;
  peaks.reserve(count);
  // floor(i x F / N) without the product overflowing.
  const auto boundary = [&](std::uint64_t i) { return i * (frames / count) + (i * (frames % count)) / count; };
  // Neighbours share a boundary, so no frame is skipped: of 10000 frames, slice 4 covers frames 4
  // and 5. With no frames the loop never runs and nothing divides by zero.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (cancelled && cancelled())
      return {};
    peaks.push_back(audio.peakRange(boundary(i), boundary(i + 1)));
  }
  return peaks;
}

} // namespace sorvane::prototype
