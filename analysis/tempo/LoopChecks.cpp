/*
 * Uses the length of a range as evidence for its tempo, on the idea that a loop holds a whole
 * number of four-beat bars. The candidate check gathers the full window and versions without their
 * quiet tail, then judges them in turn until one is decided; it handles loops under 9 seconds. The
 * flux override deals with whole sources of 9 seconds or more. Both change the passed detection in
 * place, draw features from the shared cache, and return false only when cancelled, so true does
 * not mean that anything changed.
 */
#include "analysis/tempo/LoopChecks.h"

#include "analysis/tempo/BandEnergyEnvelope.h"
#include "analysis/tempo/LevelEstimates.h"
#include "analysis/tempo/Periodicity.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sorvane::engine::tempo_detail {

namespace {

// An end of 0 stands for the end of the source.
bool isWholeRequest(const DecodedAudio& audio, DetectionRange range) {
  return range.startFrame == 0 && (range.endFrame == 0 || range.endFrame == audio.frameCount());
}

bool isSingleWholeWindow(const TempoDetection& d) {
  return d.coversWholeRange && d.windows.size() == 1;
}

std::uint64_t lengthOf(DetectionRange r) {
  return r.endFrame - r.startFrame;
}

} // namespace

// One frame more or less shifts a length-derived tempo by about x / frames, so two frames of error
// are allowed. At 120 BPM over 88200 frames the tolerance is 0.0027; the floor of 0.002 takes over
// for longer ranges.
bool isIntegerTempo(double x, double frames) {
  return std::abs(x - std::round(x)) <= std::max(2.0 * x / frames, 0.002);
}

// At 120 BPM, 8.05 seconds hold 16.1 beats and fit four bars, while 8.1 seconds hold 16.2 and do
// not. Ranges that round to no bar at all fail.
bool fitsWholeBars(double t, double s) {
  const double b = t * s / 60.0;
  const double c = std::round(b * 0.25);
  return c >= 1.0 && std::abs(b - 4.0 * c) <= 0.12;
}

// Tries powers of two as the bar count. For 8 seconds and a tempo of 119, four bars imply 120 BPM,
// which is within 2 % and an integer, so the result is 4. A result of 0 means no count fits.
double barCountForTempo(double t, std::uint64_t n, std::uint32_t rate) {
  if (n == 0)
    return 0.0;
  const auto frames = static_cast<double>(n);
  for (double d = 1.0; d <= 128.0; d *= 2.0) {
    const double e = d * 240.0 * rate / frames;
    if (std::abs(e / t - 1.0) <= 0.02 && isIntegerTempo(e, frames))
      return d;
  }
  return 0.0;
}

// Needs no detected tempo: 5 seconds pass because two bars imply 96 BPM, while 5.3 seconds imply
// 90.57 or 181.13 and fail.
bool hasIntegerBarTempo(double n, std::uint32_t rate) {
  if (!(n > 0.0))
    return false;
  for (double d = 1.0; d <= 128.0; d *= 2.0) {
    const double e = d * 240.0 * rate / n;
    if (e >= 68.0 && e <= 210.0 && isIntegerTempo(e, n))
      return true;
  }
  return false;
}

// Halves the caller's range for as long as both halves match sample for sample. A 16 second range
// made of one 4 second phrase shrinks to 8 and then 4 seconds, and stops there if the phrase's own
// halves differ.
DetectionRange shortestRepetition(const DecodedAudio& audio, DetectionRange& range) {
  const unsigned channels = audio.channelCount();
  const auto samples = audio.samples();
  const double least = audio.sampleRate() * 30.0 / 17.0;
  while ((range.endFrame - range.startFrame) % 2 == 0 && range.endFrame > range.startFrame) {
    const std::uint64_t half = (range.endFrame - range.startFrame) / 2;
    // The remaining half must stay longer than about 1.76 seconds.
    if (static_cast<double>(half) <= least)
      break;
    const float* a = samples.data() + range.startFrame * channels;
    const float* b = a + half * channels;
    bool same = true;
    for (std::uint64_t i = 0; i < half * channels && same; ++i)
      same = a[i] == b[i];
    if (!same)
      break;
    range.endFrame = range.startFrame + half;
    if (half % 2 == 1)
      break;
  }
  return range;
}

bool applyFluxOverride(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel, TempoDetection& d,
                       TempoFeatureCache& cache) {
  if (!d.hasBpm || !isSingleWholeWindow(d) || !isWholeRequest(audio, range))
    return true;
  const std::uint32_t rate = audio.sampleRate();
  const DetectionRange w = d.windows.front();
  const std::uint64_t n = lengthOf(w);
  DetectionRange repeated = w;
  shortestRepetition(audio, repeated);
  // A window that repeats exactly is left alone, as is one under 9 seconds.
  if (!(static_cast<double>(n) >= 9.0 * rate) || repeated.endFrame != w.endFrame)
    return true;
  const double seconds = static_cast<double>(n) / rate;
  if (fitsWholeBars(d.bpm, seconds))
    return true;
  const TempoEstimate l = pickPeriodicityTempo(cache.periodicity(TempoFeatureKind::bandFluxOnset, w), 0.0, 0.14);
  // Checked before the estimate is read, so a result from a cancelled analysis cannot steer the
  // decision.
  if (platform::isCancelled(cancel))
    return false;
  if (!l.hasTempo() || octaveDistance(l.bpm, d.bpm) <= 0.065)
    return true;
  // Octave folding into 68 to 210, so 60 and 240 both become 120. The folded value serves the bar
  // test alone; the detection later receives the unfolded tempo.
  double t = l.bpm;
  while (t < 68.0)
    t *= 2.0;
  while (t > 210.0)
    t /= 2.0;
  if (barCountForTempo(t, n, rate) == 0.0)
    return true;
  // A second feature has to agree within a tighter limit before the existing tempo is overruled.
  const TempoEstimate v = pickPeriodicityTempo(cache.periodicity(TempoFeatureKind::wideCircularOnset, w), l.bpm, 0.14);
  if (platform::isCancelled(cancel))
    return false;
  if (!v.hasTempo() || octaveDistance(v.bpm, l.bpm) > 0.02)
    return true;
  d.setTempo(l.bpm);
  d.ambiguous = true;
  // The pair is taken to be as strong as its weaker member.
  d.strength = std::min(v.strength, l.strength);
  return true;
}

bool checkLoopCandidates(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                         TempoDetection& d, TempoFeatureCache& cache) {
  DetectionRange resolved = range;
  const DetectionWindows windows = musicDetectionWindows(audio, resolved);
  if (!windows.coversWholeRange)
    return true;
  const std::uint32_t rate = audio.sampleRate();
  const DetectionRange window = windows.windows.front();
  const std::uint64_t e = window.startFrame, h = window.endFrame;
  const std::uint64_t nine = secondsToFrames(rate, 9.0);
  std::vector<DetectionRange> candidates;
  // The full window needs no integer tempo to be a candidate, unlike the trimmed ones below.
  if (h - e < nine)
    candidates.push_back(window);
  const unsigned channels = audio.channelCount();
  const auto samples = audio.samples();
  std::uint64_t previous = h;
  // The first pass strips a tail that holds its constant level exactly, the second also a very
  // faint one.
  for (const float threshold : {0.0f, 0.0001f}) {
    const ChannelLevels levels = constantLevel(audio, window, cancel);
    std::uint64_t g = e;
    std::uint64_t counted = 0;
    for (std::uint64_t f = h; f > e; --f, ++counted) {
      if (counted % 4096 == 0 && platform::isCancelled(cancel))
        return false;
      bool loud = false;
      for (unsigned c = 0; c < channels && !loud; ++c)
        loud = std::abs(static_cast<double>(samples[(f - 1) * channels + c]) - levels[c]) > threshold;
      if (loud) {
        g = f;
        break;
      }
    }
    if (platform::isCancelled(cancel))
      return false;
    // The tail must last at least 10 ms and the rest from 1 to under 9 seconds. Comparing with the
    // previous end keeps both thresholds from adding the same candidate.
    const bool lengthsHold = g != previous && h - g >= rate / 100 && g - e >= rate && g - e < nine;
    if (lengthsHold) {
      if (hasIntegerBarTempo(static_cast<double>(g - e), rate))
        candidates.push_back({e, g});
      previous = g;
    }
  }
  // A detected tempo that already fills whole bars of a trimmed version is kept as it is.
  if (d.hasBpm)
    for (const DetectionRange& c : candidates)
      if ((c.startFrame != window.startFrame || c.endFrame != window.endFrame) &&
          fitsWholeBars(d.bpm, static_cast<double>(lengthOf(c)) / rate))
        return true;
  // The first decision ends the loop below, so order matters: a full window whose length implies
  // no integer tempo goes behind the trimmed candidates that do.
  if (candidates.size() >= 2 && candidates.front().endFrame == window.endFrame &&
      !hasIntegerBarTempo(static_cast<double>(lengthOf(window)), rate))
    std::rotate(candidates.begin(), candidates.begin() + 1, candidates.end());
  for (const DetectionRange& c : candidates) {
    const LoopDecision decision = checkLoopCandidate(audio, windows, c, cancel, d, cache);
    if (decision == LoopDecision::cancelled)
      return false;
    if (decision != LoopDecision::undecided)
      return true;
  }
  return true;
}

// Derives a tempo from the loop length, asks the onset features to support it, then weighs it
// against the current detection. The detection is overwritten only at the very end; before that,
// the one possible change is marking it ambiguous.
LoopDecision checkLoopCandidate(const DecodedAudio& audio, const DetectionWindows& windows, DetectionRange loop,
                                platform::CancelFlag cancel, TempoDetection& d, TempoFeatureCache& cache) {
  const std::uint32_t rate = audio.sampleRate();
  const double f = envelopeRate(rate);
  const std::uint64_t frames = lengthOf(loop);
  const double s = static_cast<double>(frames) / rate;
  if (d.hasBpm && fitsWholeBars(d.bpm, s))
    return LoopDecision::confirmed;
  // Both stay bound while more cache lookups run below, so a cache that hands out references must
  // not move or drop existing entries.
  const std::vector<double>& e0 = cache.envelope(TempoFeatureKind::plainOnset, loop).envelope;
  const Periodicity& p0 = cache.periodicity(TempoFeatureKind::plainOnset, loop);
  if (platform::isCancelled(cancel))
    return LoopDecision::cancelled;

  double loopTempo = 0.0, loopStrength = 0.0, bestWeight = 0.0;
  // A 4 second loop tries 60, 120 and 240 BPM for one, two and four bars; eight bars would need
  // 480 and are skipped.
  for (double u = 1.0; u <= 128.0; u *= 2.0) {
    const double v = u * 240.0 / s;
    if (v < 30.0 || v > 400.0)
      continue;
    TempoEstimate b = pickPeriodicityTempo(p0, v, d.hasBpm ? 0.07 : 0.14);
    // The circular envelopes are consulted only when the plain onsets support no tempo.
    if (!b.hasTempo())
      b = confirmLoopTempo(cache.envelope(TempoFeatureKind::circularOnset, loop).envelope, f, cancel, v);
    if (!b.hasTempo())
      b = confirmLoopTempo(cache.envelope(TempoFeatureKind::wideCircularOnset, loop).envelope, f, cancel, v);
    if (platform::isCancelled(cancel))
      return LoopDecision::cancelled;
    if (!b.hasTempo())
      continue;
    // The length sets the exact tempo and the estimate picks just the octave: with v at 120 and an
    // estimate of 61, x becomes 60.
    const double x = v * std::pow(2.0, std::round(std::log2(b.bpm / v)));
    const double octaves = std::log2(x / 120.0);
    // Favours tempos near 120 BPM; one octave away, at 60 or 240, the strength counts about 0.54
    // times.
    const double weight = std::exp(-0.5 * octaves * octaves / 0.81) * b.strength;
    if (weight > bestWeight) {
      bestWeight = weight;
      loopTempo = x;
      loopStrength = b.strength;
    }
  }
  if (loopTempo == 0.0)
    return LoopDecision::undecided;
  const double x = loopTempo;

  bool disagrees = false;
  if (d.hasBpm && octaveDistance(x, d.bpm) > 0.065) {
    disagrees = true;
    // The detected tempo may fill whole beats without filling four-beat bars, such as 6 beats in 3
    // seconds at 120 BPM. If the band flux supports it too, it is kept.
    const double beats = s * d.bpm / 60.0;
    if (std::round(beats) >= 4.0 && std::abs(beats - std::round(beats)) <= 0.04) {
      const TempoEstimate band =
          pickPeriodicityTempo(cache.periodicity(TempoFeatureKind::bandFluxOnset, loop), 0.0, 0.14);
      if (platform::isCancelled(cancel))
        return LoopDecision::cancelled;
      if (band.bpm > 0.0 && octaveDistance(band.bpm, d.bpm) <= 0.065) {
        d.ambiguous = true;
        return LoopDecision::confirmed;
      }
    }
  }
  const bool integer =
      isIntegerTempo(x, static_cast<double>(frames)) || hasIntegerBarTempo(static_cast<double>(frames), rate);
  // A tempo that agrees with the loop is replaced only when the length points to an integer tempo.
  if (d.hasBpm && !disagrees && !integer)
    return LoopDecision::undecided;

  // Compares the last 50 ms with the whole loop. Sound still running there, at 2 % of the overall
  // level or more, marks a hard cut at the loop end; loops under two such stretches count as cut.
  const std::uint64_t fade = std::max<std::uint64_t>(1, rate / 20);
  bool cut = frames < 2 * fade;
  if (!cut) {
    const ChannelLevels levels = constantLevel(audio, loop, cancel);
    const unsigned channels = audio.channelCount();
    const auto samples = audio.samples();
    double tail = 0.0, all = 0.0;
    for (std::uint64_t i = loop.startFrame; i < loop.endFrame; ++i) {
      if ((i - loop.startFrame) % 4096 == 0 && platform::isCancelled(cancel))
        return LoopDecision::cancelled;
      for (unsigned c = 0; c < channels; ++c) {
        const double v = samples[i * channels + c] - levels[c];
        all += v * v;
        if (i >= loop.endFrame - fade)
          tail += v * v;
      }
    }
    const double tailRms = std::sqrt(tail / static_cast<double>(fade * channels));
    const double wholeRms = std::sqrt(all / static_cast<double>(frames * channels));
    cut = tailRms >= 0.02 * wholeRms;
  }
  // Audio that dies away before the end is weaker evidence, so an integer tempo is required. A
  // detection of strength 0.2 or more also survives if its grid fits much better: alignments of
  // 0.9 against 0.3 keep it, 0.9 against 0.55 do not.
  if (!cut) {
    if (!integer)
      return LoopDecision::undecided;
    if (d.hasBpm && d.strength >= 0.2 && gridAlignment(e0, f, d.bpm) - 0.4 > gridAlignment(e0, f, x))
      return LoopDecision::undecided;
  }
  d.status = TempoDetectionStatus::suggestion;
  // Reports the windows of the request, not the trimmed loop.
  d.windows = windows.windows;
  d.rangeFrames = windows.rangeFrames;
  d.analysedFrames = windows.analysedFrames;
  d.coversWholeRange = windows.coversWholeRange;
  d.setTempo(x);
  d.strength = loopStrength;
  d.agreement = 1.0;
  d.ambiguous = true;
  return LoopDecision::replaced;
}

// Treats the envelope as a ring, as a loop plays, and asks whether its peaks sit on half beats of
// v. An empty estimate means no support, including when cancelled.
TempoEstimate confirmLoopTempo(std::span<const double> x, double f, platform::CancelFlag cancel, double v) {
  const std::size_t n = x.size();
  if (static_cast<double>(n) < 1.2 * f || platform::isCancelled(cancel) || n < 3)
    return {};
  double sum = 0.0, top = 0.0;
  for (double value : x) {
    sum += value;
    top = std::max(top, value);
  }
  // With a mean of 0.1 and a top of 1.0 the threshold is 0.3; the mean takes over in dense
  // envelopes.
  const double threshold = std::max(1.5 * sum / static_cast<double>(n), 0.3 * top);
  const auto refractory = static_cast<std::size_t>(f * 0.075);
  std::vector<std::size_t> peaks;
  std::size_t nextAllowed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i < nextAllowed)
      continue;
    const double before = x[(i + n - 1) % n];
    const double after = x[(i + 1) % n];
    if (x[i] > threshold && x[i] >= before && x[i] > after) {
      peaks.push_back(i);
      nextAllowed = i + refractory;
    }
  }
  // The first and last peaks can be one attack split by the loop seam, so the last is dropped when
  // they are under 75 ms apart around the ring.
  if (peaks.size() >= 2 && n + peaks.front() - peaks.back() < refractory)
    peaks.pop_back();
  const auto nn = static_cast<double>(n);
  bool accepted = peaks.size() >= 4;
  // Two peaks are accepted only for a single bar with the peaks half a loop apart; three are never
  // enough.
  if (peaks.size() == 2)
    accepted = std::abs(nn * v / (f * 60.0) - 4.0) <= 0.05 &&
               std::abs(static_cast<double>(peaks[1] - peaks[0]) / nn - 0.5) <= 0.015;
  if (!accepted)
    return {};
  // At 200 values per second and 120 BPM a half beat is 50 values, so four or more peaks must lie
  // within 3 values of the grid.
  const double halfBeat = f * 30.0 / v;
  const double tolerance = peaks.size() >= 4 ? 0.06 : 0.15;
  double total = 0.0;
  for (std::size_t p : peaks)
    total += x[p];
  double best = 0.0;
  for (std::size_t anchor : peaks) {
    double onGrid = 0.0;
    for (std::size_t p : peaks) {
      const double halves = std::abs(static_cast<double>(p) - static_cast<double>(anchor)) / halfBeat;
      if (std::abs(halves - std::round(halves)) < tolerance)
        onGrid += x[p];
    }
    best = std::max(best, onGrid);
  }
  // Up to 15 % of the peak height may miss the best grid.
  if (best < 0.85 * total)
    return {};
  // Three copies in a row let the periodicity analysis see repeats across the seam.
  std::vector<double> tiled;
  tiled.reserve(3 * n);
  for (int k = 0; k < 3; ++k)
    tiled.insert(tiled.end(), x.begin(), x.end());
  const TempoEstimate pick = pickPeriodicityTempo(analysePeriodicity(tiled, f, cancel), v, 0.14);
  return pick.strength >= 0.35 ? pick : TempoEstimate{};
}

double gridAlignment(std::span<const double> envelope, double f, double b) {
  const auto peaks = pickOnsets(envelope, f);
  // The tempo test also keeps the doubling loop below from running forever on 0.
  if (peaks.size() < 2 || !(b > 0.0))
    return 0.0;
  double total = 0.0;
  for (const OnsetPeak& p : peaks)
    total += p.strength;
  // Folding into 80 to 160 makes 60 and 120 BPM score alike.
  while (b >= 160.0)
    b /= 2.0;
  while (b < 80.0)
    b *= 2.0;
  double best = 0.0;
  // Tries four and three steps per beat. At 200 values per second and 120 BPM, four steps are 25
  // values apart with 3 allowed each side, so random onsets would hit 0.24 of the time; a hit
  // share of 0.9 then scores (0.9 - 0.24) / 0.76 = 0.87.
  for (double subdivision : {4.0, 3.0}) {
    const double q = f * 60.0 / b / subdivision;
    const double d = 0.015 * f;
    const double chance = 2.0 * d / q;
    for (double m = 0.0; m < q; m += 0.25) {
      double hit = 0.0;
      for (const OnsetPeak& p : peaks) {
        // Adding q keeps the fmod argument positive, since the phase m stays below q.
        const double t = std::fmod(p.position - m + q, q);
        if (std::min(t, q - t) <= d)
          hit += p.strength;
      }
      best = std::max(best, (hit / total - chance) / (1.0 - chance));
    }
  }
  return std::max(0.0, best);
}

} // namespace sorvane::engine::tempo_detail
