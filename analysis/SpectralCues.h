#pragma once

#include "decoding/DecodedAudio.h"
#include "kit/SampleEditSettings.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace sorvane::engine {

struct DetectedCue {
  std::uint64_t peakFrame = 0;   // absolute source frame of the hit's peak
  std::uint64_t attackFrame = 0; // where its attack begins; never after the peak
  double strength = 0.0;         // 0..1, against its surroundings
  double score = 0.0;            // 0..1, against the whole range
};

struct CueAnalysis {
  std::vector<DetectedCue> cues; // ascending peaks; each attack after the previous peak
  std::uint64_t startFrame = 0;
  std::uint64_t candidateCount = 0;
  bool truncated = false;
  bool cancelled = false;
};

// The hits in the edit's trim range: a spectral novelty detector on
// overlapping FFT frames in 48 logarithmic bands, a time-domain detector on
// the second difference for the range's first and last frame length, and an
// attack search that moves each hit back to where it begins. Sensitivity
// plays no part here; selectCues ranks the candidates.
CueAnalysis analyzeSpectralCues(const DecodedAudio& audio, const domain::SampleEditSettings& edit,
                                const std::atomic<bool>* cancel);

} // namespace sorvane::engine
