/*
 * Looks for a beat grid under an onset envelope by folding its peaks over candidate beat lengths.
 * The envelope becomes a smoothed excess over its local mean, then a list of peaks in time order
 * that the later steps only read. For each beat length the peaks are also sorted by phase, so that
 * a cheap mass check can discard an anchor before its beats are counted. The first grid that
 * passes ends the search. Cancellation gives false as well, so a caller that must tell the two
 * apart has to look at the flag.
 */
#include "analysis/tempo/RegularPulse.h"

#include "decoding/memory/AudioProcessingMemory.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sorvane::engine::tempo_detail {

namespace {

struct GridPeak {
  double position;
  double value;
};

struct Phase {
  double phase;
  double value;
};

} // namespace

bool hasRegularPulse(std::span<const double> x, double rate, double bpm, platform::CancelFlag cancel, bool strict) {
  const std::size_t n = x.size();
  if (n <= 4 || !std::isfinite(rate) || rate <= 0.0 || !std::isfinite(bpm) || bpm <= 0.0 ||
      platform::isCancelled(cancel))
    return false;
  const AudioProcessingMemory::Scoped reservation(static_cast<std::uint64_t>(n) * 48, "Analyzing tempo");

  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    prefix[i + 1] = prefix[i] + x[i];
  std::vector<double> e(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i >= 40 ? i - 40 : 0;
    const std::size_t hi = std::min(n - 1, i + 40);
    // The prefix sums give each window total by one subtraction. Where the window is cut off at an
    // end the divisor stays 81, which lowers the mean of non-negative values there.
    const double mean = (prefix[hi + 1] - prefix[lo]) / 81.0;
    e[i] = std::sqrt(std::max(0.0, x[i] - mean));
  }
  std::vector<double> s(n);
  double top = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (platform::isCancelled(cancel))
      return false;
    const double before = i > 0 ? e[i - 1] : 0.0;
    const double after = i + 1 < n ? e[i + 1] : 0.0;
    s[i] = 0.5 * e[i] + 0.25 * before + 0.25 * after;
    top = std::max(top, s[i]);
  }
  if (top <= 1e-12)
    return false;

  std::vector<GridPeak> peaks;
  double total = 0.0;
  const double margin = 0.3 * rate;
  for (std::size_t l = 1; l + 1 < n; ++l) {
    const auto position = static_cast<double>(l);
    if (!(position > margin && static_cast<double>(n - 1) - position > margin))
      continue;
    // The comparison is strict on the right side only, so a run of equal values gives one peak, at
    // its last value.
    if (s[l] >= 0.3 * top && s[l] >= s[l - 1] && s[l] > s[l + 1]) {
      peaks.push_back({position, s[l]});
      total += s[l];
    }
  }
  const double half = static_cast<double>(n) / 2.0;
  if (peaks.size() < 4 || !(total > 0.0) || peaks.back().position - peaks.front().position < half)
    return false;

  const double required = (strict ? 0.5 : 0.8) * total;
  // Beat length in envelope values: at 200 values per second and 120 bpm it is 200 * 60 / 120 =
  // 100.
  const double beat = rate * 60.0 / bpm;
  std::vector<Phase> phases(peaks.size());
  std::vector<double> phasePrefix(peaks.size() + 1);
  const auto energyBetween = [&](double from, double to) {
    // Sum of the values whose phase lies in [from, to], 0 <= from <= to <= 1.
    const auto lower =
        std::lower_bound(phases.begin(), phases.end(), from, [](const Phase& p, double v) { return p.phase < v; });
    const auto upper =
        std::upper_bound(phases.begin(), phases.end(), to, [](double v, const Phase& p) { return v < p.phase; });
    return phasePrefix[static_cast<std::size_t>(upper - phases.begin())] -
           phasePrefix[static_cast<std::size_t>(lower - phases.begin())];
  };
  for (int t = -4; t <= 4; ++t) {
    const double factor = 1.0 + 0.01 * t;
    for (double multiple : {0.5, 1.0, 2.0, 4.0}) {
      const double p = beat * multiple * factor;
      // At a period of 8 values the 0.1 beat tolerance is already less than one value, and a
      // period above a third of the envelope fits into it fewer than three times.
      if (p < 8.0 || p > static_cast<double>(n) / 3.0)
        continue;
      for (std::size_t i = 0; i < peaks.size(); ++i) {
        double phase = std::fmod(peaks[i].position / p, 1.0);
        if (phase < 0.0)
          phase += 1.0;
        phases[i] = {phase, peaks[i].value};
      }
      std::stable_sort(phases.begin(), phases.end(), [](const Phase& a, const Phase& b) { return a.phase < b.phase; });
      for (std::size_t i = 0; i < phases.size(); ++i)
        phasePrefix[i + 1] = phasePrefix[i] + phases[i].value;
      for (const GridPeak& anchor : peaks) {
        if (platform::isCancelled(cancel))
          return false;
        double q = std::fmod(anchor.position / p, 1.0);
        if (q < 0.0)
          q += 1.0;
        // The tolerance window may cross phase 0 or 1; the part beyond is then looked up at the
        // other end. An anchor at 0.05 covers 0 to 0.15 and also 0.95 to 1.
        const double from = q - 0.1 - 1e-12;
        const double to = q + 0.1 + 1e-12;
        double energy = energyBetween(std::max(0.0, from), std::min(1.0, to));
        if (from < 0.0)
          energy += energyBetween(std::max(0.0, 1.0 + from), 1.0);
        if (to > 1.0)
          energy += energyBetween(0.0, std::min(1.0, to - 1.0));
        // An anchor without enough mass near its phase cannot pass the count below, so it is
        // skipped here; the small slack keeps rounding from dropping a borderline one.
        if (energy + 1e-12 * total < required)
          continue;
        std::size_t hits = 0, distinct = 0;
        double hitEnergy = 0.0;
        bool any = false;
        double previous = 0.0, firstBeat = 0.0, lastBeat = 0.0, firstPosition = 0.0, lastPosition = 0.0;
        for (const GridPeak& peak : peaks) {
          const double j = (peak.position - anchor.position) / p;
          const double index = std::round(j);
          if (std::abs(j - index) > 0.1)
            continue;
          ++hits;
          // Peaks come in time order, so the beat index never falls, and comparing it with the
          // previous one is enough to count two peaks on the same beat once.
          if (!any || index != previous)
            ++distinct;
          if (!any) {
            firstBeat = index;
            firstPosition = peak.position;
          }
          any = true;
          previous = index;
          lastBeat = index;
          lastPosition = peak.position;
          hitEnergy += peak.value;
        }
        if (distinct <= 3 || lastPosition - firstPosition < half)
          continue;
        if (strict) {
          // Hits reaching from beat 0 to beat 7 span 8 beats and need at least 4 distinct ones, so
          // at most half of the spanned grid may be empty.
          if (hitEnergy > required && 2 * hits > peaks.size() &&
              lastBeat - firstBeat + 1.0 <= 2.0 * static_cast<double>(distinct))
            return true;
        } else if (hitEnergy >= required) {
          return true;
        }
      }
    }
  }
  return false;
}

bool onsetPeaksFollowTempo(std::span<const double> envelope, double rate, double bpm, platform::CancelFlag cancel,
                           int mode) {
  return hasRegularPulse(envelope, rate, bpm, cancel, mode == 1);
}

} // namespace sorvane::engine::tempo_detail
