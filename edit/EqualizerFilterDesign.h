#pragma once

#include "kit/SampleEqualizerSettings.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

// Hot per-sample helpers are forced inline: the equalizers call them for
// every band of every frame.
#if defined(__GNUC__)
#define SORVANE_EQ_INLINE inline __attribute__((always_inline))
#else
#define SORVANE_EQ_INLINE inline
#endif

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
// The glides add the five coefficients as packed lanes.
static_assert(sizeof(BiquadCoefficients) == 5 * sizeof(double));

inline constexpr std::size_t maxBandSections = 8;

// One band's designed filter: up to eight sections in series and the band's
// channel routing code. A cascade without sections passes the signal unchanged.
struct BandCascade {
  std::array<BiquadCoefficients, maxBandSections> sections{};
  std::uint64_t count = 0;
  std::uint8_t channel = 0;
};

// Running state of a cascade: (s1, s2) of two channel slots per section,
// kept as sections[k][0 for s1, 1 for s2][slot] so that both slots of a
// stereo band run side by side.
struct CascadeState {
  std::array<std::array<std::array<double, 2>, 2>, maxBandSections> sections{};

  double& s1(std::size_t section, std::size_t slot) { return sections[section][0][slot]; }
  double& s2(std::size_t section, std::size_t slot) { return sections[section][1][slot]; }
};
// The stereo step reads and writes a section's four states as one block.
static_assert(sizeof(std::array<std::array<double, 2>, 2>) == 4 * sizeof(double));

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

// The part of a section's design that does not depend on its gain, so that a
// dynamic band pays for the trigonometry once rather than at every redesign.
struct BiquadAngle {
  double cosine = 1.0;
  double alpha = 0.0;
};

BiquadAngle biquadAngle(double frequency, double q, double sampleRate);

// designBiquad from a precomputed angle; equal bit for bit to the full form.
BiquadCoefficients designBiquad(int shape, const BiquadAngle& angle, double gainDb);

// The sections of one band at the given rate and dynamic amount (0 is the
// static curve, 1 the full range). A band that is not effective gives an empty
// cascade. Allocates nothing: the dynamic bands call it on the audio thread.
BandCascade designBandCascade(const domain::SampleEqualizerBand& band, double sampleRate, double amount);

// The angle every section of a gain-shaped band (peaking, shelf, tilt) shares.
BiquadAngle bandAngle(const domain::SampleEqualizerBand& band, double sampleRate);

// Fills the sections of an effective gain-shaped band at the given dynamic
// amount; with bandAngle of the same rate, equal to designBandCascade.
void designGainCascade(BandCascade& cascade, const domain::SampleEqualizerBand& band, const BiquadAngle& angle,
                       double amount);

// Largest pole radius of one section.
double sectionPoleRadius(const BiquadCoefficients& section);

namespace equalizer_detail {

// Tiny recursive states are flushed so that silent tails never reach denormals.
inline double flushTiny(double value) {
  return std::fabs(value) < 1e-100 ? 0.0 : value;
}

// The same flush on two lanes; packed SSE2 arithmetic rounds exactly as the
// scalar form, so both give identical results.
SORVANE_EQ_INLINE __m128d flushTiny(__m128d value) {
  const __m128d magnitude = _mm_and_pd(value, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)));
  return _mm_andnot_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(1e-100)), value);
}

// One transposed direct form II step.
SORVANE_EQ_INLINE double processSection(const BiquadCoefficients& c, double& s1, double& s2, double x) {
  const double y = c.b0 * x + s1;
  s1 = flushTiny(c.b1 * x - c.a1 * y + s2);
  s2 = flushTiny(c.b2 * x - c.a2 * y);
  return y;
}

// The same step for two signals through one section; s1 and s2 each hold two lanes.
SORVANE_EQ_INLINE __m128d processSection(const BiquadCoefficients& c, double* s1, double* s2, __m128d x) {
  const __m128d y = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(c.b0), x), _mm_loadu_pd(s1));
  const __m128d next1 =
      _mm_add_pd(_mm_sub_pd(_mm_mul_pd(_mm_set1_pd(c.b1), x), _mm_mul_pd(_mm_set1_pd(c.a1), y)), _mm_loadu_pd(s2));
  const __m128d next2 = _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(c.b2), x), _mm_mul_pd(_mm_set1_pd(c.a2), y));
  _mm_storeu_pd(s1, flushTiny(next1));
  _mm_storeu_pd(s2, flushTiny(next2));
  return y;
}

// A section's state for both slots, (s1, s2) as four adjacent doubles. The
// vector type lets an AVX build flush and store all four in one go; its
// lane arithmetic is the same as the packed form above. Four-lane values
// are only passed by reference, which keeps the calls free of vector ABI.
using StateQuad = double __attribute__((vector_size(32), aligned(8)));
using StateQuadMask = long long __attribute__((vector_size(32), aligned(8)));

SORVANE_EQ_INLINE void flushTinyQuad(StateQuad& value) {
  const StateQuadMask bits = (StateQuadMask)value; // a bit cast between vector types
  const StateQuadMask magnitudeBits = bits & 0x7fffffffffffffffLL;
  const StateQuadMask tiny = (StateQuad)magnitudeBits < 1e-100;
  value = (StateQuad)(bits & ~tiny);
}

// One section step for four signals in place, with s1 and s2 each four
// adjacent doubles.
SORVANE_EQ_INLINE void processSectionQuad(const BiquadCoefficients& c, double* s1, double* s2, StateQuad& x) {
  StateQuad state1;
  StateQuad state2;
  __builtin_memcpy(&state1, s1, sizeof(state1));
  __builtin_memcpy(&state2, s2, sizeof(state2));
  const StateQuad y = c.b0 * x + state1;
  StateQuad next1 = (c.b1 * x - c.a1 * y) + state2;
  StateQuad next2 = c.b2 * x - c.a2 * y;
  flushTinyQuad(next1);
  flushTinyQuad(next2);
  __builtin_memcpy(s1, &next1, sizeof(next1));
  __builtin_memcpy(s2, &next2, sizeof(next2));
  x = y;
}

SORVANE_EQ_INLINE __m128d processSectionAdjacent(const BiquadCoefficients& c, double* s, __m128d x) {
  const __m128d y = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(c.b0), x), _mm_loadu_pd(s));
  const __m128d next1 =
      _mm_add_pd(_mm_sub_pd(_mm_mul_pd(_mm_set1_pd(c.b1), x), _mm_mul_pd(_mm_set1_pd(c.a1), y)), _mm_loadu_pd(s + 2));
  const __m128d next2 = _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(c.b2), x), _mm_mul_pd(_mm_set1_pd(c.a2), y));
  StateQuad next = __builtin_shufflevector(next1, next2, 0, 1, 2, 3);
  flushTinyQuad(next);
  __builtin_memcpy(s, &next, sizeof(next));
  return y;
}

SORVANE_EQ_INLINE std::size_t sectionsInUse(const BandCascade& cascade) {
  return cascade.count < maxBandSections ? static_cast<std::size_t>(cascade.count) : maxBandSections;
}

} // namespace equalizer_detail

// Runs one sample through the cascade on the given state slot (0 or 1).
SORVANE_EQ_INLINE double processCascade(const BandCascade& cascade, CascadeState& state, std::size_t slot, double x) {
  slot &= 1;
  const std::size_t n = equalizer_detail::sectionsInUse(cascade);
  for (std::size_t k = 0; k < n; ++k)
    x = equalizer_detail::processSection(cascade.sections[k], state.sections[k][0][slot], state.sections[k][1][slot],
                                         x);
  return x;
}

// Runs left through slot 0 and right through slot 1 together; the same
// results as two processCascade calls.
SORVANE_EQ_INLINE void processCascadeStereo(const BandCascade& cascade, CascadeState& state, double& left,
                                            double& right) {
  __m128d x = _mm_set_pd(right, left);
  const std::size_t n = equalizer_detail::sectionsInUse(cascade);
  for (std::size_t k = 0; k < n; ++k)
    x = equalizer_detail::processSectionAdjacent(cascade.sections[k], state.sections[k][0].data(), x);
  left = _mm_cvtsd_f64(x);
  right = _mm_cvtsd_f64(_mm_unpackhi_pd(x, x));
}

} // namespace sorvane::engine
