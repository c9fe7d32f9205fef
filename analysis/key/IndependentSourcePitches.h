#pragma once

#include "analysis/key/ChannelLayout.h"
#include "analysis/key/KeySpectralPrimitives.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace sorvane::engine::key_detail {

struct SeriesFit {
  double fundamentalHz = 0.0; // 0 when no series was accepted
  double seriesEnergy = 0.0;
  double peakEnergy = 0.0;
  std::uint64_t longestRun = 0;
};

struct IndependentSourceCheck {
  double seriesShare = 0.0;
  double centreShare = 0.0;
  double fundamentalHz = 0.0;
  std::uint64_t frames = 0;
  std::uint64_t trackingRun = 0;
  bool decaying = false;
  bool singleSource = false;
};

struct IndependentSourceResult {
  IndependentSourceCheck check;
  bool completed = false;
};

struct IndependentPitchSearch {
  bool found = false;
  bool completed = false;
};

// The highest fundamental whose series holds 95 % of the frame's peak energy
// with a run of more than five consecutive harmonics.
SeriesFit fitDominantSeries(const std::vector<AnalyzedPeak>& peaks);

// Whether the windows hold one sustained harmonic tone and nothing else: one
// series throughout, partials that follow the tone's level and decay with
// the partial number, and no second tonal pitch even at fine time resolution.
IndependentSourceResult checkIndependentSourcePitches(const DecodedAudio& audio,
                                                      const std::vector<DetectionRange>& windows,
                                                      const std::atomic<bool>* cancel, ChannelLayout layout);

IndependentPitchSearch findIndependentPitch(const DecodedAudio& audio, const std::vector<DetectionRange>& windows,
                                            double fundamentalHz, const std::atomic<bool>* cancel,
                                            ChannelLayout layout);

} // namespace sorvane::engine::key_detail
