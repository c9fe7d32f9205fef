/*
 * Picks one lag from the two periodicity tables and converts it to a tempo. An autocorrelation
 * pass proposes a lag and may settle the matter at once; otherwise a salience pass proposes its
 * own and the two are reconciled. The winner is refined to a fractional lag, checked against the
 * tempo range, the reference and, for short envelopes, its repeats. Lag 0 means "no candidate"
 * throughout.
 */
#include "analysis/tempo/PeriodicityTempo.h"

#include <algorithm>
#include <cmath>

namespace sorvane::engine::tempo_detail {

namespace {

double prior(double bpm, double spreadSquared) {
  const double octaves = std::log2(bpm / 120.0);
  return std::exp(-(octaves * octaves) / (2.0 * spreadSquared));
}

// Reads both neighbours, so i must be at least 1 and i + 1 inside the table.
bool isPeak(const std::vector<double>& y, std::size_t i) {
  return y[i] >= y[i - 1] && y[i] > y[i + 1];
}

} // namespace

PeriodicityTempo pickPeriodicityTempo(const Periodicity& p, double reference, double minimumHeight) {
  const auto& a = p.autocorrelation;
  const auto& s = p.salience;
  if (a.empty() || s.empty())
    return {};
  const double r = p.frameRate;
  const std::size_t minLag = p.minLag;
  const std::size_t maxLag = p.maxLag;
  const auto bpmOf = [r](double lag) { return 60.0 * r / lag; };
  const bool referenced = reference > 0.0;
  const auto offReference = [&](double bpm) { return referenced && octaveDistance(bpm, reference) > 0.065; };

  double largest = 0.0;
  for (std::size_t o = minLag; o <= maxLag; ++o)
    largest = std::max(largest, a[o]);

  // Autocorrelation pass, fastest tempo first.
  std::size_t best = 0;
  double bestScore = 0.0;
  bool endedEarly = false;
  for (std::size_t o = minLag; o <= maxLag && !endedEarly; ++o) {
    // A weak lag can borrow height from its double: 0.4 at the lag and 0.8 at twice the lag count
    // as 0.48. The lag must still be a peak itself.
    const double height = 2 * o <= maxLag ? std::max(a[o], 0.6 * a[2 * o]) : a[o];
    if (!(height >= minimumHeight && isPeak(a, o)))
      continue;
    const double v = bpmOf(static_cast<double>(o));
    if (referenced && (octaveDistance(v, reference) > 0.065 || height < 0.5 * largest))
      continue;
    // For example, 20 onsets in 2000 frames at lag 100 make one onset per period.
    const double onsetsPerPeriod =
        static_cast<double>(p.onsetCount) * static_cast<double>(o) / static_cast<double>(p.frames);
    if (a[o] >= 0.85 && std::abs(onsetsPerPeriod - 1.0) < 0.2) {
      // A steady pulse: a stronger peak near the double or quadruple lag wins.
      best = o;
      for (std::size_t m : {std::size_t{2}, std::size_t{4}}) {
        const std::size_t half = m / 2;
        const std::size_t last = std::min(maxLag, m * o + half);
        // For lag 30 this searches 59 to 61, then 118 to 122. Each find must beat the best so far,
        // so the quadruple has to exceed the double as well.
        for (std::size_t i = m * o - half; i <= last; ++i) {
          if (offReference(bpmOf(static_cast<double>(i))))
            continue;
          if (a[i] > a[best] && isPeak(a, i))
            best = i;
        }
      }
      endedEarly = true;
      break;
    }
    // A tempo above 180 BPM is accepted outright only if it clearly outdoes half its speed: a
    // height of 0.8 needs less than 0.72 at the double lag.
    if (v > 180.0 && a[o] >= std::max(0.88 * largest, 0.6) && 2 * o <= maxLag && 0.9 * a[o] > a[2 * o]) {
      best = o;
      endedEarly = true;
      break;
    }
    const double score = prior(v, 0.49) * height;
    // The 5 % margin favours the faster tempo, since short lags are visited first.
    if (score > 1.05 * bestScore) {
      best = o;
      bestScore = score;
    }
  }

  std::size_t chosen = best;
  bool onSalience = false;
  if (!endedEarly) {
    double largestSalience = 0.0;
    for (double v : s)
      largestSalience = std::max(largestSalience, v);
    std::size_t t = 0;
    double u = 0.0;
    for (std::size_t l = minLag; l <= maxLag; ++l) {
      if (!(s[l] >= minimumHeight && isPeak(s, l)))
        continue;
      if (referenced && (offReference(bpmOf(static_cast<double>(l))) || s[l] < 0.5 * largestSalience))
        continue;
      const double score = prior(bpmOf(static_cast<double>(l)), 0.81) * s[l];
      if (score > u) {
        t = l;
        u = score;
      }
    }
    if (t == 0) {
      if (best == 0)
        return {};
      chosen = best;
    } else if (best == 0) {
      chosen = t;
      onSalience = true;
    } else {
      const double q = static_cast<double>(t) / static_cast<double>(best);
      // Near 0 when the two lags are equal or an octave apart.
      const double d = std::min({std::abs(q - 1.0), std::abs(2.0 * q - 1.0), std::abs(q / 2.0 - 1.0)});
      if (d < 0.04) {
        // Here q is close to 0.5, so salience wants twice the tempo. It gets it only if the
        // autocorrelation there reaches 85 % of the other peak.
        if (q < 0.75 && a[t] < 0.85 * a[best]) {
          chosen = best;
        } else {
          chosen = t;
          onSalience = true;
        }
      } else {
        // For unrelated lags both are scored on salience with the same prior. Salience must win by
        // 10 % with some autocorrelation behind it, or by 50 % without.
        const double w = prior(bpmOf(static_cast<double>(best)), 0.81) * s[best];
        if (u > 1.1 * w && (a[t] >= 0.25 * a[best] || u > 1.5 * w)) {
          chosen = t;
          onSalience = true;
        } else {
          chosen = best;
        }
      }
    }
  }
  if (chosen == 0)
    return {};

  // The fraction comes from the table in which the lag was chosen.
  const std::vector<double>& y = onSalience ? s : a;
  const std::size_t o = chosen;
  const double c = y[o - 1] - 2.0 * y[o] + y[o + 1];
  const double delta = c < -1e-9 ? std::clamp(0.5 * (y[o - 1] - y[o + 1]) / c, -0.5, 0.5) : 0.0;
  const double lag = static_cast<double>(o) + delta;
  const double tempo = 60.0 * r / lag;
  if (tempo < 30.0 || tempo > 400.0)
    return {};
  // Refinement moves the tempo slightly, so it is held against the reference again.
  if (offReference(tempo))
    return {};

  const auto frames = static_cast<double>(p.frames);
  if (p.frames < static_cast<std::size_t>(std::floor(2.5 * r))) {
    if (std::max(a[o], s[o]) < 0.2)
      return {};
    const double k = referenced ? 4.0 : 3.75;
    // At lag 100 an envelope needs at least 394 frames with a reference and 369 without.
    if (k * lag > frames + 2.0 + 0.04 * lag)
      return {};
    // The period must also recur at two and three times the lag, within about 2 frames.
    for (double m : {2.0, 3.0}) {
      const double from = std::max(0.0, std::floor(m * lag - 2.0));
      const double to = std::min(std::ceil(m * lag + 2.0), static_cast<double>(a.size() - 1));
      if (from > to)
        return {};
      double top = 0.0;
      for (auto i = static_cast<std::size_t>(from); i <= static_cast<std::size_t>(to); ++i)
        top = std::max(top, a[i]);
      if (top < 0.02)
        return {};
    }
  }

  PeriodicityTempo result;
  result.bpm = tempo;
  result.strength = std::max(a[o], s[o]);
  for (std::size_t l = minLag; l <= maxLag && !result.ambiguous; ++l) {
    // For lag 100, lags 92 to 108 belong to the same peak; half and double lags do count as
    // rivals.
    if (std::abs(static_cast<double>(l) / static_cast<double>(o) - 1.0) <= 0.08)
      continue;
    if ((isPeak(a, l) && a[l] >= 0.9 * a[o]) || (isPeak(s, l) && s[l] >= 0.9 * s[o]))
      result.ambiguous = true;
  }
  result.steady =
      a[o] >= 0.85 && std::abs(static_cast<double>(o) * static_cast<double>(p.onsetCount) / frames - 1.0) < 0.2;
  return result;
}

} // namespace sorvane::engine::tempo_detail
