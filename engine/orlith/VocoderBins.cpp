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
V atan2Wide(V y, V x);

#include "engine/orlith/VocoderBinsLanes.inc"

// Lanes with an infinity or NaN go through the scalar function.
V atan2Wide(V y, V x) {
  if (allFinite(y) && allFinite(x))
    return atan2Lanes(y, x);
  alignas(32) double ys[4], xs[4];
  _mm256_store_pd(ys, y);
  _mm256_store_pd(xs, x);
  for (int j = 0; j < 4; ++j)
    ys[j] = phaseAtan2(ys[j], xs[j]);
  return _mm256_load_pd(ys);
}

// False when a lane needs the scalar path (beyond the reduction's range).
inline bool sinCosWide(V x, V& sine, V& cosine) {
  if (_mm256_movemask_pd(_mm256_cmp_pd(absv(x), splat(sinCosLimit), _CMP_LE_OQ)) != 0xf)
    return false;
  sinCosLanes(x, sine, cosine);
  return true;
}

void atan2s(const double* y, const double* x, double* out, std::uint64_t count) {
  std::uint64_t i = 0;
  for (; i + 4 <= count; i += 4)
    _mm256_storeu_pd(out + i, atan2Wide(load(y + i), load(x + i)));
  for (; i < count; ++i)
    out[i] = phaseAtan2(y[i], x[i]);
}

void sinCoss(const double* x, double* sine, double* cosine, std::uint64_t count) {
  std::uint64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    V s, c;
    if (sinCosWide(load(x + i), s, c)) {
      _mm256_storeu_pd(sine + i, s);
      _mm256_storeu_pd(cosine + i, c);
    } else {
      for (int j = 0; j < 4; ++j)
        phaseSinCos(x[i + j], sine[i + j], cosine[i + j]);
    }
  }
  for (; i < count; ++i)
    phaseSinCos(x[i], sine[i], cosine[i]);
}

void phaseAdvance(const PhaseAdvanceBins& bins, std::uint64_t h, std::uint64_t to) {
  for (; h + 4 <= to; h += 4)
    _mm256_storeu_pd(bins.candidateOffset + h, phaseAdvanceLanes(bins, h));
  for (; h < to; ++h)
    bins.candidateOffset[h] = scalar_lanes::phaseAdvanceLanes(bins, h);
}

void rotation(const double* phase, double* rc, double* rs, std::uint64_t h, std::uint64_t to) {
  for (; h + 4 <= to; h += 4) {
    const V p = load(phase + h);
    const int same = _mm256_movemask_pd(eq(p, load(phase + h - 1)));
    if (same == 0xf) {
      _mm256_storeu_pd(rc + h, splat(rc[h - 1]));
      _mm256_storeu_pd(rs + h, splat(rs[h - 1]));
      continue;
    }
    V s, c;
    if (sinCosWide(p, s, c)) {
      _mm256_storeu_pd(rc + h, c);
      _mm256_storeu_pd(rs + h, s);
    } else {
      for (int j = 0; j < 4; ++j)
        phaseSinCos(phase[h + j], rs[h + j], rc[h + j]);
    }
    // A bin equal to the one before takes its values (this keeps the sign
    // of a zero sine along a run, as the one-bin-at-a-time pass does).
    for (int j = 0; j < 4; ++j)
      if (same & (1 << j)) {
        rc[h + j] = rc[h + j - 1];
        rs[h + j] = rs[h + j - 1];
      }
  }
  for (; h < to; ++h)
    if (phase[h] == phase[h - 1]) {
      rc[h] = rc[h - 1];
      rs[h] = rs[h - 1];
    } else {
      phaseSinCos(phase[h], rs[h], rc[h]);
    }
}

} // namespace
} // namespace avx_lanes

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

void phaseAtan2s(const double* y, const double* x, double* out, std::uint64_t count, bool wide) noexcept {
  if (wide) {
    avx_lanes::atan2s(y, x, out, count);
    return;
  }
  for (std::uint64_t i = 0; i < count; ++i)
    out[i] = phaseAtan2(y[i], x[i]);
}

void phaseSinCoss(const double* x, double* sine, double* cosine, std::uint64_t count, bool wide) noexcept {
  if (wide) {
    avx_lanes::sinCoss(x, sine, cosine, count);
    return;
  }
  for (std::uint64_t i = 0; i < count; ++i)
    phaseSinCos(x[i], sine[i], cosine[i]);
}

void phaseAdvanceBins(const PhaseAdvanceBins& bins, std::uint64_t from, std::uint64_t to, bool wide) noexcept {
  if (wide) {
    avx_lanes::phaseAdvance(bins, from, to);
    return;
  }
  for (std::uint64_t h = from; h < to; ++h)
    bins.candidateOffset[h] = scalar_lanes::phaseAdvanceLanes(bins, h);
}

void rotationBins(const double* phaseOffset, double* rotationCos, double* rotationSin, std::uint64_t from,
                  std::uint64_t to, bool wide) noexcept {
  std::uint64_t h = from;
  if (h == 0 && h < to) {
    phaseSinCos(phaseOffset[0], rotationSin[0], rotationCos[0]);
    ++h;
  }
  if (wide) {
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
