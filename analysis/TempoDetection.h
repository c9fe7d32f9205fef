#pragma once

#include "analysis/MusicDetectionWindows.h"
#include "analysis/tempo/PeriodicityTempo.h"
#include "decoding/DecodedAudio.h"
#include "platform/Cancellation.h"

#include <cstdint>
#include <vector>

namespace sorvane::engine {

enum class TempoDetectionStatus : std::int32_t { suggestion = 0, noClearTempo = 1, cancelled = 2 };

// What tempo detection says about a source. The initial value is that of
// every pass: no clear tempo, nothing analysed.
struct TempoDetection {
  TempoDetectionStatus status = TempoDetectionStatus::noClearTempo;
  std::vector<DetectionRange> windows; // the windows walked, in source frames
  std::uint64_t rangeFrames = 0;
  std::uint64_t analysedFrames = 0;
  bool coversWholeRange = false; // false: only sampled sections were analysed
  double bpm = 0.0;              // kept but not meaningful without hasBpm
  bool hasBpm = false;
  std::vector<double> alternatives; // half and double the tempo whenever one is set
  double strength = 0.0;            // the weakest supporting periodicity, 0..1
  double agreement = 0.0;           // 1 minus the largest octave distance of the estimates
  bool ambiguous = false;           // half or double may fit as well

  // Sets the tempo and its alternatives and nothing else.
  void setTempo(double value) {
    bpm = value;
    hasBpm = true;
    alternatives = {value * 0.5, value * 2.0};
  }
  void markCancelled() {
    status = TempoDetectionStatus::cancelled;
    hasBpm = false;
    alternatives.clear();
    windows.clear();
    analysedFrames = 0;
    coversWholeRange = false;
  }
  void withdraw() {
    status = TempoDetectionStatus::noClearTempo;
    hasBpm = false;
    alternatives.clear();
  }
  bool cancelled() const noexcept { return status == TempoDetectionStatus::cancelled; }
};

// A tempo estimate of one envelope: bpm 0 for none; `ambiguous` marks a
// competing peak and `steady` periodic support (one onset per beat).
using TempoEstimate = tempo_detail::PeriodicityTempo;

// The tempo of a source range in beats per minute, no clear tempo, or
// cancelled (a result, never an exception). An end of 0 means the end of
// the source. Throws std::invalid_argument for a rate outside 8..192 kHz or
// an empty or out-of-source range, and the processing budget's refusal.
TempoDetection detectTempo(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel);

namespace tempo_detail {

// One analysis window and its plain onset envelope, computed once by the
// first pass that walks the windows.
struct EnvelopeCacheEntry {
  DetectionRange window;
  std::vector<double> envelope;
};
using EnvelopeCache = std::vector<EnvelopeCacheEntry>;

// The analysis phase: the tempo passes, a retry, and an onset-grid estimate
// for a whole source shorter than 2.5 seconds.
TempoDetection analyseTempo(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                            EnvelopeCache& cache);
// A tempo for the first `frames` frames of a short source whose onsets sit
// on a grid from its first hit; all zero when there is none.
TempoEstimate estimateShortSourceTempo(const DecodedAudio& audio, std::uint64_t frames, platform::CancelFlag cancel);

} // namespace tempo_detail

} // namespace sorvane::engine
