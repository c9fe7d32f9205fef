#pragma once

// The per-step arithmetic of WarmClipper shared by its SSE2 code and its AVX
// unit (WarmClipperWide.cpp, used when the processor has AVX). Everything
// here has internal linkage, so each unit keeps its own instruction set.

#include <algorithm>
#include <cmath>

#include <emmintrin.h>
#ifdef __AVX__
#include <immintrin.h>
#endif

namespace sorvane::engine::warm_clipper_detail {

// Two stereo frames of the common path at once: x and previous hold
// left, right, left, right; c, h and o receive the same layout.
void insideTermsWide(const double* x, const double* previous, double* c, double* h, double* o);

namespace {

// Reciprocals of the coefficients' denominators, so the per-sample
// polynomials multiply instead of divide.
constexpr double third = 1.0 / 3.0, fifth = 1.0 / 5.0, twelfth = 1.0 / 12.0, eighteenth = 1.0 / 18.0;
constexpr double threeOver28 = 3.0 / 28.0, over44 = 1.0 / 44.0, elevenOver80 = 11.0 / 80.0;
constexpr double threeOver32 = 3.0 / 32.0, threeOver112 = 3.0 / 112.0;

// Lane operations shared by the scalar path and the two-channel SSE2 path,
// so that both give the same bits for the same samples.
inline double splat(double v, double) {
  return v;
}
inline __m128d splat(double v, __m128d) {
  return _mm_set1_pd(v);
}
// The SSE2 max/min rule: the first operand when it compares greater (less), else the second.
inline double laneMax(double a, double b) {
  return a > b ? a : b;
}
inline double laneMin(double a, double b) {
  return a < b ? a : b;
}
inline double laneAbs(double a) {
  return std::fabs(a);
}
inline __m128d laneMax(__m128d a, __m128d b) {
  return _mm_max_pd(a, b);
}
inline __m128d laneMin(__m128d a, __m128d b) {
  return _mm_min_pd(a, b);
}
inline __m128d laneAbs(__m128d a) {
  return _mm_andnot_pd(_mm_set1_pd(-0.0), a);
}
#ifdef __AVX__
inline __m256d splat(double v, __m256d) {
  return _mm256_set1_pd(v);
}
inline __m256d laneMax(__m256d a, __m256d b) {
  return _mm256_max_pd(a, b);
}
inline __m256d laneMin(__m256d a, __m256d b) {
  return _mm256_min_pd(a, b);
}
inline __m256d laneAbs(__m256d a) {
  return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a);
}
#endif
// u = clamp(t / m, 0, 0.5) when m > 0, else 0.
inline double spreadShare(double t, double m) {
  return m > 0.0 ? laneMin(laneMax(t / m, 0.0), 0.5) : 0.0;
}
inline __m128d spreadShare(__m128d t, __m128d m) {
  __m128d positive = _mm_cmpgt_pd(m, _mm_setzero_pd());
  __m128d share = _mm_min_pd(_mm_max_pd(_mm_div_pd(t, m), _mm_setzero_pd()), _mm_set1_pd(0.5));
  return _mm_and_pd(positive, share);
}

// The step's clipped value when both samples lie in [−1, 1] on the same side
// of zero (and not both 0): every mean has a closed form there.
// h_k = Σ a^i b^(k−i) is (a^(k+1) − b^(k+1)) / (a − b) without the division,
// so nearly equal samples stay exact; it is built from
// h_(2k+1) = h_k (a^(k+1) + b^(k+1)) and h_(m+n+1) = h_m a^(n+1) + b^(m+1) h_n,
// whose dependency chains are a few operations deep instead of fifteen.
template <typename V> void insideTerms(V a, V b, V& c, V& h, V& o) {
  const V a2 = a * a, a3 = a2 * a, a4 = a2 * a2, a5 = a4 * a, a6 = a3 * a3, a7 = a4 * a3, a8 = a4 * a4;
  const V b2 = b * b, b3 = b2 * b, b4 = b2 * b2, b5 = b4 * b, b6 = b3 * b3, b7 = b4 * b3, b8 = b4 * b4;
  const V h1 = a + b;
  const V h2 = a2 + a * b + b2;
  const V h3 = h1 * (a2 + b2);
  const V h4 = h3 * a + b4;
  const V h5 = h2 * (a3 + b3);
  const V h6 = h5 * a + b6;
  const V h7 = h3 * (a4 + b4);
  const V h8 = h7 * a + b8;
  const V h9 = h4 * (a5 + b5);
  const V h10 = h4 * a6 + b5 * h5;
  const V h11 = h5 * (a6 + b6);
  const V h13 = h6 * (a7 + b7);
  const V h15 = h7 * (a8 + b8);

  const V zero = splat(0.0, a);
  c = h1 * (splat(0.5, a) + (a2 + b2) * splat(0.125, a) - (a4 + a2 * b2 + b4) * splat(twelfth, a));
  const V q = (h2 * splat(third, a) + h4 * splat(fifth, a)) - (h6 * splat(threeOver28, a) + h8 * splat(eighteenth, a)) +
              h10 * splat(over44, a);
  const V g = laneAbs(c);
  const V m3 = laneAbs(((h3 + h5) * splat(0.25, a) - (h7 * splat(threeOver32, a) + h9 * splat(elevenOver80, a))) +
                       ((h11 * splat(0.03125, a) + h13 * splat(threeOver112, a)) - h15 * splat(0.0078125, a)));
  h = laneMax(g - q, zero);
  o = splat(0.5, a) * laneMin(laneMax(q - m3, zero), h);
}

// The smoothed warm level t and spread m follow o and h; the share of the
// spread the warm level makes up is taken back out, so the term acts on
// changes of the signal rather than on its steady level.
template <typename V> V finishStep(V c, V h, V o, V& t, V& m, double k) {
  const V kk = splat(k, c);
  t = t + kk * (o - t);
  m = m + kk * (h - m);
  const V u = spreadShare(t, m);
  return laneMin(laneMax(o + c - h * u, splat(-1.0, c)), splat(1.0, c));
}

} // namespace
} // namespace sorvane::engine::warm_clipper_detail
