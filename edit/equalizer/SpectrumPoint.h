#pragma once

namespace sorvane::engine {

// One point of a spectrum or of a target curve: frequency in hertz and a
// level (or gain) in decibels.
struct SpectrumPoint {
  double frequency = 0.0;
  double level = 0.0;
};

} // namespace sorvane::engine
