#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace sorvane::orlith::stream_detail {

// The window around an event in source frames: zero halfway to each
// neighbour, with short raised-cosine edges.
struct SpliceEnvelope {
  double lo, hi, fin, fout;

  SpliceEnvelope(double e, double prev, double next, double fs)
      : lo((e + prev) / 2.0), hi((e + next) / 2.0), fin(std::min(0.002 * fs, (e - prev) / 4.0)),
        fout(std::min(0.002 * fs, (next - e) / 4.0)) {}

  double operator()(double x) const {
    if (!(x > lo && x < hi))
      return 0.0;
    if (x - lo < fin)
      return 0.5 - 0.5 * std::cos(std::numbers::pi * (x - lo) / fin);
    if (hi - x < fout)
      return 0.5 - 0.5 * std::cos(std::numbers::pi * (hi - x) / fout);
    return 1.0;
  }

  // The integer positions from `first` to `last` where the envelope is
  // exactly 1 form one run, [from, to] (empty when from > to): each of its
  // tests changes only once along x, so bisection finds the run's ends.
  void flatRun(std::int64_t first, std::int64_t last, std::int64_t& from, std::int64_t& to) const {
    auto risen = [&](std::int64_t i) {
      const double x = static_cast<double>(i);
      return x > lo && !(x - lo < fin);
    };
    auto fallen = [&](std::int64_t i) {
      const double x = static_cast<double>(i);
      return !(x < hi && !(hi - x < fout));
    };
    from = firstWhere(first, last + 1, risen);
    to = firstWhere(first, last + 1, fallen) - 1;
  }

private:
  // The smallest i in [a, b) where `test` holds (b when none); `test` holds
  // from some point on.
  template <class Test> static std::int64_t firstWhere(std::int64_t a, std::int64_t b, Test test) {
    while (a < b) {
      const std::int64_t middle = a + (b - a) / 2;
      if (test(middle))
        b = middle;
      else
        a = middle + 1;
    }
    return a;
  }
};

} // namespace sorvane::orlith::stream_detail
