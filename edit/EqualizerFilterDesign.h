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
// kept as sections[k][slot][0 for s1, 1 for s2], so that a slot's pair of
// states moves as one two-lane value and a stereo band's section as four.
struct CascadeState {
  std::array<std::array<std::array<double, 2>, 2>, maxBandSections> sections{};

  double& s1(std::size_t section, std::size_t slot) { return sections[section][slot][0]; }
  double& s2(std::size_t section, std::size_t slot) { return sections[section][slot][1]; }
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

// Two-lane values, loaded and stored unaligned.
using StatePair = double __attribute__((vector_size(16), aligned(8)));
using StatePairMask = long long __attribute__((vector_size(16), aligned(8)));

SORVANE_EQ_INLINE void flushTinyPair(StatePair& value) {
  const StatePairMask bits = (StatePairMask)value;
  const StatePairMask magnitudeBits = bits & 0x7fffffffffffffffLL;
  const StatePairMask tiny = (StatePair)magnitudeBits < 1e-100;
  value = (StatePair)(bits & ~tiny);
}

// A section's coefficients as the steps use them: b0, (b1, b2), (a1, a2).
struct LoadedSection {
  double b0;
  StatePair numerator;
  StatePair denominator;
};

SORVANE_EQ_INLINE LoadedSection loadSection(const BiquadCoefficients& c) {
  LoadedSection loaded;
  loaded.b0 = c.b0;
  __builtin_memcpy(&loaded.numerator, &c.b1, sizeof(loaded.numerator));
  __builtin_memcpy(&loaded.denominator, &c.a1, sizeof(loaded.denominator));
  return loaded;
}

// One section step of one slot, its (s1, s2) adjacent. s1 and s2 come out
// of one two-lane expression: (b1 x - a1 y) + s2 and (b2 x - a2 y) + -0,
// and adding -0 leaves every value, signed zeros included, unchanged, so
// both lanes equal the scalar step.
SORVANE_EQ_INLINE double processSlotSection(const LoadedSection& c, double* s, double x) {
  StatePair state;
  __builtin_memcpy(&state, s, sizeof(state));
  const double y = c.b0 * x + state[0];
  const StatePair minusZero = {-0.0, -0.0};
  const StatePair pad = __builtin_shufflevector(state, minusZero, 1, 3);
  const StatePair xx = {x, x};
  const StatePair yy = {y, y};
  StatePair next = (c.numerator * xx - c.denominator * yy) + pad;
  flushTinyPair(next);
  __builtin_memcpy(s, &next, sizeof(next));
  return y;
}

SORVANE_EQ_INLINE double processSlotSection(const BiquadCoefficients& c, double* s, double x) {
  return processSlotSection(loadSection(c), s, x);
}

// Adds one glide step to a section's coefficients and hands the sums on
// directly, in the shapes the section uses, so that it need not read back
// what was just stored. Packed adds round exactly as the scalar ones.
SORVANE_EQ_INLINE LoadedSection glideSection(BiquadCoefficients& c, const BiquadCoefficients& increment) {
  LoadedSection loaded = loadSection(c);
  const LoadedSection step = loadSection(increment);
  loaded.b0 += step.b0;
  loaded.numerator += step.numerator;
  loaded.denominator += step.denominator;
  c.b0 = loaded.b0;
  __builtin_memcpy(&c.b1, &loaded.numerator, sizeof(loaded.numerator));
  __builtin_memcpy(&c.a1, &loaded.denominator, sizeof(loaded.denominator));
  return loaded;
}

// The slot step for both slots: lanes (left, left, right, right) against
// states (s1 left, s2 left, s1 right, s2 right). x holds each input twice
// and receives each output twice, ready for the next section.
SORVANE_EQ_INLINE void processPairSection(const LoadedSection& c, double* s, StateQuad& x) {
  StateQuad state;
  __builtin_memcpy(&state, s, sizeof(state));
  const StateQuad numerator = __builtin_shufflevector(c.numerator, c.numerator, 0, 1, 0, 1);
  const StateQuad denominator = __builtin_shufflevector(c.denominator, c.denominator, 0, 1, 0, 1);
  // s1 of each slot on both of its lanes, so that y comes out in the
  // (left, left, right, right) form without a shuffle after the sum.
  const StateQuad first = __builtin_shufflevector(state, state, 0, 0, 2, 2);
  const StateQuad y = c.b0 * x + first;
  const StateQuad minusZero = {-0.0, -0.0, -0.0, -0.0};
  const StateQuad pad = __builtin_shufflevector(state, minusZero, 1, 5, 3, 7);
  StateQuad next = (numerator * x - denominator * y) + pad;
  flushTinyQuad(next);
  __builtin_memcpy(s, &next, sizeof(next));
  x = y;
}

SORVANE_EQ_INLINE void processPairSection(const BiquadCoefficients& c, double* s, StateQuad& x) {
  processPairSection(loadSection(c), s, x);
}

SORVANE_EQ_INLINE std::size_t sectionsInUse(const BandCascade& cascade) {
  return cascade.count < maxBandSections ? static_cast<std::size_t>(cascade.count) : maxBandSections;
}

// The cascade loops with the section count already bounded.
SORVANE_EQ_INLINE double processSlotSections(const BiquadCoefficients* sections, CascadeState& state, std::size_t slot,
                                             std::size_t n, double x) {
  for (std::size_t k = 0; k < n; ++k)
    x = processSlotSection(sections[k], state.sections[k][slot].data(), x);
  return x;
}

// The stereo step in two-lane values only (left, right): code built for
// the baseline instruction set keeps them in registers, where four-lane
// values would go through memory.
SORVANE_EQ_INLINE void processPairSectionNarrow(const LoadedSection& c, double* s, StatePair& x) {
  StatePair left;
  StatePair right;
  __builtin_memcpy(&left, s, sizeof(left));       // s1, s2 of the left slot
  __builtin_memcpy(&right, s + 2, sizeof(right)); // s1, s2 of the right slot
  const StatePair s1 = __builtin_shufflevector(left, right, 0, 2);
  const StatePair s2 = __builtin_shufflevector(left, right, 1, 3);
  const StatePair y = c.b0 * x + s1;
  StatePair next1 = (c.numerator[0] * x - c.denominator[0] * y) + s2;
  StatePair next2 = c.numerator[1] * x - c.denominator[1] * y;
  flushTinyPair(next1);
  flushTinyPair(next2);
  left = __builtin_shufflevector(next1, next2, 0, 2);
  right = __builtin_shufflevector(next1, next2, 1, 3);
  __builtin_memcpy(s, &left, sizeof(left));
  __builtin_memcpy(s + 2, &right, sizeof(right));
  x = y;
}

SORVANE_EQ_INLINE void processPairSectionNarrow(const BiquadCoefficients& c, double* s, StatePair& x) {
  processPairSectionNarrow(loadSection(c), s, x);
}

SORVANE_EQ_INLINE void processPairSections(const BiquadCoefficients* sections, CascadeState& state, std::size_t n,
                                           double& left, double& right) {
  StatePair x = {left, right};
  for (std::size_t k = 0; k < n; ++k)
    processPairSectionNarrow(sections[k], state.sections[k][0].data(), x);
  left = x[0];
  right = x[1];
}

} // namespace equalizer_detail

// Runs one sample through the cascade on the given state slot (0 or 1).
SORVANE_EQ_INLINE double processCascade(const BandCascade& cascade, CascadeState& state, std::size_t slot, double x) {
  return equalizer_detail::processSlotSections(cascade.sections.data(), state, slot & 1,
                                               equalizer_detail::sectionsInUse(cascade), x);
}

// Runs left through slot 0 and right through slot 1 together; the same
// results as two processCascade calls.
SORVANE_EQ_INLINE void processCascadeStereo(const BandCascade& cascade, CascadeState& state, double& left,
                                            double& right) {
  equalizer_detail::processPairSections(cascade.sections.data(), state, equalizer_detail::sectionsInUse(cascade), left,
                                        right);
}

} // namespace sorvane::engine
