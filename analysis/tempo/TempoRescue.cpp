/*
 * Searches again for a tempo in a whole source that came out without one. Each attempt passes the
 * same gate, proposes a tempo from one envelope, requires the source length to fit it and other
 * envelopes to agree, and then leaves the decision to pulse evidence and the candidate evaluation.
 * An attempt that fails returns the detection it was given, marked as cancelled if the flag was
 * seen raised.
 */
#include "analysis/tempo/TempoRescue.h"

#include "analysis/tempo/BandEnergyEnvelope.h"
#include "analysis/tempo/CandidateEvaluation.h"
#include "analysis/tempo/LevelEstimates.h"
#include "analysis/tempo/LoopChecks.h"
#include "analysis/tempo/PulseEvidence.h"

namespace sorvane::engine::tempo_detail {

namespace {

// Callers go on only when the gate is open; for cancelled, the detection has already been marked.
enum class Gate { cancelled, closed, open };

Gate gate(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel, TempoDetection& d) {
  if (platform::isCancelled(cancel)) {
    d.markCancelled();
    return Gate::cancelled;
  }
  const std::uint64_t n = audio.frameCount();
  const std::uint32_t rate = audio.sampleRate();
  // An end frame of 0 also stands for the end of the source.
  const bool whole = range.startFrame == 0 && (range.endFrame == 0 || range.endFrame == n);
  if (d.hasBpm || d.cancelled() || !whole || !d.coversWholeRange || d.windows.size() != 1 ||
      d.windows.front().startFrame != 0 || d.windows.front().endFrame != n || n < secondsToFrames(rate, 9.0) ||
      n > 30 * std::uint64_t{rate})
    return Gate::closed;
  // The call may change the end frame of its argument; an end other than n closes the gate.
  DetectionRange all{0, n};
  shortestRepetition(audio, all);
  return all.endFrame == n ? Gate::open : Gate::closed;
}

// Pulse evidence, then the candidate evaluation of the tempo; the candidate
// stands unless the evaluation keeps that tempo.
TempoDetection confirmAndEvaluate(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                                  TempoFeatureCache& cache, TempoDetection d, const TempoEstimate& tempo) {
  const DetectionRange all{0, audio.frameCount()};
  // A false result can also come from a cancelled run, so the flag decides whether d is marked.
  if (!pulseEvidence(audio, all, tempo.bpm, cancel, &cache.pulseSlot())) {
    if (platform::isCancelled(cancel))
      d.markCancelled();
    return d;
  }
  // Starting from a copy of d keeps its windows and coverage; only the tempo fields are replaced.
  TempoDetection c = d;
  c.status = TempoDetectionStatus::suggestion;
  c.setTempo(tempo.bpm);
  c.strength = tempo.strength;
  c.agreement = 1.0;
  c.ambiguous = true;
  TempoDetection x = evaluateTempoCandidate(audio, range, cancel, cache, c);
  if (platform::isCancelled(cancel)) {
    x.markCancelled();
    return x;
  }
  // The evaluation may settle on another tempo. Beyond a distance of 0.065 its result is dropped
  // and d is returned, still without a tempo.
  if (x.hasBpm && octaveDistance(x.bpm, tempo.bpm) <= 0.065)
    return x;
  return d;
}

} // namespace

TempoDetection rescueWithSmoothedEnvelope(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                                          TempoFeatureCache& cache, TempoDetection d) {
  if (gate(audio, range, cancel, d) != Gate::open)
    return d;
  const std::uint64_t n = audio.frameCount();
  const std::uint32_t rate = audio.sampleRate();
  const double f = envelopeRate(rate);
  const DetectionRange all{0, n};
  // The smoothed values are not put in the cache; the second attempt works from the periodicity of
  // the plain entry.
  const auto smoothed = triangularSmooth(cache.envelope(TempoFeatureKind::plainOnset, all).envelope, 15);
  const TempoEstimate t = pickPeriodicityTempo(analysePeriodicity(smoothed, f, cancel), 0.0, 0.14);
  if (platform::isCancelled(cancel)) {
    d.markCancelled();
    return d;
  }
  // The cast keeps the fraction of a second: 700000 frames at 48000 Hz are 14.583 seconds, where
  // integer division would give 14.
  if (!t.hasTempo() || !fitsWholeBars(t.bpm, static_cast<double>(n) / rate))
    return d;
  const TempoEstimate h = pickPeriodicityTempo(cache.periodicity(TempoFeatureKind::wideCircularOnset, all), 0.0, 0.14);
  if (platform::isCancelled(cancel)) {
    d.markCancelled();
    return d;
  }
  // The limit of 0.02 is tighter than the 0.065 used after the evaluation, because here two
  // envelopes must point to the same tempo.
  if (!h.hasTempo() || octaveDistance(t.bpm, h.bpm) > 0.02)
    return d;
  return confirmAndEvaluate(audio, range, cancel, cache, d, t);
}

TempoDetection rescueWithConfirmedEnvelopes(const DecodedAudio& audio, DetectionRange range,
                                            platform::CancelFlag cancel, TempoFeatureCache& cache, TempoDetection d) {
  if (gate(audio, range, cancel, d) != Gate::open)
    return d;
  const std::uint64_t n = audio.frameCount();
  const std::uint32_t rate = audio.sampleRate();
  const DetectionRange all{0, n};
  const TempoEstimate f0 = pickPeriodicityTempo(cache.periodicity(TempoFeatureKind::plainOnset, all), 0.0, 0.14);
  if (platform::isCancelled(cancel)) {
    d.markCancelled();
    return d;
  }
  if (!f0.hasTempo() || !fitsWholeBars(f0.bpm, static_cast<double>(n) / rate))
    return d;
  const TempoEstimate u = pickPeriodicityTempo(cache.periodicity(TempoFeatureKind::bandFluxOnset, all), 0.0, 0.14);
  const TempoEstimate a = pickPeriodicityTempo(cache.periodicity(TempoFeatureKind::wideCircularOnset, all), 0.0, 0.14);
  if (platform::isCancelled(cancel)) {
    d.markCancelled();
    return d;
  }
  // The proposal comes from the unsmoothed envelope this time, so two other envelopes must confirm
  // it instead of one.
  if (!u.hasTempo() || !a.hasTempo() || octaveDistance(f0.bpm, u.bpm) > 0.02 || octaveDistance(f0.bpm, a.bpm) > 0.02)
    return d;
  return confirmAndEvaluate(audio, range, cancel, cache, d, f0);
}

TempoDetection rescueNoClearTempo(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                                  TempoFeatureCache& cache, TempoDetection d) {
  // The inner call runs first. If it found a tempo or was cancelled, the gate of the second
  // attempt hands that result back.
  return rescueWithConfirmedEnvelopes(audio, range, cancel, cache,
                                      rescueWithSmoothedEnvelope(audio, range, cancel, cache, std::move(d)));
}

} // namespace sorvane::engine::tempo_detail
