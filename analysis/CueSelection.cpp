/*
 * Turns analysed cues into a limited, ordered list of boundary frames. Cues under a sensitivity
 * threshold are dropped, and the rest are thinned twice, first by peak distance and then by
 * distance between the positions chosen in the options. A bounded heap keeps the strongest of what
 * remains, which is sorted back into position order. A cancel request seen on the way discards
 * partial work and returns an empty result marked as cancelled.
 */
#include "analysis/CueSelection.h"

#include "platform/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sorvane::engine {
namespace {

CueSelection cancelledSelection() {
  CueSelection result;
  result.cancelled = true;
  return result;
}

// Higher sensitivity lowers the bar: 0 gives 0.85, 0.25 gives 0.760625, 0.5 gives 0.67125 and 1
// gives 0.2.
double thresholdFor(double sensitivity) {
  // std::lerp is exact at both ends of each piece.
  if (sensitivity <= 0.5)
    return std::lerp(0.85, 0.67125, 2.0 * sensitivity);
  return std::lerp(0.67125, 0.2, 2.0 * (sensitivity - 0.5));
}

} // namespace

CueSelection selectCues(const CueAnalysis& analysis, std::uint32_t sampleRate, const CueSelectionOptions& options,
                        const std::atomic<bool>* cancel) {
  // NaN needs the isfinite test, as it would pass both range comparisons.
  if (!std::isfinite(options.sensitivity) || options.sensitivity < 0.0 || options.sensitivity > 1.0 ||
      sampleRate == 0 || options.minimumGapMs == 0 || options.minimumGapMs > 1000 || options.maximumBoundaries == 0 ||
      options.maximumBoundaries > 16384)
    throw std::invalid_argument(
        "Cue selection requires sensitivity 0..1, a positive rate, a 1..1000 ms gap and 1..16384 boundaries");
  if (analysis.cancelled || platform::isCancelled(cancel))
    return cancelledSelection();

  const auto value = [&](const DetectedCue& c) { return options.judgeLocally ? c.strength : c.score; };
  const auto position = [&](const DetectedCue& c) { return options.startAtAttack ? c.attackFrame : c.peakFrame; };
  // q takes over from `held` when it is greater, or equal with an earlier peak.
  const auto takesOver = [&](const DetectedCue& q, const DetectedCue& held) {
    return value(q) > value(held) || (value(q) == value(held) && q.peakFrame < held.peakFrame);
  };
  // Rounds up to whole frames: 25 ms at 44100 Hz is 1102.5 frames and becomes 1103. The result is
  // at least 1.
  const std::uint64_t gap = (std::uint64_t{sampleRate} * options.minimumGapMs + 999) / 1000;
  const double tau = thresholdFor(options.sensitivity);

  std::vector<DetectedCue> passing;
  passing.reserve(analysis.cues.size());
  for (const auto& cue : analysis.cues) {
    if (platform::isCancelled(cancel))
      return cancelledSelection();
    if (value(cue) >= tau)
      passing.push_back(cue);
  }
  // Ascending peaks keep the unsigned subtraction below from wrapping.
  std::stable_sort(passing.begin(), passing.end(),
                   [](const DetectedCue& a, const DetectedCue& b) { return a.peakFrame < b.peakFrame; });

  // Hits closer than the gap collapse into the stronger, measured from the
  // current best so a stronger hit moves the reference with it.
  std::vector<DetectedCue> spaced;
  spaced.reserve(passing.size());
  for (std::size_t i = 0; i < passing.size(); ++i) {
    if (platform::isCancelled(cancel))
      return cancelledSelection();
    if (i == 0) {
      spaced.push_back(passing[0]);
      continue;
    }
    auto& best = spaced.back();
    // With a gap of 100, peaks at 0, 80 and 150 with values 0.5, 0.9 and 0.6 leave only 80: it
    // replaces 0, and 150 is then just 70 away.
    if (passing[i].peakFrame - best.peakFrame < gap) {
      if (takesOver(passing[i], best))
        best = passing[i];
    } else {
      spaced.push_back(passing[i]);
    }
  }
  // Peaks far enough apart can still have close attacks. Peaks 1000 and 1100 with attacks 990 and
  // 1020 are only 30 apart, hence the second pass over positions.
  std::stable_sort(spaced.begin(), spaced.end(),
                   [&](const DetectedCue& a, const DetectedCue& b) { return position(a) < position(b); });

  // The selection: a heap of at most maximumBoundaries with the weakest on top.
  const auto weakerOnTop = [&](const DetectedCue& a, const DetectedCue& b) { return takesOver(a, b); };
  std::vector<DetectedCue> selected;
  selected.reserve(std::min<std::uint64_t>(analysis.cues.size(), options.maximumBoundaries));
  CueSelection result;
  const auto offer = [&](const DetectedCue& cue) {
    // Cues too near the start of the analysis are not counted as candidates, so they do not make
    // the result truncated.
    if (position(cue) < analysis.startFrame + gap)
      return;
    ++result.candidateCount;
    if (selected.size() < options.maximumBoundaries) {
      selected.push_back(cue);
      std::push_heap(selected.begin(), selected.end(), weakerOnTop);
    } else if (takesOver(cue, selected.front())) {
      // Moves the weakest cue to the back, where it is overwritten. A full heap of 0.9 and 0.5
      // that is offered 0.7 loses the 0.5.
      std::pop_heap(selected.begin(), selected.end(), weakerOnTop);
      selected.back() = cue;
      std::push_heap(selected.begin(), selected.end(), weakerOnTop);
    }
  };
  if (!spaced.empty()) {
    // Held back until a cue at least one gap away arrives, since a nearer one may still replace
    // it; the last is offered after the loop.
    DetectedCue pending = spaced[0];
    for (std::size_t i = 1; i < spaced.size(); ++i) {
      if (platform::isCancelled(cancel))
        return cancelledSelection();
      const auto& q = spaced[i];
      if (position(q) - position(pending) < gap) {
        if (takesOver(q, pending))
          pending = q;
      } else {
        offer(pending);
        pending = q;
      }
    }
    offer(pending);
  }

  // Positions are now at least one gap apart, so there are no ties for an unstable sort to
  // reorder.
  std::sort(selected.begin(), selected.end(),
            [&](const DetectedCue& a, const DetectedCue& b) { return position(a) < position(b); });
  result.truncated = analysis.truncated || result.candidateCount > selected.size();
  if (platform::isCancelled(cancel))
    return cancelledSelection();
  result.boundaries.reserve(selected.size());
  for (const auto& cue : selected)
    result.boundaries.push_back(position(cue));
  // Moved last, because the boundaries are read from it; both lists share the same indices.
  result.cues = std::move(selected);
  return result;
}

} // namespace sorvane::engine
