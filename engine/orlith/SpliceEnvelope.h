#pragma once

#include <algorithm>
#include <cmath>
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
};

} // namespace sorvane::orlith::stream_detail
