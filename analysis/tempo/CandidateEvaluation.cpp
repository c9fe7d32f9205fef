/*
 * Takes a tempo candidate and corrects its metrical level, snaps it to the length of the audio, or
 * withdraws it when no pulse is found. evaluateTempoCandidate runs the steps in a fixed order:
 * bar-level ratios, loop candidates, octave shifts agreed by the windows, halving above 300 BPM,
 * pulse evidence, folding into 68 to 210 BPM, double time and length snapping. Each step reads the
 * tempo left by the one before, so moving a step changes the result. The steps share one feature
 * cache, and a set cancel flag ends the run with a result marked as cancelled.
 */
#include "analysis/tempo/CandidateEvaluation.h"

#include "analysis/tempo/BandEnergyEnvelope.h"
#include "analysis/tempo/EventRejection.h"
#include "analysis/tempo/LevelEstimates.h"
#include "analysis/tempo/LoopChecks.h"
#include "analysis/tempo/PulseEvidence.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace sorvane::engine::tempo_detail {

namespace {

TempoDetection cancelled(TempoDetection candidate) {
  candidate.markCancelled();
  return candidate;
}

// An end frame of 0 stands for the whole source, just as an end equal to the frame count does.
bool isWholeRequest(const DecodedAudio& audio, DetectionRange range) {
  return range.startFrame == 0 && (range.endFrame == 0 || range.endFrame == audio.frameCount());
}

// The correlation coefficient of the envelope with itself `shift` frames later.
double selfSimilarity(const std::vector<double>& x, std::size_t shift) {
  const std::size_t n = x.size();
  if (shift == 0 || shift >= n)
    return 0.0;
  double mean = 0.0;
  for (double v : x)
    mean += v;
  mean /= static_cast<double>(n);
  // The mean covers the whole envelope while both energies cover just the overlapping stretches,
  // which keeps the quotient between -1 and 1.
  double cross = 0.0, a = 0.0, b = 0.0;
  for (std::size_t i = 0; i + shift < n; ++i) {
    const double p = x[i] - mean, q = x[i + shift] - mean;
    cross += p * q;
    a += p * p;
    b += q * q;
  }
  if (!(a > 0.0) || !(b > 0.0))
    return 0.0;
  return cross / std::sqrt(a * b);
}

} // namespace

double barStrength(double rate, const Periodicity& p, double bpm) {
  // Four beats last 240 / bpm seconds. At 44.1 kHz the envelope has about 200.45 values per
  // second, so 120 BPM gives a lag of 401.
  const double lag = std::round(rate * 240.0 / bpm);
  // The value after the lag is read as well, so the autocorrelation must hold at least lag + 2
  // values.
  if (!(lag > 1.0) || static_cast<double>(p.autocorrelation.size()) < lag + 2.0)
    return -1.0;
  const auto b = static_cast<std::size_t>(lag);
  return std::max({p.autocorrelation[b - 1], p.autocorrelation[b], p.autocorrelation[b + 1]});
}

double beatPeakStrength(double rate, const Periodicity& p, double bpm) {
  if (p.autocorrelation.empty())
    return 0.0;
  const double lag = rate * 60.0 / bpm;
  // The search reaches 2.5 % to either side, but at least two values. A beat lag of 100.2 searches
  // 97 to 103.
  const double margin = std::max(0.025 * lag, 2.0);
  const double from = std::max(0.0, std::floor(lag - margin));
  const double to = std::min(std::ceil(lag + margin), static_cast<double>(p.autocorrelation.size() - 1));
  double best = 0.0;
  // A beat lag past the end of the autocorrelation runs no step here and gives 0, and negative
  // correlations also come out as 0.
  for (double i = from; i <= to; i += 1.0)
    best = std::max(best, p.autocorrelation[static_cast<std::size_t>(i)]);
  return best;
}

// Moves the tempo by whole octaves when every window on its own asks for the same shift. The first
// window that is unsteady, disagrees or lacks a clearly stronger beat peak leaves the candidate as
// it was.
bool checkOctaveAcrossWindows(const DecodedAudio& audio, platform::CancelFlag cancel, TempoDetection& d,
                              TempoFeatureCache& cache) {
  if (!d.hasBpm || d.windows.empty())
    return true;
  const double f = envelopeRate(audio.sampleRate());
  std::optional<double> shift;
  for (std::size_t k = 0; k < d.windows.size(); ++k) {
    DetectionRange window = d.windows[k];
    if (k + 1 == d.windows.size())
      window = trimQuietTail(audio, window, cancel, 1.0);
    const Periodicity& p = cache.periodicity(TempoFeatureKind::bandFluxOnset, window);
    const TempoEstimate e = pickPeriodicityTempo(p, 0.0, 0.14);
    if (platform::isCancelled(cancel))
      return false;
    if (!e.steady || octaveDistance(e.bpm, d.bpm) > 0.065)
      return true;
    // The shift in octaves: an estimate of 70 against a candidate of 140 gives -1. A shift of 0
    // means the window confirms the present level, which ends the check.
    const double s = std::round(std::log2(e.bpm / d.bpm));
    if (s == 0.0 || (shift && *shift != s))
      return true;
    // The new level must beat the present one by at least 5 % in this window's autocorrelation.
    if (1.05 * beatPeakStrength(f, p, d.bpm) > beatPeakStrength(f, p, e.bpm))
      return true;
    shift = s;
  }
  // The shift is set here, because there is at least one window and each pass that did not return
  // has stored it.
  d.setTempo(std::pow(2.0, *shift) * d.bpm);
  d.ambiguous = true;
  return true;
}

bool checkDoubleTime(const DecodedAudio& audio, platform::CancelFlag cancel, TempoDetection& d,
                     TempoFeatureCache& cache) {
  if (!d.hasBpm || d.bpm < 150.0 || d.windows.empty())
    return true;
  const std::uint32_t rate = audio.sampleRate();
  const double f = envelopeRate(rate);
  DetectionRange l = d.windows.front();
  shortestRepetition(audio, l);
  const DetectionRange t = trimQuietTail(audio, l, cancel, 1.0);
  const std::vector<double>& envelope = cache.envelope(TempoFeatureKind::plainOnset, t).envelope;
  if (platform::isCancelled(cancel))
    return false;
  // Envelope length in beats: 1600 values at 200 per second are 8 seconds, or 21.3 beats at 160
  // BPM. With 32 onsets that makes 1.5 per beat, which falls in the range that halves the tempo to
  // 80.
  const double beats = static_cast<double>(envelope.size()) * d.bpm / (f * 60.0);
  const double perBeat = beats > 0.0 ? static_cast<double>(countOnsets(envelope, f)) / beats : 0.0;
  const double bars = std::max(barCountForTempo(d.bpm, t.endFrame - t.startFrame, rate),
                               barCountForTempo(d.bpm, l.endFrame - l.startFrame, rate));
  // One of the three signs is enough: a very fast tempo, eight or more bars in the trimmed or
  // untrimmed repetition, or an onset density between 1.3 and 2.1 per beat.
  if (d.bpm > 175.5 || bars >= 8.0 || (perBeat >= 1.3 && perBeat <= 2.1)) {
    d.setTempo(d.bpm / 2.0);
    d.ambiguous = true;
  }
  return true;
}

bool snapTempoToLength(const DecodedAudio& audio, platform::CancelFlag cancel, TempoDetection& d,
                       TempoFeatureCache& cache, std::uint64_t frames) {
  if (!d.hasBpm || frames == 0)
    return true;
  const std::uint32_t rate = audio.sampleRate();
  const double f = d.bpm;
  const auto n = static_cast<double>(frames);
  const double h = n / rate;
  double tolerance = 0.02;
  double direct = 0.0, fourThirds = 0.0; // 0 while unset
  // Tries 1, 2, 4 up to 128 four-beat bars in the given length. Eight seconds hold four bars at
  // 120 BPM.
  for (double g = 1.0; g <= 128.0; g *= 2.0) {
    const double m = g * 240.0 / h;
    if (m < 30.0 || m > 400.0 || !isIntegerTempo(m, n))
      continue;
    const double t = std::round(m);
    for (const double v : {1.0, 4.0 / 3.0}) {
      // The power of two brings the length's tempo nearest to the candidate, either directly or at
      // 4/3 of it. For a length tempo of 120, a candidate of 160 matches the 4/3 case and is
      // remembered as 120.
      const double k = std::pow(2.0, std::round(std::log2(f / (v * t))));
      const double c = std::abs(k * v * t / f - 1.0);
      if (c <= tolerance) {
        // Lowering the tolerance to the deviation just found lets only an equal or closer match
        // replace this one, so one of the two results is set at a time.
        tolerance = c;
        if (v == 1.0) {
          direct = k * t;
          fourThirds = 0.0;
        } else {
          fourThirds = k * t;
          direct = 0.0;
        }
      }
    }
  }
  // A 4/3 match changes the rhythm's reading and not just its precision, so the envelope must also
  // resemble itself at a half, a quarter or a smaller binary fraction of the length, down to one
  // beat.
  if (fourThirds > 0.0) {
    if (!d.coversWholeRange || d.windows.empty())
      return true;
    const DetectionRange start{d.windows.front().startFrame, d.windows.front().startFrame + frames};
    const std::vector<double>& envelope = cache.envelope(TempoFeatureKind::plainOnset, start).envelope;
    if (platform::isCancelled(cancel))
      return false;
    const double beatLag = envelopeRate(rate) * 60.0 / fourThirds;
    double best = -1.0;
    for (double b = static_cast<double>(envelope.size()) / 2.0; b >= beatLag && b >= 1.0; b /= 2.0)
      best = std::max(best, selfSimilarity(envelope, static_cast<std::size_t>(std::round(b))));
    if (best < 0.4)
      return true;
    double p = fourThirds;
    while (p > 210.0)
      p /= 2.0;
    while (p < 68.0)
      p *= 2.0;
    direct = p;
    d.ambiguous = true;
  }
  // No power-of-two bar count fitted, so any whole number of beats may. A candidate of 101 over 6
  // seconds has 10.1 beats; 10 beats give 100 BPM, within the 2 % still in force.
  if (direct == 0.0) {
    const double o = f * h / 60.0;
    double v = std::max(1.0, std::ceil((1.0 - tolerance) * o));
    if ((1.0 + tolerance) * o < v)
      return true;
    for (; v <= (1.0 + tolerance) * o; v += 1.0) {
      const double w = v * 60.0 / h;
      if (w >= 30.0 && w <= 400.0 && isIntegerTempo(w, n) && std::abs(std::round(w) / f - 1.0) <= tolerance) {
        direct = std::round(w);
        tolerance = std::abs(std::round(w) / f - 1.0);
      }
    }
    if (direct == 0.0)
      return true;
  }
  d.setTempo(direct);
  return true;
}

TempoDetection evaluateTempoCandidate(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                                      TempoFeatureCache& cache, TempoDetection d) {
  if (d.cancelled())
    return d;
  const std::uint32_t rate = audio.sampleRate();
  const double f = envelopeRate(rate);

  if (d.hasBpm && !d.windows.empty()) {
    const DetectionRange w = trimQuietTail(audio, d.windows.front(), cancel, 1.0);
    const Periodicity& p = cache.periodicity(TempoFeatureKind::plainOnset, w);
    if (platform::isCancelled(cancel))
      return cancelled(d);
    const double analysed = d.bpm;
    // A bar too long to measure gives -1 here, which leaves the 0.2 floor as the deciding
    // condition for the other ratios.
    const double c = barStrength(f, p, analysed);
    double chosen = 0.0, best = 0.0;
    for (const double factor : {1.5, 0.75}) {
      const double s = barStrength(f, p, factor * analysed);
      // Both ratios are compared with the analysed tempo. If 120 scores 0.3, 180 scores 0.45 and
      // 90 scores 0.5, the result is 90.
      if (s >= 0.2 && s >= c + 0.1 && s > best) {
        best = s;
        chosen = factor;
      }
    }
    if (chosen != 0.0) {
      d.setTempo(chosen * analysed);
      d.ambiguous = true;
    }
  }

  if (!checkLoopCandidates(audio, range, cancel, d, cache) || platform::isCancelled(cancel))
    return cancelled(d);
  if (!checkOctaveAcrossWindows(audio, cancel, d, cache))
    return cancelled(d);

  // Remembered so that checkDoubleTime does not halve the same tempo again: 320 becomes 160 here
  // and stays there.
  bool halvedAbove300 = false;
  if (d.hasBpm && d.bpm > 300.0) {
    double b = d.bpm;
    while (b > 300.0)
      b /= 2.0;
    d.setTempo(b);
    d.ambiguous = true;
    halvedAbove300 = true;
  }

  if (d.hasBpm) {
    bool evidence = false;
    // One window with evidence is enough. A candidate without windows finds none and is withdrawn.
    for (const DetectionRange& window : d.windows) {
      DetectionRange r = window;
      shortestRepetition(audio, r);
      r = trimQuietTail(audio, r, cancel, 2.5);
      if (pulseEvidence(audio, r, d.bpm, cancel, &cache.pulseSlot())) {
        evidence = true;
        break;
      }
      if (platform::isCancelled(cancel))
        return cancelled(d);
    }
    if (platform::isCancelled(cancel))
      return cancelled(d);
    if (!evidence)
      d.withdraw();
  }

  // The upper limit is more than twice the lower one, so neither loop can overshoot the other
  // limit: 250 becomes 125 and 60 becomes 120.
  if (d.hasBpm && (d.bpm < 68.0 || d.bpm > 210.0)) {
    double b = d.bpm;
    while (b > 210.0)
      b /= 2.0;
    while (b < 68.0)
      b *= 2.0;
    d.setTempo(b);
    d.ambiguous = true;
  }

  if (d.hasBpm) {
    if (!halvedAbove300 && !checkDoubleTime(audio, cancel, d, cache))
      return cancelled(d);
    const double before = d.bpm;
    if (!snapTempoToLength(audio, cancel, d, cache, d.rangeFrames))
      return cancelled(d);
    // The first length moved nothing, so the length is measured again up to the last audible
    // frame, first above 0 and then above 0.0001. An end is skipped if it removes less than 10 ms,
    // equals the previous one or leaves under a second.
    if (d.bpm == before && d.coversWholeRange && !d.windows.empty()) {
      const DetectionRange span{d.windows.front().startFrame, d.windows.back().endFrame};
      std::uint64_t previous = span.endFrame;
      for (const float threshold : {0.0f, 0.0001f}) {
        const std::uint64_t m = lastAudibleFrame(audio, span, cancel, threshold);
        if (platform::isCancelled(cancel))
          return cancelled(d);
        if (m == previous || span.endFrame - m < rate / 100)
          continue;
        if (m - span.startFrame >= rate) {
          previous = m;
          if (!snapTempoToLength(audio, cancel, d, cache, m - span.startFrame))
            return cancelled(d);
          if (d.bpm != before)
            break;
        }
      }
    }
  }

  // Both rejections read the whole source and not the range, so they apply just when the two
  // coincide and one window covers them.
  if (isWholeRequest(audio, range) && d.hasBpm && d.coversWholeRange && d.windows.size() == 1) {
    if (isSingleEvent(audio, d.bpm, cancel, cache))
      d.withdraw();
    if (d.hasBpm && isSteadyNoise(audio, cancel))
      d.withdraw();
  }
  if (platform::isCancelled(cancel))
    return cancelled(d);
  return d;
}

} // namespace sorvane::engine::tempo_detail
