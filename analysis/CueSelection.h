#pragma once

#include "analysis/SpectralCues.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace sorvane::engine {

struct CueSelectionOptions {
  double sensitivity = 0.5;                // 0..1; higher finds more hits
  std::uint32_t minimumGapMs = 50;         // 1..1000; also the margin after the range start
  bool startAtAttack = true;               // a cue starts at its attack, else at its peak
  std::uint64_t maximumBoundaries = 16384; // 1..16384
  bool judgeLocally = true;                // rank by strength, else by score
};

struct CueSelection {
  std::vector<DetectedCue> cues;         // ascending start positions
  std::vector<std::uint64_t> boundaries; // each cue's start position
  std::uint64_t candidateCount = 0;
  bool truncated = false;
  bool cancelled = false;
};

// The cues to offer: confident enough for the sensitivity, no two closer
// than the gap (the stronger stays), none within the gap after the range
// start, at most the maximum (the strongest stay), in time order. Throws
// std::invalid_argument for options out of range, before anything else.
CueSelection selectCues(const CueAnalysis& analysis, std::uint32_t sampleRate, const CueSelectionOptions& options,
                        const std::atomic<bool>* cancel);

} // namespace sorvane::engine
