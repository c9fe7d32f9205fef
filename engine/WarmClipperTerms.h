#pragma once

// The per-step arithmetic of WarmClipper shared by its scalar and SSE2 code
// and its AVX unit (WarmClipperWide.cpp, used when the processor has AVX).
// Every path performs the same IEEE operations in the written order of the
// formulas, so all of them give the same bits on every machine. Everything
// here has internal linkage, so each unit keeps its own instruction set.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <emmintrin.h>
#ifdef __AVX__
#include <immintrin.h>
#endif

namespace sorvane::engine::warm_clipper_detail {

// Steps of the common path (both samples in [−1, 1] on one side of zero,
// not both 0) from previous[i] to x[i], worked out side by side in groups;
// count must be a multiple of groupLanes.
constexpr std::size_t groupLanes = 8;
void insideTermsWide(const double* x, const double* previous, double* c, double* h, double* o, std::size_t count);

namespace {

// Lane operations: plain doubles, two lanes (SSE2) and four lanes (AVX).
// `select` and the comparisons reproduce the scalar conditionals exactly,
// signed zeros included.
inline double splat(double v, double) {
  return v;
}
inline bool less(double a, double b) {
  return a < b;
}
inline double select(bool mask, double yes, double no) {
  return mask ? yes : no;
}
inline double laneAbs(double a) {
  return std::fabs(a);
}
inline double load(const double* p, double) {
  return *p;
}
inline void store(double* p, double v) {
  *p = v;
}

inline __m128d splat(double v, __m128d) {
  return _mm_set1_pd(v);
}
inline __m128d less(__m128d a, __m128d b) {
  return _mm_cmplt_pd(a, b);
}
inline __m128d select(__m128d mask, __m128d yes, __m128d no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}
inline __m128d laneAbs(__m128d a) {
  return _mm_andnot_pd(_mm_set1_pd(-0.0), a);
}
inline __m128d load(const double* p, __m128d) {
  return _mm_loadu_pd(p);
}
inline void store(double* p, __m128d v) {
  _mm_storeu_pd(p, v);
}

#ifdef __AVX__
inline __m256d splat(double v, __m256d) {
  return _mm256_set1_pd(v);
}
inline __m256d less(__m256d a, __m256d b) {
  return _mm256_cmp_pd(a, b, _CMP_LT_OQ);
}
// Bitwise: GCC turns a blend of a comparison into branches per lane.
inline __m256d select(__m256d mask, __m256d yes, __m256d no) {
  return _mm256_or_pd(_mm256_and_pd(mask, yes), _mm256_andnot_pd(mask, no));
}
inline __m256d laneAbs(__m256d a) {
  return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a);
}
inline __m256d load(const double* p, __m256d) {
  return _mm256_loadu_pd(p);
}
inline void store(double* p, __m256d v) {
  _mm256_storeu_pd(p, v);
}
#endif

// std::clamp(v, lo, hi) and std::max(0, v), lane by lane.
template <typename V> V clampLane(V v, V lo, V hi) {
  return select(less(v, lo), lo, select(less(hi, v), hi, v));
}
template <typename V> V atLeastZero(V v) {
  const V zero = splat(0.0, v);
  return select(less(zero, v), v, zero);
}

// h_k = Σ_{i=0..k} a^i b^(k−i) by h_k = (a + b) h_(k−1) − a b h_(k−2), which
// equals (a^(k+1) − b^(k+1)) / (a − b) without dividing, so nearly equal
// samples stay exact. h[0] = 1 is implied; h[1] .. h[last] are filled.
template <typename V> void powerSums(V a, V b, V* h, int last) {
  const V sum = a + b, product = a * b;
  h[1] = sum;
  h[2] = sum * sum - product; // h0 = 1
  for (int k = 3; k <= last; ++k)
    h[k] = sum * h[k - 1] - product * h[k - 2];
}

// Mean of f over the step when both ends lie in [−1, 1].
template <typename V> V meanOfCurveInside(V a, V b) {
  const V a2 = a * a, b2 = b * b;
  return (a + b) * (splat(0.5, a) + (a2 + b2) / splat(8.0, a) - (a2 * a2 + a2 * b2 + b2 * b2) / splat(12.0, a));
}

// Mean of f² when both ends lie in [−1, 1].
template <typename V> V meanOfSquareInside(const V* h) {
  const V x = h[1];
  return h[2] / splat(3.0, x) + h[4] / splat(5.0, x) - splat(3.0, x) * h[6] / splat(28.0, x) - h[8] / splat(18.0, x) +
         h[10] / splat(44.0, x);
}

// Mean of |f|³ when both ends lie in [−1, 1] on one side of zero.
template <typename V> V meanOfCubeInside(const V* h) {
  const V x = h[1];
  return laneAbs(h[3] / splat(4.0, x) + h[5] / splat(4.0, x) - splat(3.0, x) * h[7] / splat(32.0, x) -
                 splat(11.0, x) * h[9] / splat(80.0, x) + h[11] / splat(32.0, x) +
                 splat(3.0, x) * h[13] / splat(112.0, x) - h[15] / splat(128.0, x));
}

// The spread h = max(0, g − q) and the warm term o = 0.5 × (h when d > h,
// 0 when d < 0, else d) with d = q − M3.
template <typename V> void warmTerms(V g, V q, V m3, V& h, V& o) {
  h = atLeastZero(g - q);
  const V d = q - m3;
  const V zero = splat(0.0, d);
  o = splat(0.5, d) * select(less(h, d), h, select(less(d, zero), zero, d));
}

// The stateless part of a step whose samples both lie in [−1, 1] on the same
// side of zero (not both 0): every mean has a closed form there, and G = |M1|.
template <typename V> void insideTerms(V a, V b, V& c, V& h, V& o) {
  V sums[16];
  powerSums(a, b, sums, 15);
  c = meanOfCurveInside(a, b);
  warmTerms(laneAbs(c), meanOfSquareInside(sums), meanOfCubeInside(sums), h, o);
}

// insideTerms over groupLanes steps held as N vectors. The h_k recurrence
// is a long chain of dependent operations, so the N chains are advanced
// together to keep the processor busy while each one waits.
template <typename V, int N>
void insideTermsGroup(const double* x, const double* previous, double* c, double* h, double* o) {
  constexpr int width = sizeof(V) / sizeof(double);
  static_assert(N * width == groupLanes);
  V a[N], b[N], sum[N], product[N], sums[16][N];
#pragma GCC unroll 8
  for (int n = 0; n < N; ++n) {
    a[n] = load(x + n * width, V{});
    b[n] = load(previous + n * width, V{});
    sum[n] = a[n] + b[n];
    product[n] = a[n] * b[n];
    sums[1][n] = sum[n];
    sums[2][n] = sum[n] * sum[n] - product[n];
  }
#pragma GCC unroll 16
  for (int k = 3; k <= 15; ++k) {
#pragma GCC unroll 8
    for (int n = 0; n < N; ++n)
      sums[k][n] = sum[n] * sums[k - 1][n] - product[n] * sums[k - 2][n];
  }
#pragma GCC unroll 8
  for (int n = 0; n < N; ++n) {
    V lane[16];
    for (int k = 1; k <= 15; ++k)
      lane[k] = sums[k][n];
    const V mean = meanOfCurveInside(a[n], b[n]);
    V spread, warm;
    warmTerms(laneAbs(mean), meanOfSquareInside(lane), meanOfCubeInside(lane), spread, warm);
    store(c + n * width, mean);
    store(h + n * width, spread);
    store(o + n * width, warm);
  }
}

// Mask operations for the steps off the common path, two lanes (SSE2).
inline __m128d lessEqual(__m128d a, __m128d b) {
  return _mm_cmple_pd(a, b);
}
inline __m128d equal(__m128d a, __m128d b) {
  return _mm_cmpeq_pd(a, b);
}
inline __m128d both(__m128d a, __m128d b) {
  return _mm_and_pd(a, b);
}
inline __m128d either(__m128d a, __m128d b) {
  return _mm_or_pd(a, b);
}
inline __m128d copySign(__m128d magnitude, __m128d sign) {
  const __m128d bit = _mm_set1_pd(-0.0);
  return _mm_or_pd(_mm_andnot_pd(bit, magnitude), _mm_and_pd(bit, sign));
}

// Antiderivatives of f, f² and f³, all 0 at 0; the polynomial parts in x².
template <typename V> V antiderivativeOfCurve(V x) {
  const V ax = laneAbs(x), s = x * x;
  const V inside = s * (splat(1.0 / 2.0, x) + s * (splat(1.0 / 8.0, x) - s * splat(1.0 / 12.0, x)));
  return select(lessEqual(splat(1.0, x), ax), ax - splat(0.4583333333333333, x), inside);
}

template <typename V> V antiderivativeOfSquare(V x) {
  const V ax = laneAbs(x), s = x * x;
  const V inside =
      x * s *
      (splat(1.0 / 3.0, x) + s * (splat(1.0 / 5.0, x) + s * (splat(-3.0 / 28.0, x) +
                                                             s * (splat(-1.0 / 18.0, x) + s * splat(1.0 / 44.0, x)))));
  return select(lessEqual(splat(1.0, x), ax), copySign(ax - splat(0.6066378066378066, x), x), inside);
}

template <typename V> V antiderivativeOfCube(V x) {
  const V ax = laneAbs(x), s = x * x;
  const V inside =
      s * s *
      (splat(1.0 / 4.0, x) +
       s * (splat(1.0 / 4.0, x) +
            s * (splat(-3.0 / 32.0, x) +
                 s * (splat(-11.0 / 80.0, x) +
                      s * (splat(1.0 / 32.0, x) + s * (splat(3.0 / 112.0, x) - s * splat(1.0 / 128.0, x)))))));
  return select(lessEqual(splat(1.0, x), ax), ax - splat(0.6810267857142858, x), inside);
}

// The stateless part of any step: every case of the four means is worked
// out and the lane's own chosen, so there is no branch on the lane's
// values. `silent` is all ones where the step is from 0 to 0 (zero terms).
template <typename V> void anyTerms(V a, V b, V& c, V& h, V& o, V& silent) {
  const V zero = splat(0.0, a), one = splat(1.0, a), minusOne = splat(-1.0, a);
  const V inside = both(lessEqual(laneAbs(a), one), lessEqual(laneAbs(b), one));
  const V beyond =
      either(both(lessEqual(one, a), lessEqual(one, b)), both(lessEqual(a, minusOne), lessEqual(b, minusOne)));
  const V sameSide = lessEqual(zero, a * b);
  silent = both(equal(a, zero), equal(b, zero));

  V sums[11];
  powerSums(a, b, sums, 10);
  const V f1a = antiderivativeOfCurve(a), f1b = antiderivativeOfCurve(b);
  const V f3a = antiderivativeOfCube(a), f3b = antiderivativeOfCube(b);
  const V span = a - b;
  const V meanF = clampLane((f1a - f1b) / span, minusOne, one);
  const V meanF2 = clampLane((antiderivativeOfSquare(a) - antiderivativeOfSquare(b)) / span, zero, one);
  const V width = laneAbs(a) + laneAbs(b);
  const V crossingAbsF = clampLane((f1a + f1b) / width, zero, one);
  const V crossingAbsF3 = clampLane((f3a + f3b) / width, zero, one);
  const V sideAbsF3 = laneAbs(clampLane((f3a - f3b) / span, minusOne, one));

  const V f = select(inside, meanOfCurveInside(a, b), select(beyond, select(less(zero, a), one, minusOne), meanF));
  const V f2 = select(inside, meanOfSquareInside(sums), select(beyond, one, meanF2));
  // Inside the crossing forms hold for |f| and |f|³ whatever the signs.
  const V absF = select(inside, crossingAbsF, select(beyond, one, select(sameSide, laneAbs(meanF), crossingAbsF)));
  const V absF3 = select(inside, crossingAbsF3, select(beyond, one, select(sameSide, sideAbsF3, crossingAbsF3)));
  V spread, warm;
  warmTerms(absF, f2, absF3, spread, warm);
  c = select(silent, zero, f);
  h = select(silent, zero, spread);
  o = select(silent, zero, warm);
}

// The smoothed warm level t and spread m follow o and h; the share of the
// spread the warm level makes up is taken back out, so the term acts on
// changes of the signal rather than on its steady level.
template <typename V> V finishStep(V c, V h, V o, V& t, V& m, double k) {
  const V kk = splat(k, c);
  const V zero = splat(0.0, c);
  t = t + kk * (o - t);
  m = m + kk * (h - m);
  const V u = select(less(zero, m), clampLane(t / m, zero, splat(0.5, c)), zero);
  return clampLane(o + c - h * u, splat(-1.0, c), splat(1.0, c));
}

} // namespace
} // namespace sorvane::engine::warm_clipper_detail
