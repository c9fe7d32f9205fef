/*
 * Estimates a tempo in stages, each passing its result to the next. The first pass may be followed
 * by a retry and, for short whole sources, by a beat-grid test. The outcome is then compared with
 * a possible flux override, evaluated as a candidate and, if need be, handed to the rescue step.
 * The stages share one envelope cache, and the cancel flag is checked between them so that partial
 * work is marked as cancelled.
 */
#include "analysis/TempoDetection.h"

#include "analysis/tempo/BandEnergyEnvelope.h"
#include "analysis/tempo/CandidateEvaluation.h"
#include "analysis/tempo/LevelEstimates.h"
#include "analysis/tempo/LoopChecks.h"
#include "analysis/tempo/Periodicity.h"
#include "analysis/tempo/TempoFeatureCache.h"
#include "analysis/tempo/TempoPass.h"
#include "analysis/tempo/TempoRescue.h"
#include "decoding/memory/AudioProcessingMemory.h"

#include <cmath>
#include <optional>

namespace sorvane::engine {

namespace tempo_detail {

// Accepts a periodicity tempo only if the envelope's peaks fall on a beat grid counted from
// origin. A default estimate, with bpm 0, means no tempo or a cancel, so the caller has to check
// the flag itself.
TempoEstimate estimateShortSourceTempo(const DecodedAudio& audio, std::uint64_t frames, platform::CancelFlag cancel) {
  const double f = envelopeRate(audio.sampleRate());
  std::optional<std::uint64_t> origin;
  const auto envelope = bandEnergyEnvelope(audio, {0, frames}, cancel, 0.08, &origin);
  if (platform::isCancelled(cancel) || !origin)
    return {};
  const TempoEstimate picked = pickPeriodicityTempo(analysePeriodicity(envelope, f, cancel), 0.0, 0.14);
  if (platform::isCancelled(cancel) || !picked.hasTempo())
    return {};
  // Beat length in envelope values: at 100 values per second, 120 bpm gives 50.
  const double period = f * 60.0 / picked.bpm;
  const std::size_t n = envelope.size();
  if (n < 3)
    return {};
  double sum = 0.0, top = 0.0;
  for (double v : envelope) {
    sum += v;
    top = std::max(top, v);
  }
  // A peak must clear both limits. A mean of 0.1 and a top of 2 give 0.24, from the top.
  const double threshold = std::max(1.5 * sum / static_cast<double>(n), 0.12 * top);
  const auto refractory = static_cast<std::size_t>(f * 0.075);
  double total = 0.0, onGrid = 0.0, previousBeat = -1.0;
  int beats = 0;
  std::size_t nextAllowed = 0;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (i < nextAllowed)
      continue;
    const double v = envelope[i];
    // The uneven comparisons count a flat top once, at its last value.
    if (!(v > threshold && v >= envelope[i - 1] && v > envelope[i + 1]))
      continue;
    if (platform::isCancelled(cancel))
      return {};
    nextAllowed = i + refractory;
    total += v;
    const double since = static_cast<double>(i) - static_cast<double>(*origin);
    const double beat = std::round(since / period);
    // Peaks may miss the grid by 4% of a beat or two values, whichever is larger. Several peaks on
    // one beat add height but count as one beat.
    if (beat >= 0.0 && std::abs(since - beat * period) <= std::max(0.04 * period, 2.0)) {
      onGrid += v;
      if (beat != previousBeat)
        ++beats;
      previousBeat = beat;
    }
  }
  // Needs four different beats and three quarters of the total peak height on the grid.
  if (beats >= 4 && onGrid >= 0.75 * total)
    return picked;
  return {};
}

TempoDetection analyseTempo(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                            EnvelopeCache& cache) {
  TempoDetection result = firstTempoPass(audio, range, cancel, cache);
  if (result.status != TempoDetectionStatus::noClearTempo)
    return result;
  bool tempoChange = false;
  TempoDetection retry = tempoPass(audio, range, cancel, 0, cache, tempoChange, nullptr, true);
  // An undecided retry replaces the first result only if it analysed more frames.
  if (retry.status != TempoDetectionStatus::noClearTempo || retry.analysedFrames > result.analysedFrames)
    result = std::move(retry);
  const std::uint64_t n = audio.frameCount();
  if (result.status == TempoDetectionStatus::noClearTempo && range.startFrame == 0 &&
      (range.endFrame == 0 || range.endFrame == n)) {
    const DetectionRange trimmed = trimQuietTail(audio, {0, n}, cancel, 1.0);
    TempoEstimate estimate;
    if (trimmed.endFrame < secondsToFrames(audio.sampleRate(), 2.5))
      estimate = estimateShortSourceTempo(audio, trimmed.endFrame, cancel);
    // Checked before the estimate is read, because an empty estimate may only mean that the work
    // was cut short.
    if (platform::isCancelled(cancel)) {
      result.markCancelled();
      return result;
    }
    if (estimate.bpm != 0.0) {
      result.setTempo(estimate.bpm);
      result.strength = estimate.strength;
      result.agreement = 1.0;
      result.ambiguous = estimate.ambiguous;
      result.status = TempoDetectionStatus::suggestion;
    }
  }
  return result;
}

} // namespace tempo_detail

namespace {

// Compares only the tempo; strength and the other fields do not count.
bool differ(const TempoDetection& a, const TempoDetection& b) {
  if (a.hasBpm != b.hasBpm)
    return true;
  return a.hasBpm && !(a.bpm == b.bpm);
}

TempoDetection cancelledAfter(TempoDetection d, platform::CancelFlag cancel) {
  if (platform::isCancelled(cancel))
    d.markCancelled();
  return d;
}

} // namespace

TempoDetection detectTempo(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel) {
  using namespace tempo_detail;
  EnvelopeCache envelopes;
  const TempoDetection r = analyseTempo(audio, range, cancel, envelopes);
  if (r.cancelled())
    return r;

  const double rate = audio.sampleRate();
  std::uint64_t extra = 0;
  const auto limit = static_cast<std::uint64_t>(36.0 * rate);
  // Seconds beyond 36, rounded up: 40.5 s gives 5, so the reservation is 53 × 524288.
  if (r.coversWholeRange && r.rangeFrames > limit)
    extra = (r.rangeFrames - limit + audio.sampleRate() - 1) / audio.sampleRate();
  // Keeps the product below from overflowing 64 bits.
  constexpr std::uint64_t largest = (std::uint64_t{1} << 45) - 1;
  if (extra > largest - 48)
    throwAudioAllocationFailure();
  // Declared before the feature cache, so it is released after the cache is destroyed.
  const AudioProcessingMemory::Scoped reservation((extra + 48) * 524288, "Analyzing tempo");

  TempoFeatureCache cache(audio, cancel, envelopes);
  TempoDetection r2 = r;
  if (!applyFluxOverride(audio, range, cancel, r2, cache)) {
    r2.markCancelled();
    return r2;
  }
  // The override's tempo is tried first, then the original one. If neither keeps a tempo, the
  // rescue starts from the override's result.
  if (differ(r, r2)) {
    TempoDetection x = cancelledAfter(evaluateTempoCandidate(audio, range, cancel, cache, r2), cancel);
    if (x.cancelled() || x.hasBpm)
      return x;
    TempoDetection y = cancelledAfter(evaluateTempoCandidate(audio, range, cancel, cache, r), cancel);
    if (y.cancelled() || y.hasBpm)
      return y;
    return rescueNoClearTempo(audio, range, cancel, cache, std::move(x));
  }
  TempoDetection x = cancelledAfter(evaluateTempoCandidate(audio, range, cancel, cache, r), cancel);
  return rescueNoClearTempo(audio, range, cancel, cache, std::move(x));
}

} // namespace sorvane::engine
