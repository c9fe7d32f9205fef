#include "engine/orlith/VocoderBins.h"

#include <cmath>
#include <cstdint>
#include <immintrin.h>
#include <limits>

namespace sorvane::orlith {

namespace {

constexpr double sinCosLimit = 823549.0; // below 2^19 pi / 2, where the three-part reduction is exact enough

} // namespace

// One lane: plain double arithmetic.
namespace scalar_lanes {
namespace {

using V = double;
using M = bool;

inline V splat(double v) {
  return v;
}
inline V load(const double* p) {
  return *p;
}
inline V add(V a, V b) {
  return a + b;
}
inline V sub(V a, V b) {
  return a - b;
}
inline V mul(V a, V b) {
  return a * b;
}
inline V div(V a, V b) {
  return a / b;
}
inline V absv(V a) {
  return std::fabs(a);
}
inline V negv(V a) {
  return -a;
}
// floor without a library call: exact for every double.
inline V floorv(V a) {
  if (!(std::fabs(a) < 0x1p52))
    return a; // integers, infinities, NaN
  const double big = std::copysign(0x1p52, a);
  double t = (a + big) - big; // a rounded to an integer
  if (t > a)
    t -= 1.0;
  return std::copysign(t, a);
}
inline M lt(V a, V b) {
  return a < b;
}
inline M ge(V a, V b) {
  return a >= b;
}
inline M eq(V a, V b) {
  return a == b;
}
inline M neq(V a, V b) {
  return a != b;
}
inline V sel(M m, V a, V b) {
  return m ? a : b;
}
inline M mXor(M a, M b) {
  return a != b;
}
inline M signMask(V a) {
  return std::signbit(a);
}
inline V copySign(V magnitude, V sign) {
  return std::copysign(magnitude, sign);
}
inline V binIndexes(std::uint64_t h) {
  return static_cast<double>(h);
}
V atan2Wide(V y, V x);

#include "engine/orlith/VocoderBinsLanes.inc"

V atan2Wide(V y, V x) {
  return phaseAtan2(y, x);
}

} // namespace
} // namespace scalar_lanes

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif

// Four lanes of AVX; each operation rounds exactly as its scalar twin. A mask
// is true where its sign bit is set (comparisons set every bit).
namespace avx_lanes {
namespace {

using V = __m256d;
using M = __m256d;

inline V splat(double v) {
  return _mm256_set1_pd(v);
}
inline V load(const double* p) {
  return _mm256_loadu_pd(p);
}
inline V add(V a, V b) {
  return _mm256_add_pd(a, b);
}
inline V sub(V a, V b) {
  return _mm256_sub_pd(a, b);
}
inline V mul(V a, V b) {
  return _mm256_mul_pd(a, b);
}
inline V div(V a, V b) {
  return _mm256_div_pd(a, b);
}
inline V signBits() {
  return _mm256_set1_pd(-0.0);
}
inline V absv(V a) {
  return _mm256_andnot_pd(signBits(), a);
}
inline V negv(V a) {
  return _mm256_xor_pd(signBits(), a);
}
inline V floorv(V a) {
  return _mm256_round_pd(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}
inline M lt(V a, V b) {
  return _mm256_cmp_pd(a, b, _CMP_LT_OQ);
}
inline M ge(V a, V b) {
  return _mm256_cmp_pd(a, b, _CMP_GE_OQ);
}
inline M eq(V a, V b) {
  return _mm256_cmp_pd(a, b, _CMP_EQ_OQ);
}
inline M neq(V a, V b) {
  return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ);
}
inline V sel(M m, V a, V b) {
  return _mm256_blendv_pd(b, a, m);
}
inline M mXor(M a, M b) {
  return _mm256_xor_pd(a, b);
}
inline M signMask(V a) {
  return a;
}
inline V copySign(V magnitude, V sign) {
  return _mm256_or_pd(_mm256_andnot_pd(signBits(), magnitude), _mm256_and_pd(signBits(), sign));
}
inline V binIndexes(std::uint64_t h) {
  return _mm256_add_pd(_mm256_set1_pd(static_cast<double>(h)), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
}
inline bool allFinite(V a) {
  return _mm256_movemask_pd(_mm256_cmp_pd(absv(a), splat(std::numeric_limits<double>::max()), _CMP_LE_OQ)) == 0xf;
}
inline M le(V a, V b) {
  return _mm256_cmp_pd(a, b, _CMP_LE_OQ);
}
constexpr int lanes = 4;
constexpr unsigned allLanes = 0xf;
inline void store(double* p, V v) {
  _mm256_storeu_pd(p, v);
}
inline unsigned laneBits(M m) {
  return static_cast<unsigned>(_mm256_movemask_pd(m));
}
// Sign bits set in the first `count` lanes (count < 4).
inline __m256i firstLanes(unsigned count) {
  static constexpr std::int64_t bits[] = {-1, -1, -1, 0, 0, 0};
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + 3 - count));
}
inline V loadPart(const double* p, unsigned count) {
  return _mm256_maskload_pd(p, firstLanes(count));
}
inline void storePart(double* p, V v, unsigned count) {
  _mm256_maskstore_pd(p, firstLanes(count), v);
}
V atan2Wide(V y, V x);

#include "engine/orlith/VocoderBinsLanes.inc"
#include "engine/orlith/VocoderBinsWide.inc"

} // namespace
} // namespace avx_lanes

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
#endif

// Eight lanes of AVX-512, again rounding exactly as the scalar twins. A mask
// holds one bit per lane.
namespace avx512_lanes {
namespace {

using V = __m512d;
using M = __mmask8;

inline V splat(double v) {
  return _mm512_set1_pd(v);
}
inline V load(const double* p) {
  return _mm512_loadu_pd(p);
}
inline V add(V a, V b) {
  return _mm512_add_pd(a, b);
}
inline V sub(V a, V b) {
  return _mm512_sub_pd(a, b);
}
inline V mul(V a, V b) {
  return _mm512_mul_pd(a, b);
}
inline V div(V a, V b) {
  return _mm512_div_pd(a, b);
}
inline V signBits() {
  return _mm512_set1_pd(-0.0);
}
inline V absv(V a) {
  return _mm512_andnot_pd(signBits(), a);
}
inline V negv(V a) {
  return _mm512_xor_pd(signBits(), a);
}
// (The zero-masking form: GCC 12 warns about the plain one's undefined source.)
inline V floorv(V a) {
  return _mm512_maskz_roundscale_pd(0xff, a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}
inline M lt(V a, V b) {
  return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ);
}
inline M le(V a, V b) {
  return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ);
}
inline M ge(V a, V b) {
  return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ);
}
inline M eq(V a, V b) {
  return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ);
}
inline M neq(V a, V b) {
  return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ);
}
inline V sel(M m, V a, V b) {
  return _mm512_mask_blend_pd(m, b, a);
}
inline M mXor(M a, M b) {
  return static_cast<M>(a ^ b);
}
inline M signMask(V a) {
  return _mm512_movepi64_mask(_mm512_castpd_si512(a));
}
inline V copySign(V magnitude, V sign) {
  return _mm512_or_pd(_mm512_andnot_pd(signBits(), magnitude), _mm512_and_pd(signBits(), sign));
}
inline V binIndexes(std::uint64_t h) {
  return _mm512_add_pd(_mm512_set1_pd(static_cast<double>(h)), _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0));
}
inline bool allFinite(V a) {
  return le(absv(a), splat(std::numeric_limits<double>::max())) == 0xff;
}
constexpr int lanes = 8;
constexpr unsigned allLanes = 0xff;
inline void store(double* p, V v) {
  _mm512_storeu_pd(p, v);
}
inline unsigned laneBits(M m) {
  return m;
}
inline V loadPart(const double* p, unsigned count) {
  return _mm512_maskz_loadu_pd(static_cast<M>((1u << count) - 1), p);
}
inline void storePart(double* p, V v, unsigned count) {
  _mm512_mask_storeu_pd(p, static_cast<M>((1u << count) - 1), v);
}
V atan2Wide(V y, V x);

#include "engine/orlith/VocoderBinsLanes.inc"
#include "engine/orlith/VocoderBinsWide.inc"

} // namespace
} // namespace avx512_lanes

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

double phaseAtan2(double y, double x) noexcept {
  if (!std::isfinite(y) || !std::isfinite(x))
    return std::atan2(y, x);
  return scalar_lanes::atan2Lanes(y, x);
}

void phaseSinCos(double x, double& sine, double& cosine) noexcept {
  if (!(std::fabs(x) <= sinCosLimit)) {
    sine = std::sin(x);
    cosine = std::cos(x);
    return;
  }
  scalar_lanes::sinCosLanes(x, sine, cosine);
}

double princarg(double x) noexcept {
  return scalar_lanes::princargLanes(x);
}

void phaseAtan2s(const double* y, const double* x, double* out, std::uint64_t count, BinLanes lanes) noexcept {
  if (lanes == BinLanes::avx512) {
    avx512_lanes::atan2s(y, x, out, count);
    return;
  }
  if (lanes == BinLanes::avx) {
    avx_lanes::atan2s(y, x, out, count);
    return;
  }
  for (std::uint64_t i = 0; i < count; ++i)
    out[i] = phaseAtan2(y[i], x[i]);
}

void phaseSinCoss(const double* x, double* sine, double* cosine, std::uint64_t count, BinLanes lanes) noexcept {
  if (lanes == BinLanes::avx512) {
    avx512_lanes::sinCoss(x, sine, cosine, count);
    return;
  }
  if (lanes == BinLanes::avx) {
    avx_lanes::sinCoss(x, sine, cosine, count);
    return;
  }
  for (std::uint64_t i = 0; i < count; ++i)
    phaseSinCos(x[i], sine[i], cosine[i]);
}

void phaseAdvanceBins(const PhaseAdvanceBins& bins, std::uint64_t from, std::uint64_t to, BinLanes lanes) noexcept {
  if (lanes == BinLanes::avx512) {
    avx512_lanes::phaseAdvance(bins, from, to);
    return;
  }
  if (lanes == BinLanes::avx) {
    avx_lanes::phaseAdvance(bins, from, to);
    return;
  }
  for (std::uint64_t h = from; h < to; ++h)
    bins.candidateOffset[h] = scalar_lanes::phaseAdvanceLanes(bins, h);
}

void rotationBins(const double* phaseOffset, double* rotationCos, double* rotationSin, std::uint64_t from,
                  std::uint64_t to, BinLanes lanes) noexcept {
  std::uint64_t h = from;
  if (h == 0 && h < to) {
    phaseSinCos(phaseOffset[0], rotationSin[0], rotationCos[0]);
    ++h;
  }
  if (lanes == BinLanes::avx512) {
    avx512_lanes::rotation(phaseOffset, rotationCos, rotationSin, h, to);
    return;
  }
  if (lanes == BinLanes::avx) {
    avx_lanes::rotation(phaseOffset, rotationCos, rotationSin, h, to);
    return;
  }
  for (; h < to; ++h)
    if (phaseOffset[h] == phaseOffset[h - 1]) {
      rotationCos[h] = rotationCos[h - 1];
      rotationSin[h] = rotationSin[h - 1];
    } else {
      phaseSinCos(phaseOffset[h], rotationSin[h], rotationCos[h]);
    }
}

} // namespace sorvane::orlith
