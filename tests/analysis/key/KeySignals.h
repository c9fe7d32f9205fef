#pragma once

#include "decoding/DecodedAudio.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace sorvane::test {

inline double frequencyOfMidi(double midi) {
  return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// Adds a harmonic note: `partials` partials falling as 1/n, a 10 ms attack
// and an exponential decay with time constant `decay` seconds (0 holds).
inline void addNote(std::vector<float>& mono, double rate, double startSeconds, double seconds, double midi,
                    double amplitude, int partials = 6, double decay = 0.0) {
  const double f0 = frequencyOfMidi(midi);
  const auto first = static_cast<std::size_t>(startSeconds * rate);
  const auto count = static_cast<std::size_t>(seconds * rate);
  for (std::size_t i = 0; i < count && first + i < mono.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double envelope = std::min(1.0, t / 0.01) * std::min(1.0, (seconds - t) / 0.01);
    if (decay > 0.0)
      envelope *= std::exp(-t / decay);
    double v = 0.0;
    for (int n = 1; n <= partials; ++n)
      if (f0 * n < rate / 2.0)
        v += std::sin(2.0 * std::numbers::pi * f0 * n * t) / n;
    mono[first + i] += static_cast<float>(amplitude * envelope * v);
  }
}

// A cadence in the key: I IV V I (major) or i iv V i (minor), each chord a
// second long with its bass an octave below, then a scale run over the key.
inline std::vector<float> cadence(double rate, int tonic, bool minor, double tuningCents = 0.0) {
  const double seconds = 8.0;
  std::vector<float> mono(static_cast<std::size_t>(seconds * rate), 0.0f);
  const int third = minor ? 3 : 4;
  const int base = 60 + tonic;
  const double shift = tuningCents / 100.0;
  const int chords[4][3] = {{0, third, 7}, {5, minor ? 8 : 9, 12}, {7, 11, 14}, {0, third, 7}};
  for (int c = 0; c < 4; ++c) {
    addNote(mono, rate, c * 1.0, 1.0, base - 12 + chords[c][0] + shift, 0.12);
    for (const int step : chords[c])
      addNote(mono, rate, c * 1.0, 1.0, base + step + shift, 0.08);
  }
  const int majorScale[8] = {0, 2, 4, 5, 7, 9, 11, 12};
  const int minorScale[8] = {0, 2, 3, 5, 7, 8, 11, 12};
  for (int i = 0; i < 8; ++i)
    addNote(mono, rate, 4.0 + i * 0.4, 0.4, base + (minor ? minorScale[i] : majorScale[i]) + shift, 0.1);
  addNote(mono, rate, 7.2, 0.8, base - 12 + shift, 0.12);
  addNote(mono, rate, 7.2, 0.8, base + shift, 0.08);
  addNote(mono, rate, 7.2, 0.8, base + third + shift, 0.08);
  addNote(mono, rate, 7.2, 0.8, base + 7 + shift, 0.08);
  return mono;
}

inline std::vector<float> stereoOf(const std::vector<float>& left, const std::vector<float>& right) {
  std::vector<float> out(left.size() * 2);
  for (std::size_t i = 0; i < left.size(); ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
  return out;
}

} // namespace sorvane::test
