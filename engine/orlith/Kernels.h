#pragma once

#include "platform/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <immintrin.h>
#include <vector>

namespace sorvane::orlith {

// The two halves of the windowed-sinc interpolation kernel, sampled at 65537
// points over [0, 1]. Built once per process and read-only afterwards, so the
// audio thread may read them.
struct KernelTables {
  static constexpr std::size_t intervals = 65536;
  std::vector<double> sinc;   // sin(25 pi a) / (25 pi a): the first 25 zero crossings
  std::vector<double> window; // half a Blackman window, 1 at the centre, 0 at the edge
};

const KernelTables& kernelTables();

// Linear interpolation in a table over [0, 1]; x is clamped to that range.
inline double lookupTable(const double* table, double x) noexcept {
  x = x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0;
  const double b = static_cast<double>(KernelTables::intervals) * x;
  const std::size_t i = static_cast<std::size_t>(b);
  // Interpolating from the entry before would miss the last one by rounding.
  if (i >= KernelTables::intervals)
    return table[KernelTables::intervals];
  return table[i] + (table[i + 1] - table[i]) * (b - static_cast<double>(i));
}

inline double lookupTable(const std::vector<double>& table, double x) noexcept {
  return lookupTable(table.data(), x);
}

// cutoff x sinc(cutoff x distance) x Blackman(|distance| / halfWidth).
inline double kernelWeight(const KernelTables& tables, double distance, double cutoff, double halfWidth) noexcept {
  const double d = std::fabs(distance);
  const double t = d / halfWidth;
  if (t >= 1.0)
    return 0.0;
  return cutoff * lookupTable(tables.sinc.data(), cutoff * d / 25.0) * lookupTable(tables.window.data(), t);
}

inline double kernelWeight(double distance, double cutoff, double halfWidth) noexcept {
  return kernelWeight(kernelTables(), distance, cutoff, halfWidth);
}

// kernelWeight for many taps of one read: the same lookups with the scale
// factors folded once per read instead of two divisions per tap (results
// agree with kernelWeight to rounding).
class KernelEvaluator {
public:
  KernelEvaluator(const KernelTables& tables, double cutoff, double halfWidth) noexcept
      : sinc_(tables.sinc.data()), window_(tables.window.data()), cutoff_(cutoff), halfWidth_(halfWidth),
        sincScale_(static_cast<double>(KernelTables::intervals) * cutoff / 25.0),
        windowScale_(static_cast<double>(KernelTables::intervals) / halfWidth) {}

  double operator()(double distance) const noexcept {
    const double d = std::fabs(distance);
    if (!(d < halfWidth_))
      return 0.0;
    return cutoff_ * at(sinc_, sincScale_ * d) * at(window_, windowScale_ * d);
  }

  // The weights at two distances at once, each lane computing exactly what
  // operator() computes.
  __m128d pair(double distance0, double distance1) const noexcept {
    const __m128d d = _mm_andnot_pd(_mm_set1_pd(-0.0), _mm_set_pd(distance1, distance0));
    const __m128d inside = _mm_cmplt_pd(d, _mm_set1_pd(halfWidth_));
    const __m128d s = at(sinc_, _mm_mul_pd(_mm_set1_pd(sincScale_), d));
    const __m128d w = at(window_, _mm_mul_pd(_mm_set1_pd(windowScale_), d));
    return _mm_and_pd(inside, _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(cutoff_), s), w));
  }

  // The weights of `count` taps (an even number) at first - position,
  // first + 1 - position, ... into `out`, four at a time with AVX. Every
  // weight is exactly what operator() computes (no fused multiply-add).
  void weights(double first, std::size_t count, double position, double* out, bool avx) const noexcept {
    std::size_t j = 0;
    if (avx)
      j = quads(first, count, position, out);
    for (; j + 2 <= count; j += 2) {
      const double x = first + static_cast<double>(j);
      _mm_storeu_pd(out + j, pair(x - position, (x + 1.0) - position));
    }
  }

private:
  // Two passes over each batch of up to 128 taps: first every table index
  // and fraction, four lanes at a time, then the table entries. Loading the entries by
  // indices read back from memory costs fewer instructions than taking each
  // index out of a vector register.
  SORVANE_TARGET_AVX std::size_t quads(double first, std::size_t count, double position, double* out) const noexcept {
    constexpr std::size_t batch = 128;
    const __m256d four = _mm256_set1_pd(4.0);
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d at = _mm256_set1_pd(position);
    const __m256d sincScale = _mm256_set1_pd(sincScale_);
    const __m256d windowScale = _mm256_set1_pd(windowScale_);
    const __m256d halfWidth = _mm256_set1_pd(halfWidth_);
    const __m256d cutoff = _mm256_set1_pd(cutoff_);
    const __m128i lastIndex = _mm_set1_epi32(static_cast<int>(KernelTables::intervals) - 1);
    // Tap positions are whole numbers, so adding 4 is exact.
    __m256d x = _mm256_add_pd(_mm256_set1_pd(first), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
    const double* sinc = sinc_;
    const double* window = window_;
    std::size_t j0 = 0;
    for (; j0 + 2 <= count; j0 += batch) {
      // A last pair of taps is worked out as a group of four, two stored.
      const std::size_t taps = std::min(batch, count - j0) & ~std::size_t{1};
      const std::size_t n = (taps + 3) & ~std::size_t{3};
      alignas(32) std::int32_t sincIndex[batch], windowIndex[batch];
      alignas(32) double sincFraction[batch], windowFraction[batch], inside[batch];
      for (std::size_t j = 0; j < n; j += 4) {
        const __m256d d = _mm256_andnot_pd(signBit, _mm256_sub_pd(x, at));
        x = _mm256_add_pd(x, four);
        _mm256_store_pd(inside + j, _mm256_cmp_pd(d, halfWidth, _CMP_LT_OQ));
        const __m256d bs = _mm256_mul_pd(sincScale, d);
        const __m256d bw = _mm256_mul_pd(windowScale, d);
        // Distances stay far below 2^31 table steps, so 32-bit truncation is exact.
        const __m128i is = _mm_min_epi32(_mm256_cvttpd_epi32(bs), lastIndex);
        const __m128i iw = _mm_min_epi32(_mm256_cvttpd_epi32(bw), lastIndex);
        _mm_store_si128(reinterpret_cast<__m128i*>(sincIndex + j), is);
        _mm_store_si128(reinterpret_cast<__m128i*>(windowIndex + j), iw);
        _mm256_store_pd(sincFraction + j, _mm256_sub_pd(bs, _mm256_cvtepi32_pd(is)));
        _mm256_store_pd(windowFraction + j, _mm256_sub_pd(bw, _mm256_cvtepi32_pd(iw)));
      }
      std::size_t j = 0;
      for (; j + 4 <= taps; j += 4)
        _mm256_storeu_pd(out + j0 + j, group(sinc, window, sincIndex + j, windowIndex + j, sincFraction + j,
                                             windowFraction + j, inside + j, cutoff));
      if (j < taps)
        _mm_storeu_pd(out + j0 + j,
                      _mm256_castpd256_pd128(group(sinc, window, sincIndex + j, windowIndex + j, sincFraction + j,
                                                   windowFraction + j, inside + j, cutoff)));
      if (taps < batch)
        return j0 + taps;
    }
    return j0;
  }

  // Four weights from their table indices, fractions and inside masks.
  SORVANE_TARGET_AVX __attribute__((always_inline)) static __m256d
  group(const double* sinc, const double* window, const std::int32_t* sincIndex, const std::int32_t* windowIndex,
        const double* sincFraction, const double* windowFraction, const double* inside, __m256d cutoff) noexcept {
    const __m256d s = lookup4(sinc, sincIndex, _mm256_load_pd(sincFraction));
    const __m256d w = lookup4(window, windowIndex, _mm256_load_pd(windowFraction));
    return _mm256_and_pd(_mm256_load_pd(inside), _mm256_mul_pd(_mm256_mul_pd(cutoff, s), w));
  }

  // table[i] + (table[i + 1] - table[i]) x fraction for four indices.
  SORVANE_TARGET_AVX __attribute__((always_inline)) static __m256d lookup4(const double* table, const std::int32_t* i,
                                                                           __m256d fraction) noexcept {
    const __m256d a =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(table + i[0])), _mm_loadu_pd(table + i[2]), 1);
    const __m256d b =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(table + i[1])), _mm_loadu_pd(table + i[3]), 1);
    const __m256d lo = _mm256_unpacklo_pd(a, b);
    const __m256d hi = _mm256_unpackhi_pd(a, b);
    return _mm256_add_pd(lo, _mm256_mul_pd(_mm256_sub_pd(hi, lo), fraction));
  }

  static __m128d at(const double* table, __m128d b) noexcept {
    // Distances stay far below 2^31 table steps, so 32-bit truncation is exact.
    const __m128i truncated = _mm_cvttpd_epi32(b);
    constexpr int last = static_cast<int>(KernelTables::intervals) - 1;
    const int i0 = std::min(_mm_cvtsi128_si32(truncated), last);
    const int i1 = std::min(_mm_cvtsi128_si32(_mm_shuffle_epi32(truncated, 1)), last);
    const __m128d p0 = _mm_loadu_pd(table + i0);
    const __m128d p1 = _mm_loadu_pd(table + i1);
    const __m128d lo = _mm_unpacklo_pd(p0, p1);
    const __m128d hi = _mm_unpackhi_pd(p0, p1);
    const __m128d fraction = _mm_sub_pd(b, _mm_set_pd(static_cast<double>(i1), static_cast<double>(i0)));
    return _mm_add_pd(lo, _mm_mul_pd(_mm_sub_pd(hi, lo), fraction));
  }

  static double at(const double* table, double b) noexcept {
    auto i = static_cast<std::int64_t>(b);
    if (i > static_cast<std::int64_t>(KernelTables::intervals) - 1)
      i = static_cast<std::int64_t>(KernelTables::intervals) - 1;
    return table[i] + (table[i + 1] - table[i]) * (b - static_cast<double>(i));
  }

  const double* sinc_;
  const double* window_;
  double cutoff_, halfWidth_, sincScale_, windowScale_;
};

// floor(x) and ceil(x) as integers for finite |x| < 2^62, inline: the base
// instruction set has no rounding instruction, and the library calls cost
// more than the rest of a frame's bookkeeping.
inline std::int64_t floorToInt(double x) noexcept {
  const auto t = static_cast<std::int64_t>(x);
  return static_cast<double>(t) > x ? t - 1 : t;
}

inline std::int64_t ceilToInt(double x) noexcept {
  const auto t = static_cast<std::int64_t>(x);
  return static_cast<double>(t) < x ? t + 1 : t;
}

// The kernel used for a fractional read that advances `rate` input frames per
// output frame: it narrows its pass band and widens in proportion above rate 1.
struct KernelShape {
  double cutoff;
  std::int64_t halfWidth; // taps on each side
};

inline KernelShape kernelShape(double rate) noexcept {
  const double cutoff = 0.94 * std::fmin(1.0, 1.0 / rate);
  return {cutoff, static_cast<std::int64_t>(std::ceil(24.0 / cutoff))};
}

// The kernel shape and evaluator of one read rate, remade only when the rate
// changes (during a glide): the rest of the time every read of a frame uses
// the same ones.
class RateKernel {
public:
  explicit RateKernel(const KernelTables& tables) noexcept
      : tables_(&tables), shape_(kernelShape(1.0)),
        evaluator_(tables, shape_.cutoff, static_cast<double>(shape_.halfWidth)) {}

  void use(double rate) noexcept {
    if (rate == rate_)
      return;
    rate_ = rate;
    shape_ = kernelShape(rate);
    evaluator_ = KernelEvaluator(*tables_, shape_.cutoff, static_cast<double>(shape_.halfWidth));
  }
  const KernelShape& shape() const noexcept { return shape_; }
  const KernelEvaluator& evaluator() const noexcept { return evaluator_; }

private:
  const KernelTables* tables_;
  double rate_ = 1.0;
  KernelShape shape_;
  KernelEvaluator evaluator_;
};

} // namespace sorvane::orlith
