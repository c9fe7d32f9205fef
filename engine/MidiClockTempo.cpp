/*
 * Turns tick times into a tempo by fitting a line through the latest run of intervals and
 * publishing the result only when it is plausible. A repeated, backward or invalid time or too
 * long a gap discards the run. A reset only clears the published values and raises a flag that the
 * next tick consumes, which leaves the interval ring to the ticking thread.
 */
#include "engine/MidiClockTempo.h"

#include <cmath>

namespace sorvane::engine {

void MidiClockTempo::forget() noexcept {
  count_ = 0;
  write_ = 0;
  lastTick_ = -1.0;
  tempo_.store(0.0, std::memory_order_release);
  lastClock_.store(-1.0, std::memory_order_release);
  accepted_.store(-1.0, std::memory_order_release);
}

void MidiClockTempo::reset() noexcept {
  resetRequested_.store(true, std::memory_order_release);
  tempo_.store(0.0, std::memory_order_release);
  lastClock_.store(-1.0, std::memory_order_release);
  accepted_.store(-1.0, std::memory_order_release);
}

void MidiClockTempo::tick(double t) noexcept {
  if (resetRequested_.exchange(false, std::memory_order_acq_rel))
    forget();
  if (!std::isfinite(t) || t < 0.0) {
    forget();
    return;
  }
  if (lastTick_ >= 0.0 && lastTick_ > t)
    forget();
  if (lastTick_ >= 0.0) {
    const double dt = t - lastTick_;
    const double known = tempo_.load(std::memory_order_relaxed);
    // Ten tick intervals of the known tempo: one dropped tick passes, a
    // real pause starts over.
    const double limit = known > 0.0 ? 600.0 / (known * 24.0) : 0.5;
    // At a known 120 BPM the limit is about 0.208 s; the late tick then becomes the first of a new
    // run.
    if (dt <= 0.0 || dt > limit) {
      forget();
    } else {
      intervals_[write_] = dt;
      write_ = (write_ + 1) % ringSize;
      if (count_ < ringSize)
        ++count_;
      if (count_ >= minimumIntervals) {
        const std::uint64_t n = count_;
        // In a full ring the oldest interval sits at the write index.
        const std::uint64_t first = n == ringSize ? write_ : 0;
        double sum = 0.0, weighted = 0.0;
        const double half = static_cast<double>(n) / 2.0;
        for (std::uint64_t i = 1; i <= n; ++i) {
          sum += intervals_[(first + i - 1) % ringSize];
          // The running sums are tick times and half is the mean tick number, so equal intervals h
          // add up to h * n(n+1)(n+2)/12, whose factor is divided out below.
          weighted += (static_cast<double>(i) - half) * sum;
        }
        const double nd = static_cast<double>(n);
        const double h = weighted / ((nd + 1.0) * nd * (nd + 2.0) / 12.0);
        const double bpm = 60.0 / (h * 24.0);
        std::uint64_t outliers = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
          const double v = intervals_[i];
          if (v < 0.25 * h || v > 1.75 * h)
            ++outliers;
        }
        // With 24 intervals up to six outliers pass; a rejected fit leaves the last tempo
        // standing.
        if (outliers <= n / 4 && bpm >= 20.0 && bpm <= 300.0) {
          tempo_.store(bpm, std::memory_order_release);
          accepted_.store(t, std::memory_order_release);
        }
      }
    }
  }
  lastTick_ = t;
  lastClock_.store(t, std::memory_order_release);
}

} // namespace sorvane::engine
