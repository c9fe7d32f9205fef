/*
 * Derives one tempo for a range from its onset envelopes. A pass estimates a tempo per window, has
 * overlapping segments of the longer windows confirm it and averages the window estimates; a pass
 * that gives up returns the coverage it reached without a tempo. Passes add envelopes to the
 * shared cache as they reach new windows and later passes read them back, so they must all walk
 * the same range. The smoothed passes are then weighed against each other and against the
 * unsmoothed one.
 */
#include "analysis/tempo/TempoPass.h"

#include "analysis/tempo/BandEnergyEnvelope.h"
#include "analysis/tempo/LevelEstimates.h"
#include "analysis/tempo/Periodicity.h"
#include "analysis/tempo/SpectralFluxEnvelope.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace sorvane::engine::tempo_detail {

namespace {

TempoDetection cancelledResult(TempoDetection result) {
  result.markCancelled();
  return result;
}

// The fields of a pass that walked more windows.
void takeCoverage(TempoDetection& into, const TempoDetection& from) {
  if (into.analysedFrames < from.analysedFrames) {
    into.windows = from.windows;
    into.rangeFrames = from.rangeFrames;
    into.analysedFrames = from.analysedFrames;
    into.coversWholeRange = from.coversWholeRange;
  }
}

} // namespace

TempoDetection tempoPass(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel, int mode,
                         EnvelopeCache& cache, bool& tempoChange, CoverageMaps* coverage, bool retry) {
  TempoDetection result;
  const DetectionWindows detection = musicDetectionWindows(audio, range);
  result.rangeFrames = detection.rangeFrames;
  if (platform::isCancelled(cancel))
    return cancelledResult(result);

  const double f = envelopeRate(audio.sampleRate());
  // These lengths count envelope frames, since they are compared with envelope sizes and not with
  // audio lengths.
  const std::uint64_t nine = secondsToFrames(f, 9.0);
  const std::uint64_t twoAndAHalf = secondsToFrames(f, 2.5);
  const std::uint64_t segment = secondsToFrames(f, 8.0);
  const std::uint64_t twelve = secondsToFrames(f, 12.0);

  const DetectionRange span{detection.windows.front().startFrame, detection.windows.back().endFrame};
  const DetectionRange trimmed = trimQuietTail(audio, span, cancel, 1.0);
  if (platform::isCancelled(cancel))
    return cancelledResult(result);
  DetectionWindows pass = detection;
  if (trimmed.startFrame != span.startFrame || trimmed.endFrame != span.endFrame) {
    DetectionRange t = trimmed;
    pass = musicDetectionWindows(audio, t);
  }

  std::vector<TempoEstimate> all;
  std::vector<TempoEstimate> perWindow;
  for (std::size_t v = 0; v < pass.windows.size(); ++v) {
    const DetectionRange window = pass.windows[v];
    DetectionRange recorded = window;
    // The last window is recorded up to the end before trimming, so a quiet tail counts as
    // analysed.
    if (v + 1 == pass.windows.size())
      recorded.endFrame = detection.windows.back().endFrame;
    // Entries match windows by position alone: entry v must be the envelope of window v.
    if (cache.size() == v)
      cache.push_back({window, fluxEnvelope(audio, window, cancel, false)});
    const std::vector<double>& cached = cache[v].envelope;
    const std::vector<double> working =
        mode == 7 || mode == 15 ? triangularSmooth(cached, mode) : std::vector<double>(cached);
    const std::uint64_t w = working.size();
    if (coverage != nullptr)
      coverage->emplace_back(w, false);
    if (platform::isCancelled(cancel))
      return cancelledResult(result);
    result.windows.push_back(recorded);
    result.analysedFrames += recorded.endFrame - recorded.startFrame;
    // Set on reaching the last window, before its checks, so a pass that fails there can still
    // report the whole range, which the rescue gate asks for.
    result.coversWholeRange = pass.coversWholeRange && result.windows.size() == pass.windows.size();

    // A smoothed envelope may pass with a weaker estimate, but just in windows long enough for the
    // segments below to confirm it.
    const double threshold = mode != 0 && w >= nine ? 0.07 : 0.14;
    const TempoEstimate e = pickPeriodicityTempo(analysePeriodicity(working, f, cancel), 0.0, threshold);
    if (platform::isCancelled(cancel))
      return cancelledResult(result);
    if (!e.hasTempo())
      return result;

    if (w < twoAndAHalf) {
      const auto band = bandEnergyEnvelope(audio, window, cancel, 0.08, nullptr);
      const Periodicity bandPeriodicity = analysePeriodicity(band, f, cancel);
      if (platform::isCancelled(cancel))
        return cancelledResult(result);
      if (bandPeriodicity.empty())
        return result;
    }
    all.push_back(e);
    perWindow.push_back(e);
    if (w < nine) {
      if (coverage != nullptr)
        coverage->back().assign(w, true);
      continue;
    }

    const std::uint64_t half = segment / 2;
    const std::uint64_t excess = w - segment;
    // Segments start every 4 seconds, and the last is pulled back to end with the window. A window
    // of 21 seconds has an excess of 13, which gives 5 segments starting at 0, 4, 8, 12 and 13.
    const std::uint64_t count = (excess + half - 1) / half + 1;
    std::uint64_t covered = 0, previousEnd = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t start = std::min(i * half, excess);
      const std::span<const double> part(working.data() + start, segment);
      const Periodicity p = analysePeriodicity(part, f, cancel);
      if (platform::isCancelled(cancel))
        return cancelledResult(result);
      if (p.empty())
        return result;
      TempoEstimate a = pickPeriodicityTempo(p, e.bpm, 0.14);
      const TempoEstimate u = pickPeriodicityTempo(p, 0.0, 0.14);
      const double r = u.bpm / e.bpm;
      const double far = std::min({octaveDistance(u.bpm, e.bpm), std::abs(r / 4.0 - 1.0), std::abs(4.0 * r - 1.0)});
      // Ratios near 3/4, 4/3, 2/3 and 3/2 are no tempo change when both strengths are high enough:
      // with e at 120 and u at 160, r is 1.333 and 0.75 * r - 1 is 0.
      const double triple = std::min(
          {std::abs(0.75 * r - 1.0), std::abs(r / 0.75 - 1.0), std::abs(1.5 * r - 1.0), std::abs(r / 1.5 - 1.0)});
      const bool related = triple < 0.025 && e.strength >= 0.6 && a.strength >= 0.5;
      if (!related && u.hasTempo() && far > 0.065 &&
          (u.steady || (u.strength >= 0.5 && u.strength > 1.5 * a.strength))) {
        tempoChange = true;
        return result;
      }
      if (!a.hasTempo()) {
        const bool edge = i == 0 || i + 1 == count;
        // An unsmoothed pass gives up at a weak segment, except at the first or last one of a
        // window of 16 seconds or more when retry is set.
        if (!(mode != 0 || (retry && edge && w >= 2 * segment)))
          return result;
        const TempoEstimate second = pickPeriodicityTempo(p, e.bpm, 0.07);
        if (!second.hasTempo()) {
          if (mode != 0)
            continue;
          return result;
        }
        const std::uint64_t l = std::min(twelve, w);
        const std::uint64_t back = (l - segment) / 2;
        // Centres up to 12 seconds on the segment, clamped to the window. In a window of 20
        // seconds, a segment starting at 4 is judged on seconds 2 to 14, and one starting at 0 on
        // 0 to 12.
        const std::uint64_t longStart = std::min(w - l, start > back ? start - back : 0);
        const std::span<const double> longer(working.data() + longStart, l);
        a = pickPeriodicityTempo(analysePeriodicity(longer, f, cancel), e.bpm, 0.14);
        if (platform::isCancelled(cancel))
          return cancelledResult(result);
        if (!a.hasTempo()) {
          if (mode != 0)
            continue;
          return result;
        }
      }
      all.push_back(a);
      // Overlap counts once: segments at 0 and 4 seconds add 8 and then 4. Skipped segments add
      // nothing, which is how a smoothed pass can miss the half required below.
      covered += (start + segment) - std::max(start, previousEnd);
      previousEnd = start + segment;
      if (coverage != nullptr)
        std::fill(coverage->back().begin() + static_cast<std::ptrdiff_t>(start),
                  coverage->back().begin() + static_cast<std::ptrdiff_t>(start + segment), true);
    }
    if (covered < w / 2)
      return result;
  }

  if (all.empty())
    return result;
  const double ref = all.front().bpm;
  result.strength = 1.0;
  double largest = 0.0;
  for (const TempoEstimate& e : all) {
    result.strength = std::min(result.strength, e.strength);
    result.ambiguous = result.ambiguous || e.ambiguous || std::abs(e.bpm / ref - 1.0) > 0.08;
    largest = std::max(largest, octaveDistance(e.bpm, ref));
  }
  result.agreement = std::max(0.0, 1.0 - largest);
  if (largest > 0.065)
    return result;
  if (platform::isCancelled(cancel))
    return cancelledResult(result);
  double sum = 0.0;
  for (const TempoEstimate& e : perWindow) {
    // Brings estimates near half or double the reference next to it before averaging: with ref at
    // 120, 61 becomes 122 and 238 becomes 119.
    double b = e.bpm;
    if (b < 0.75 * ref)
      b *= 2.0;
    if (b > 1.5 * ref)
      b /= 2.0;
    sum += b;
  }
  result.setTempo(sum / static_cast<double>(perWindow.size()));
  result.status = TempoDetectionStatus::suggestion;
  return result;
}

TempoDetection firstTempoPass(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                              EnvelopeCache& cache) {
  bool tempoChange = false;
  TempoDetection a = tempoPass(audio, range, cancel, 0, cache, tempoChange, nullptr, false);
  if (a.cancelled() || tempoChange)
    return a;
  const std::uint64_t nine = secondsToFrames(audio.sampleRate(), 9.0);
  if (a.hasBpm && a.rangeFrames >= nine)
    return a;
  CoverageMaps mb;
  TempoDetection b = tempoPass(audio, range, cancel, 7, cache, tempoChange, &mb, false);
  if (b.cancelled())
    return b;
  takeCoverage(a, b);
  if (tempoChange || !b.hasBpm)
    return a;
  CoverageMaps mc;
  TempoDetection c = tempoPass(audio, range, cancel, 15, cache, tempoChange, &mc, false);
  if (c.cancelled())
    return c;
  takeCoverage(a, c);
  if (tempoChange || !c.hasBpm || octaveDistance(b.bpm, c.bpm) > 0.065)
    return a;
  for (std::size_t k = 0; k < mb.size(); ++k) {
    const std::vector<bool>& first = mb[k];
    const std::vector<bool>* second = k < mc.size() ? &mc[k] : nullptr;
    const std::size_t n = first.size();
    std::size_t either = 0, both = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const bool inSecond = second != nullptr && i < second->size() && (*second)[i];
      either += first[i] || inSecond ? 1 : 0;
      both += first[i] && inSecond ? 1 : 0;
    }
    // In each window, three quarters must be confirmed by at least one smoothed pass and half by
    // both: with n at 100, either needs 75 and both needs 50.
    if (4 * either < 3 * n || 2 * both < n)
      return a;
  }
  // The unsmoothed tempo gives way only when it disagrees and is clearly weaker: a strength of 0.5
  // counts as 0.625 and still beats a smoothed 0.6.
  if (a.hasBpm && (octaveDistance(a.bpm, b.bpm) <= 0.065 || 1.25 * a.strength > std::min(c.strength, b.strength)))
    return a;
  // The tempo nearer to 120 on a log scale wins: for 75 and 150 the distances are 0.68 and 0.32,
  // so 150 is returned.
  if (std::abs(std::log2(c.bpm / 120.0)) < std::abs(std::log2(b.bpm / 120.0)))
    std::swap(b, c);
  b.ambiguous = b.ambiguous || c.ambiguous || a.hasBpm || std::abs(b.bpm / c.bpm - 1.0) > 0.08;
  return b;
}

} // namespace sorvane::engine::tempo_detail
