#pragma once

#include "kit/SampleEqualizerSettings.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace sorvane::engine {

// Normalised second-order section: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct BiquadCoefficients {
  double b0 = 1.0;
  double b1 = 0.0;
  double b2 = 0.0;
  double a1 = 0.0;
  double a2 = 0.0;

  friend bool operator==(const BiquadCoefficients&, const BiquadCoefficients&) = default;
};

inline constexpr std::size_t maxBandSections = 8;

// One band's designed filter: up to eight sections in series and the band's
// channel routing code. A cascade without sections passes the signal unchanged.
struct BandCascade {
  std::array<BiquadCoefficients, maxBandSections> sections{};
  std::uint64_t count = 0;
  std::uint8_t channel = 0;
};

// Running state of a cascade: two channel slots of (s1, s2) per section.
struct CascadeState {
  std::array<std::array<std::array<double, 2>, maxBandSections>, 2> slots{};
};

// Shape codes of designBiquad; 0 to 2 and 5, 6 match the band shapes.
enum BiquadShape : int {
  biquadPeaking = 0,
  biquadLowShelf = 1,
  biquadHighShelf = 2,
  biquadHighPass = 3,
  biquadLowPass = 4,
  biquadNotch = 5,
  biquadBandPass = 6,
};

// The rate the filters are designed at: 48000 when not finite or not positive,
// else 8000 to 192000.
double clampEqualizerSampleRate(double rate);

// One cookbook section (Q form), normalised so that a0 is 1. Gain is used by
// the peaking and shelving shapes only.
BiquadCoefficients designBiquad(int shape, double frequency, double gainDb, double q, double sampleRate);

// The sections of one band at the given rate and dynamic amount (0 is the
// static curve, 1 the full range). A band that is not effective gives an empty
// cascade. Allocates nothing: the dynamic bands call it on the audio thread.
BandCascade designBandCascade(const domain::SampleEqualizerBand& band, double sampleRate, double amount);

// Largest pole radius of one section.
double sectionPoleRadius(const BiquadCoefficients& section);

namespace equalizer_detail {

// Tiny recursive states are flushed so that silent tails never reach denormals.
inline double flushTiny(double value) {
  return std::fabs(value) < 1e-100 ? 0.0 : value;
}

// One transposed direct form II step.
inline double processSection(const BiquadCoefficients& c, std::array<double, 2>& s, double x) {
  const double y = c.b0 * x + s[0];
  s[0] = flushTiny(c.b1 * x - c.a1 * y + s[1]);
  s[1] = flushTiny(c.b2 * x - c.a2 * y);
  return y;
}

} // namespace equalizer_detail

// Runs one sample through the cascade on the given state slot (0 or 1).
inline double processCascade(const BandCascade& cascade, CascadeState& state, std::size_t slot, double x) {
  auto& s = state.slots[slot & 1];
  const std::size_t n = cascade.count < maxBandSections ? static_cast<std::size_t>(cascade.count) : maxBandSections;
  for (std::size_t k = 0; k < n; ++k)
    x = equalizer_detail::processSection(cascade.sections[k], s[k], x);
  return x;
}

} // namespace sorvane::engine
