#include "engine/orlith/Fft.h"

#include "engine/orlith/Kernels.h"
#include "platform/Simd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <emmintrin.h>
#include <immintrin.h>
#include <numbers>
#include <type_traits>
#include <utility>

namespace sorvane::orlith {

namespace {

// Points of the spans in which the small stages run (4 KiB of data).
constexpr std::uint64_t cachedSpan = 256;

// The end of a pass from `index` towards `length` with `units` to spend.
std::uint64_t passEnd(std::uint64_t index, std::uint64_t length, std::uint64_t units) noexcept {
  return units >= length - index ? length : index + units;
}

// One butterfly: t = w x b with w = cos -+ i sin; b = a - t; a = a + t.
template <bool Inverse>
inline void butterfly(double* ar, double* ai, double* br, double* bi, double c, double sn) noexcept {
  const double tr = Inverse ? c * *br - sn * *bi : c * *br + sn * *bi;
  const double ti = Inverse ? c * *bi + sn * *br : c * *bi - sn * *br;
  *br = *ar - tr;
  *bi = *ai - ti;
  *ar = *ar + tr;
  *ai = *ai + ti;
}

// Butterflies k to k + 1 of one block at once, each lane computing exactly
// what the scalar butterfly computes.
template <bool Inverse>
inline void butterflyPair(double* ar, double* ai, double* br, double* bi, const double* c, const double* sn) noexcept {
  const __m128d vc = _mm_loadu_pd(c);
  const __m128d vs = _mm_loadu_pd(sn);
  const __m128d xr = _mm_loadu_pd(br);
  const __m128d xi = _mm_loadu_pd(bi);
  const __m128d tr =
      Inverse ? _mm_sub_pd(_mm_mul_pd(vc, xr), _mm_mul_pd(vs, xi)) : _mm_add_pd(_mm_mul_pd(vc, xr), _mm_mul_pd(vs, xi));
  const __m128d ti =
      Inverse ? _mm_add_pd(_mm_mul_pd(vc, xi), _mm_mul_pd(vs, xr)) : _mm_sub_pd(_mm_mul_pd(vc, xi), _mm_mul_pd(vs, xr));
  const __m128d yr = _mm_loadu_pd(ar);
  const __m128d yi = _mm_loadu_pd(ai);
  _mm_storeu_pd(br, _mm_sub_pd(yr, tr));
  _mm_storeu_pd(bi, _mm_sub_pd(yi, ti));
  _mm_storeu_pd(ar, _mm_add_pd(yr, tr));
  _mm_storeu_pd(ai, _mm_add_pd(yi, ti));
}

// Four butterflies k to k + 3 of one block per step over [k, end), with
// 256-bit registers; used only where the processor has AVX. No fused
// multiply-add: every lane rounds exactly as the scalar butterfly does.
template <bool Inverse>
SORVANE_TARGET_AVX std::uint64_t butterflyQuads(double* ar, double* ai, double* br, double* bi, const double* c,
                                                const double* sn, std::uint64_t k, std::uint64_t end) noexcept {
  for (; k + 4 <= end; k += 4) {
    const __m256d vc = _mm256_loadu_pd(c + k);
    const __m256d vs = _mm256_loadu_pd(sn + k);
    const __m256d xr = _mm256_loadu_pd(br + k);
    const __m256d xi = _mm256_loadu_pd(bi + k);
    const __m256d tr = Inverse ? _mm256_sub_pd(_mm256_mul_pd(vc, xr), _mm256_mul_pd(vs, xi))
                               : _mm256_add_pd(_mm256_mul_pd(vc, xr), _mm256_mul_pd(vs, xi));
    const __m256d ti = Inverse ? _mm256_add_pd(_mm256_mul_pd(vc, xi), _mm256_mul_pd(vs, xr))
                               : _mm256_sub_pd(_mm256_mul_pd(vc, xi), _mm256_mul_pd(vs, xr));
    const __m256d yr = _mm256_loadu_pd(ar + k);
    const __m256d yi = _mm256_loadu_pd(ai + k);
    _mm256_storeu_pd(br + k, _mm256_sub_pd(yr, tr));
    _mm256_storeu_pd(bi + k, _mm256_sub_pd(yi, ti));
    _mm256_storeu_pd(ar + k, _mm256_add_pd(yr, tr));
    _mm256_storeu_pd(ai + k, _mm256_add_pd(yi, ti));
  }
  return k;
}

// Stage 2 (blocks of one butterfly), four blocks per step: the blocks'
// first and second elements gathered into lanes. Returns the blocks done.
template <bool Inverse>
SORVANE_TARGET_AVX std::uint64_t butterflyOnesAvx(double* ar, double* ai, double c0, double s0,
                                                  std::uint64_t count) noexcept {
  const __m256d vc = _mm256_set1_pd(c0), vs = _mm256_set1_pd(s0);
  std::uint64_t done = 0;
  for (; done + 4 <= count; done += 4, ar += 8, ai += 8) {
    const __m256d r0 = _mm256_loadu_pd(ar), r1 = _mm256_loadu_pd(ar + 4);
    const __m256d i0 = _mm256_loadu_pd(ai), i1 = _mm256_loadu_pd(ai + 4);
    const __m256d yr = _mm256_unpacklo_pd(r0, r1), xr = _mm256_unpackhi_pd(r0, r1);
    const __m256d yi = _mm256_unpacklo_pd(i0, i1), xi = _mm256_unpackhi_pd(i0, i1);
    const __m256d tr = Inverse ? _mm256_sub_pd(_mm256_mul_pd(vc, xr), _mm256_mul_pd(vs, xi))
                               : _mm256_add_pd(_mm256_mul_pd(vc, xr), _mm256_mul_pd(vs, xi));
    const __m256d ti = Inverse ? _mm256_add_pd(_mm256_mul_pd(vc, xi), _mm256_mul_pd(vs, xr))
                               : _mm256_sub_pd(_mm256_mul_pd(vc, xi), _mm256_mul_pd(vs, xr));
    const __m256d ur = _mm256_add_pd(yr, tr), vr = _mm256_sub_pd(yr, tr);
    const __m256d ui = _mm256_add_pd(yi, ti), vi = _mm256_sub_pd(yi, ti);
    _mm256_storeu_pd(ar, _mm256_unpacklo_pd(ur, vr));
    _mm256_storeu_pd(ar + 4, _mm256_unpackhi_pd(ur, vr));
    _mm256_storeu_pd(ai, _mm256_unpacklo_pd(ui, vi));
    _mm256_storeu_pd(ai + 4, _mm256_unpackhi_pd(ui, vi));
  }
  return done;
}

// Stage 4 (blocks of two butterflies), two whole blocks per step: their
// first halves in one register, their second halves in another. Returns
// the blocks done.
template <bool Inverse>
SORVANE_TARGET_AVX std::uint64_t butterflyTwosAvx(double* ar, double* ai, const double* c, const double* sn,
                                                  std::uint64_t blocks) noexcept {
  const __m256d vc = _mm256_set_pd(c[1], c[0], c[1], c[0]), vs = _mm256_set_pd(sn[1], sn[0], sn[1], sn[0]);
  std::uint64_t done = 0;
  for (; done + 2 <= blocks; done += 2, ar += 8, ai += 8) {
    const __m256d r0 = _mm256_loadu_pd(ar), r1 = _mm256_loadu_pd(ar + 4);
    const __m256d i0 = _mm256_loadu_pd(ai), i1 = _mm256_loadu_pd(ai + 4);
    const __m256d yr = _mm256_permute2f128_pd(r0, r1, 0x20), xr = _mm256_permute2f128_pd(r0, r1, 0x31);
    const __m256d yi = _mm256_permute2f128_pd(i0, i1, 0x20), xi = _mm256_permute2f128_pd(i0, i1, 0x31);
    const __m256d tr = Inverse ? _mm256_sub_pd(_mm256_mul_pd(vc, xr), _mm256_mul_pd(vs, xi))
                               : _mm256_add_pd(_mm256_mul_pd(vc, xr), _mm256_mul_pd(vs, xi));
    const __m256d ti = Inverse ? _mm256_add_pd(_mm256_mul_pd(vc, xi), _mm256_mul_pd(vs, xr))
                               : _mm256_sub_pd(_mm256_mul_pd(vc, xi), _mm256_mul_pd(vs, xr));
    const __m256d ur = _mm256_add_pd(yr, tr), vr = _mm256_sub_pd(yr, tr);
    const __m256d ui = _mm256_add_pd(yi, ti), vi = _mm256_sub_pd(yi, ti);
    _mm256_storeu_pd(ar, _mm256_permute2f128_pd(ur, vr, 0x20));
    _mm256_storeu_pd(ar + 4, _mm256_permute2f128_pd(ur, vr, 0x31));
    _mm256_storeu_pd(ai, _mm256_permute2f128_pd(ui, vi, 0x20));
    _mm256_storeu_pd(ai + 4, _mm256_permute2f128_pd(ui, vi, 0x31));
  }
  return done;
}

// `blocks` whole blocks of a stage with half >= 4, four butterflies per step.
template <bool Inverse>
SORVANE_TARGET_AVX void butterflyBlocksAvx(double* re, double* im, const double* c, const double* sn,
                                           std::uint64_t half, std::uint64_t blocks) noexcept {
  for (std::uint64_t b = 0; b < blocks; ++b, re += 2 * half, im += 2 * half)
    butterflyQuads<Inverse>(re, im, re + half, im + half, c, sn, 0, half);
}

// The next `count` butterflies of the current stage in order, from
// (blockOffset, index); leaves the progress at the butterfly after them.
// Butterflies of one stage are independent, so the grouping changes nothing.
template <bool Inverse>
void runButterflies(double* re, double* im, const double* c, const double* sn, std::uint64_t half, FftProgress& p,
                    std::uint64_t count, bool avx) noexcept {
  const std::uint64_t s = 2 * half;
  while (count > 0) {
    double* ar = re + p.blockOffset;
    double* ai = im + p.blockOffset;
    if (half == 1) {
      // Blocks of one butterfly: run them back to back.
      const double c0 = c[0], s0 = sn[0];
      // Two blocks per step: their first and second elements gathered into
      // lanes, each lane computing the scalar butterfly.
      const __m128d vc = _mm_set1_pd(c0), vs = _mm_set1_pd(s0);
      if (avx) {
        const std::uint64_t done = butterflyOnesAvx<Inverse>(ar, ai, c0, s0, count);
        count -= done;
        ar += 2 * done;
        ai += 2 * done;
      }
      for (; count >= 2; count -= 2, ar += 4, ai += 4) {
        const __m128d r0 = _mm_loadu_pd(ar), r1 = _mm_loadu_pd(ar + 2);
        const __m128d i0 = _mm_loadu_pd(ai), i1 = _mm_loadu_pd(ai + 2);
        const __m128d yr = _mm_unpacklo_pd(r0, r1), xr = _mm_unpackhi_pd(r0, r1);
        const __m128d yi = _mm_unpacklo_pd(i0, i1), xi = _mm_unpackhi_pd(i0, i1);
        const __m128d tr = Inverse ? _mm_sub_pd(_mm_mul_pd(vc, xr), _mm_mul_pd(vs, xi))
                                   : _mm_add_pd(_mm_mul_pd(vc, xr), _mm_mul_pd(vs, xi));
        const __m128d ti = Inverse ? _mm_add_pd(_mm_mul_pd(vc, xi), _mm_mul_pd(vs, xr))
                                   : _mm_sub_pd(_mm_mul_pd(vc, xi), _mm_mul_pd(vs, xr));
        const __m128d ur = _mm_add_pd(yr, tr), vr = _mm_sub_pd(yr, tr);
        const __m128d ui = _mm_add_pd(yi, ti), vi = _mm_sub_pd(yi, ti);
        _mm_storeu_pd(ar, _mm_unpacklo_pd(ur, vr));
        _mm_storeu_pd(ar + 2, _mm_unpackhi_pd(ur, vr));
        _mm_storeu_pd(ai, _mm_unpacklo_pd(ui, vi));
        _mm_storeu_pd(ai + 2, _mm_unpackhi_pd(ui, vi));
      }
      for (; count > 0; --count, ar += 2, ai += 2)
        butterfly<Inverse>(ar, ai, ar + 1, ai + 1, c0, s0);
      p.blockOffset = static_cast<std::uint64_t>(ar - re);
      return;
    }
    if (half >= 4 && avx && p.index == 0 && count >= half) {
      const std::uint64_t blocks = count / half;
      butterflyBlocksAvx<Inverse>(ar, ai, c, sn, half, blocks);
      count -= blocks * half;
      p.blockOffset += blocks * s;
      continue;
    }
    if (half == 2 && avx && p.index == 0 && count >= 4) {
      const std::uint64_t done = butterflyTwosAvx<Inverse>(ar, ai, c, sn, count / 2);
      count -= 2 * done;
      p.blockOffset += 4 * done;
      continue;
    }
    const std::uint64_t end = count >= half - p.index ? half : p.index + count;
    std::uint64_t k = p.index;
    if (k & 1) {
      butterfly<Inverse>(ar + k, ai + k, ar + k + half, ai + k + half, c[k], sn[k]);
      ++k;
    }
    if (avx && half >= 4) {
      // Quads from a k that is a multiple of four, as far as possible.
      if (k % 4 != 0 && k + 2 <= end) {
        butterflyPair<Inverse>(ar + k, ai + k, ar + k + half, ai + k + half, c + k, sn + k);
        k += 2;
      }
      k = butterflyQuads<Inverse>(ar, ai, ar + half, ai + half, c, sn, k, end);
    }
    for (; k + 2 <= end; k += 2)
      butterflyPair<Inverse>(ar + k, ai + k, ar + k + half, ai + k + half, c + k, sn + k);
    for (; k < end; ++k)
      butterfly<Inverse>(ar + k, ai + k, ar + k + half, ai + k + half, c[k], sn[k]);
    count -= end - p.index;
    if (end < half) {
      p.index = end;
      return;
    }
    p.index = 0;
    p.blockOffset += s;
  }
}

// One four-point group of the stage pair (s, 2s): points x0 to x3 at k,
// k + s/2, k + s and k + 3s/2 of a block of 2s; butterflies A (x0, x1) and
// B (x2, x3) of stage s, then C (x0, x2) and D (x1, x3) of stage 2s. Runs
// the group's butterflies from `first` to `last` (0 to 4).
template <bool Inverse>
inline void groupSteps(double* re, double* im, std::uint64_t half, const double* c1, const double* s1, const double* c2,
                       const double* s2, std::uint64_t k, unsigned first, unsigned last) noexcept {
  double* r0 = re + k;
  double* i0 = im + k;
  for (unsigned step = first; step < last; ++step)
    switch (step) {
    case 0:
      butterfly<Inverse>(r0, i0, r0 + half, i0 + half, c1[k], s1[k]);
      break;
    case 1:
      butterfly<Inverse>(r0 + 2 * half, i0 + 2 * half, r0 + 3 * half, i0 + 3 * half, c1[k], s1[k]);
      break;
    case 2:
      butterfly<Inverse>(r0, i0, r0 + 2 * half, i0 + 2 * half, c2[k], s2[k]);
      break;
    default:
      butterfly<Inverse>(r0 + half, i0 + half, r0 + 3 * half, i0 + 3 * half, c2[k + half], s2[k + half]);
      break;
    }
}

// t = w x b; b = a - t; a = a + t over four lanes, as the scalar butterfly.
template <bool Inverse>
SORVANE_TARGET_AVX __attribute__((always_inline)) inline void
butterflyLanes(__m256d& ar, __m256d& ai, __m256d& br, __m256d& bi, __m256d c, __m256d sn) noexcept {
  const __m256d tr = Inverse ? _mm256_sub_pd(_mm256_mul_pd(c, br), _mm256_mul_pd(sn, bi))
                             : _mm256_add_pd(_mm256_mul_pd(c, br), _mm256_mul_pd(sn, bi));
  const __m256d ti = Inverse ? _mm256_add_pd(_mm256_mul_pd(c, bi), _mm256_mul_pd(sn, br))
                             : _mm256_sub_pd(_mm256_mul_pd(c, bi), _mm256_mul_pd(sn, br));
  br = _mm256_sub_pd(ar, tr);
  bi = _mm256_sub_pd(ai, ti);
  ar = _mm256_add_pd(ar, tr);
  ai = _mm256_add_pd(ai, ti);
}

// Groups k to k + 3 of one block at once, `quads` times over consecutive k
// (which must stay within the block).
template <bool Inverse>
SORVANE_TARGET_AVX void groupQuads(double* re, double* im, std::uint64_t half, const double* c1, const double* s1,
                                   const double* c2, const double* s2, std::uint64_t k, std::uint64_t quads) noexcept {
  for (; quads > 0; --quads, k += 4) {
    double* r = re + k;
    double* i = im + k;
    __m256d r0 = _mm256_loadu_pd(r), i0 = _mm256_loadu_pd(i);
    __m256d r1 = _mm256_loadu_pd(r + half), i1 = _mm256_loadu_pd(i + half);
    __m256d r2 = _mm256_loadu_pd(r + 2 * half), i2 = _mm256_loadu_pd(i + 2 * half);
    __m256d r3 = _mm256_loadu_pd(r + 3 * half), i3 = _mm256_loadu_pd(i + 3 * half);
    const __m256d w1c = _mm256_loadu_pd(c1 + k), w1s = _mm256_loadu_pd(s1 + k);
    butterflyLanes<Inverse>(r0, i0, r1, i1, w1c, w1s);
    butterflyLanes<Inverse>(r2, i2, r3, i3, w1c, w1s);
    butterflyLanes<Inverse>(r0, i0, r2, i2, _mm256_loadu_pd(c2 + k), _mm256_loadu_pd(s2 + k));
    butterflyLanes<Inverse>(r1, i1, r3, i3, _mm256_loadu_pd(c2 + k + half), _mm256_loadu_pd(s2 + k + half));
    _mm256_storeu_pd(r, r0);
    _mm256_storeu_pd(i, i0);
    _mm256_storeu_pd(r + half, r1);
    _mm256_storeu_pd(i + half, i1);
    _mm256_storeu_pd(r + 2 * half, r2);
    _mm256_storeu_pd(i + 2 * half, i2);
    _mm256_storeu_pd(r + 3 * half, r3);
    _mm256_storeu_pd(i + 3 * half, i3);
  }
}

// Units [unit, unit + count) of the pass over the stage pair (s, 2s): four
// units per group, groups ordered by block and then by k.
template <bool Inverse>
void runPairs(double* re, double* im, const double* c1, const double* s1, const double* c2, const double* s2,
              std::uint64_t s, std::uint64_t unit, std::uint64_t count, bool avx) noexcept {
  const std::uint64_t half = s / 2;
  const unsigned halfBits = static_cast<unsigned>(std::countr_zero(half));
  const std::uint64_t end = unit + count;
  while (unit < end) {
    const std::uint64_t group = unit / 4;
    const std::uint64_t k = group & (half - 1);
    double* blockRe = re + (group >> halfBits) * 2 * s;
    double* blockIm = im + (group >> halfBits) * 2 * s;
    const auto step = static_cast<unsigned>(unit % 4);
    if (step != 0 || end - unit < 4) {
      const unsigned last = static_cast<unsigned>(std::min<std::uint64_t>(4, step + (end - unit)));
      groupSteps<Inverse>(blockRe, blockIm, half, c1, s1, c2, s2, k, step, last);
      unit += last - step;
      continue;
    }
    // Whole blocks at once, then whole groups up to the end of the block or
    // of the units.
    if (avx && k == 0 && half >= 4 && (end - unit) / 4 >= half) {
      const std::uint64_t blocks = (end - unit) / 4 >> halfBits;
      for (std::uint64_t b = 0; b < blocks; ++b)
        groupQuads<Inverse>(blockRe + b * 2 * s, blockIm + b * 2 * s, half, c1, s1, c2, s2, 0, half / 4);
      unit += 4 * blocks * half;
      continue;
    }
    const std::uint64_t groups = std::min(half - k, (end - unit) / 4);
    std::uint64_t g = 0;
    if (avx && half >= 4) {
      // Quads from a k that is a multiple of four, as far as possible.
      for (; g < groups && (k + g) % 4 != 0; ++g)
        groupSteps<Inverse>(blockRe, blockIm, half, c1, s1, c2, s2, k + g, 0, 4);
      const std::uint64_t quads = (groups - g) / 4;
      groupQuads<Inverse>(blockRe, blockIm, half, c1, s1, c2, s2, k + g, quads);
      g += 4 * quads;
    }
    for (; g < groups; ++g)
      groupSteps<Inverse>(blockRe, blockIm, half, c1, s1, c2, s2, k + g, 0, 4);
    unit += 4 * groups;
  }
}

// Eight-lane passes, used where the processor has AVX-512 and the size is
// at least 32: stages 2 to 32 together over 32-point blocks held in
// registers, then stage triples (s, 2s, 4s) over eight-point groups, a pair
// or a single stage where fewer are left, eight groups or butterflies per
// step. Every lane computes exactly the scalar butterfly, so the bits are
// those of the other paths.

// GCC 12 takes the AVX-512 headers' deliberately undefined pass-through
// operand of the unmasked shuffles for an uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Points of the spans in which the small stages of the eight-lane passes run
// (4 KiB of data, so the last pass over the whole array is a triple at 2048).
constexpr std::uint64_t wideSpan = 256;

template <bool Inverse>
SORVANE_TARGET_AVX512 __attribute__((always_inline)) inline void
butterflyEights(__m512d& ar, __m512d& ai, __m512d& br, __m512d& bi, __m512d c, __m512d sn) noexcept {
  const __m512d tr = Inverse ? _mm512_sub_pd(_mm512_mul_pd(c, br), _mm512_mul_pd(sn, bi))
                             : _mm512_add_pd(_mm512_mul_pd(c, br), _mm512_mul_pd(sn, bi));
  const __m512d ti = Inverse ? _mm512_add_pd(_mm512_mul_pd(c, bi), _mm512_mul_pd(sn, br))
                             : _mm512_sub_pd(_mm512_mul_pd(c, bi), _mm512_mul_pd(sn, br));
  br = _mm512_sub_pd(ar, tr);
  bi = _mm512_sub_pd(ai, ti);
  ar = _mm512_add_pd(ar, tr);
  ai = _mm512_add_pd(ai, ti);
}

// The twiddles of stages 2 to 32 laid out for firstBlocks.
struct FirstTwiddles {
  __m512d c2, s2, c4, s4, c8, s8, c16, s16, c32a, s32a, c32b, s32b;
};

// Stages 2, 4 and 8 of two 8-point blocks held in registers (a and b, real
// and imaginary parts): lanes hold the blocks' points side by side (pairs of
// lanes), and 128-bit shuffles bring each stage's butterfly partners into
// matching lanes. The blocks come back in their own order.
template <bool Inverse>
SORVANE_TARGET_AVX512 __attribute__((always_inline)) inline void
eightPointPair(__m512d& ar, __m512d& ai, __m512d& br, __m512d& bi, const FirstTwiddles& w) noexcept {
  // Chunk j of e holds point 2j of both blocks, of o point 2j + 1.
  __m512d er = _mm512_unpacklo_pd(ar, br), ei = _mm512_unpacklo_pd(ai, bi);
  __m512d orr = _mm512_unpackhi_pd(ar, br), oi = _mm512_unpackhi_pd(ai, bi);
  butterflyEights<Inverse>(er, ei, orr, oi, w.c2, w.s2);
  // Points 0, 4, 1, 5 and 2, 6, 3, 7.
  __m512d pr = _mm512_shuffle_f64x2(er, orr, 0x88), pi = _mm512_shuffle_f64x2(ei, oi, 0x88);
  __m512d qr = _mm512_shuffle_f64x2(er, orr, 0xdd), qi = _mm512_shuffle_f64x2(ei, oi, 0xdd);
  butterflyEights<Inverse>(pr, pi, qr, qi, w.c4, w.s4);
  // Points 0 to 3 and 4 to 7.
  __m512d ur = _mm512_shuffle_f64x2(pr, qr, 0x88), ui = _mm512_shuffle_f64x2(pi, qi, 0x88);
  __m512d vr = _mm512_shuffle_f64x2(pr, qr, 0xdd), vi = _mm512_shuffle_f64x2(pi, qi, 0xdd);
  butterflyEights<Inverse>(ur, ui, vr, vi, w.c8, w.s8);
  const __m512i firsts = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i seconds = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
  ar = _mm512_permutex2var_pd(ur, firsts, vr);
  ai = _mm512_permutex2var_pd(ui, firsts, vi);
  br = _mm512_permutex2var_pd(ur, seconds, vr);
  bi = _mm512_permutex2var_pd(ui, seconds, vi);
}

// `blocks` whole 32-point blocks of stages 2 to 32, each held in registers
// from load to store: stages 2, 4 and 8 on its four 8-point blocks, then 16
// and 32 across them.
template <bool Inverse>
SORVANE_TARGET_AVX512 void firstBlocks(double* re, double* im, const double* const* c, const double* const* sn,
                                       std::uint64_t blocks) noexcept {
  FirstTwiddles w;
  w.c2 = _mm512_set1_pd(c[0][0]), w.s2 = _mm512_set1_pd(sn[0][0]);
  w.c4 = _mm512_set_pd(c[1][1], c[1][1], c[1][1], c[1][1], c[1][0], c[1][0], c[1][0], c[1][0]);
  w.s4 = _mm512_set_pd(sn[1][1], sn[1][1], sn[1][1], sn[1][1], sn[1][0], sn[1][0], sn[1][0], sn[1][0]);
  w.c8 = _mm512_set_pd(c[2][3], c[2][3], c[2][2], c[2][2], c[2][1], c[2][1], c[2][0], c[2][0]);
  w.s8 = _mm512_set_pd(sn[2][3], sn[2][3], sn[2][2], sn[2][2], sn[2][1], sn[2][1], sn[2][0], sn[2][0]);
  w.c16 = _mm512_loadu_pd(c[3]), w.s16 = _mm512_loadu_pd(sn[3]);
  w.c32a = _mm512_loadu_pd(c[4]), w.s32a = _mm512_loadu_pd(sn[4]);
  w.c32b = _mm512_loadu_pd(c[4] + 8), w.s32b = _mm512_loadu_pd(sn[4] + 8);
  for (std::uint64_t b = 0; b < blocks; ++b, re += 32, im += 32) {
    __m512d r0 = _mm512_loadu_pd(re), r1 = _mm512_loadu_pd(re + 8);
    __m512d r2 = _mm512_loadu_pd(re + 16), r3 = _mm512_loadu_pd(re + 24);
    __m512d i0 = _mm512_loadu_pd(im), i1 = _mm512_loadu_pd(im + 8);
    __m512d i2 = _mm512_loadu_pd(im + 16), i3 = _mm512_loadu_pd(im + 24);
    eightPointPair<Inverse>(r0, i0, r1, i1, w);
    eightPointPair<Inverse>(r2, i2, r3, i3, w);
    butterflyEights<Inverse>(r0, i0, r1, i1, w.c16, w.s16);
    butterflyEights<Inverse>(r2, i2, r3, i3, w.c16, w.s16);
    butterflyEights<Inverse>(r0, i0, r2, i2, w.c32a, w.s32a);
    butterflyEights<Inverse>(r1, i1, r3, i3, w.c32b, w.s32b);
    _mm512_storeu_pd(re, r0);
    _mm512_storeu_pd(re + 8, r1);
    _mm512_storeu_pd(re + 16, r2);
    _mm512_storeu_pd(re + 24, r3);
    _mm512_storeu_pd(im, i0);
    _mm512_storeu_pd(im + 8, i1);
    _mm512_storeu_pd(im + 16, i2);
    _mm512_storeu_pd(im + 24, i3);
  }
}

// The stage triple (s, 2s, 4s) with h = s / 2 runs over eight-point groups:
// points x0 to x7 at k + j h (k < h) of a block of 8h, with the butterflies
// (x0, x1), (x2, x3), (x4, x5), (x6, x7) of stage s, then (x0, x2), (x1, x3),
// (x4, x6), (x5, x7) of 2s, then (xj, xj+4) of 4s. A pair (s, 2s) uses the
// tables of its two stages only.
struct TripleTables {
  const double* c[3];
  const double* sn[3];
};

// Groups k0 to k0 + count - 1 of `blocks` consecutive blocks of the stage
// triple, eight groups per step (k0 and count multiples of eight); each
// eight groups' twiddles are loaded once for all the blocks. H is h when
// known at compile time, else 0. Groups of one pass touch disjoint points,
// so their order changes no bit.
template <bool Inverse, std::uint64_t H>
SORVANE_TARGET_AVX512 void octetGroups(double* re, double* im, std::uint64_t h, const TripleTables& t, std::uint64_t k0,
                                       std::uint64_t count, std::uint64_t blocks) noexcept {
  if (H != 0)
    h = H;
  const std::uint64_t end = k0 + count;
  for (std::uint64_t k = k0; k < end; k += 8) {
    const __m512d c1 = _mm512_loadu_pd(t.c[0] + k), s1 = _mm512_loadu_pd(t.sn[0] + k);
    const __m512d c2a = _mm512_loadu_pd(t.c[1] + k), s2a = _mm512_loadu_pd(t.sn[1] + k);
    const __m512d c2b = _mm512_loadu_pd(t.c[1] + k + h), s2b = _mm512_loadu_pd(t.sn[1] + k + h);
    const double* c3 = t.c[2] + k;
    const double* s3 = t.sn[2] + k;
    double* r = re + k;
    double* i = im + k;
    for (std::uint64_t b = 0; b < blocks; ++b, r += 8 * h, i += 8 * h) {
      __m512d xr[8], xi[8];
#pragma GCC unroll 8
      for (unsigned j = 0; j < 8; ++j) {
        xr[j] = _mm512_loadu_pd(r + j * h);
        xi[j] = _mm512_loadu_pd(i + j * h);
      }
#pragma GCC unroll 4
      for (unsigned j = 0; j < 8; j += 2)
        butterflyEights<Inverse>(xr[j], xi[j], xr[j + 1], xi[j + 1], c1, s1);
      butterflyEights<Inverse>(xr[0], xi[0], xr[2], xi[2], c2a, s2a);
      butterflyEights<Inverse>(xr[1], xi[1], xr[3], xi[3], c2b, s2b);
      butterflyEights<Inverse>(xr[4], xi[4], xr[6], xi[6], c2a, s2a);
      butterflyEights<Inverse>(xr[5], xi[5], xr[7], xi[7], c2b, s2b);
#pragma GCC unroll 4
      for (unsigned j = 0; j < 4; ++j)
        butterflyEights<Inverse>(xr[j], xi[j], xr[j + 4], xi[j + 4], _mm512_loadu_pd(c3 + j * h),
                                 _mm512_loadu_pd(s3 + j * h));
#pragma GCC unroll 8
      for (unsigned j = 0; j < 8; ++j) {
        _mm512_storeu_pd(r + j * h, xr[j]);
        _mm512_storeu_pd(i + j * h, xi[j]);
      }
    }
  }
}

// Groups k to k + count - 1 of one block of the stage pair (s, 2s), eight
// per step (k and count multiples of eight).
template <bool Inverse>
SORVANE_TARGET_AVX512 void groupEights(double* re, double* im, std::uint64_t half, const double* c1, const double* s1,
                                       const double* c2, const double* s2, std::uint64_t k,
                                       std::uint64_t count) noexcept {
  const std::uint64_t end = k + count;
  for (; k < end; k += 8) {
    double* r = re + k;
    double* i = im + k;
    __m512d r0 = _mm512_loadu_pd(r), i0 = _mm512_loadu_pd(i);
    __m512d r1 = _mm512_loadu_pd(r + half), i1 = _mm512_loadu_pd(i + half);
    __m512d r2 = _mm512_loadu_pd(r + 2 * half), i2 = _mm512_loadu_pd(i + 2 * half);
    __m512d r3 = _mm512_loadu_pd(r + 3 * half), i3 = _mm512_loadu_pd(i + 3 * half);
    const __m512d w1c = _mm512_loadu_pd(c1 + k), w1s = _mm512_loadu_pd(s1 + k);
    butterflyEights<Inverse>(r0, i0, r1, i1, w1c, w1s);
    butterflyEights<Inverse>(r2, i2, r3, i3, w1c, w1s);
    butterflyEights<Inverse>(r0, i0, r2, i2, _mm512_loadu_pd(c2 + k), _mm512_loadu_pd(s2 + k));
    butterflyEights<Inverse>(r1, i1, r3, i3, _mm512_loadu_pd(c2 + k + half), _mm512_loadu_pd(s2 + k + half));
    _mm512_storeu_pd(r, r0);
    _mm512_storeu_pd(i, i0);
    _mm512_storeu_pd(r + half, r1);
    _mm512_storeu_pd(i + half, i1);
    _mm512_storeu_pd(r + 2 * half, r2);
    _mm512_storeu_pd(i + 2 * half, i2);
    _mm512_storeu_pd(r + 3 * half, r3);
    _mm512_storeu_pd(i + 3 * half, i3);
  }
}

// Whole groups [group, group + count) of the pass over a stage pair (points
// 4: butterflies (x0, x1), (x2, x3), (x0, x2), (x1, x3) of four points at
// k + j h) or triple (points 8) of first stage size 2h, eight at a time.
template <bool Inverse>
void runGroupsWide(double* re, double* im, const TripleTables& t, unsigned points, std::uint64_t h, std::uint64_t group,
                   std::uint64_t count) noexcept {
  const std::uint64_t end = group + count;
  const auto hBits = static_cast<unsigned>(std::countr_zero(h));
  while (group < end) {
    const std::uint64_t k = group & (h - 1);
    double* blockRe = re + (group >> hBits) * points * h;
    double* blockIm = im + (group >> hBits) * points * h;
    const std::uint64_t blocks = k == 0 ? (end - group) >> hBits : 0;
    const std::uint64_t done = blocks > 0 ? blocks * h : std::min(h - k, end - group);
    if (points == 8 && h == 32)
      octetGroups<Inverse, 32>(blockRe, blockIm, h, t, k, blocks > 0 ? h : done, std::max<std::uint64_t>(blocks, 1));
    else if (points == 8 && h == 256)
      octetGroups<Inverse, 256>(blockRe, blockIm, h, t, k, blocks > 0 ? h : done, std::max<std::uint64_t>(blocks, 1));
    else if (points == 8)
      octetGroups<Inverse, 0>(blockRe, blockIm, h, t, k, blocks > 0 ? h : done, std::max<std::uint64_t>(blocks, 1));
    else
      for (std::uint64_t b = 0; b < std::max<std::uint64_t>(blocks, 1); ++b)
        groupEights<Inverse>(blockRe + b * 4 * h, blockIm + b * 4 * h, h, t.c[0], t.sn[0], t.c[1], t.sn[1], k,
                             blocks > 0 ? h : done);
    group += done;
  }
}

// Butterflies [unit, unit + count) of one stage of half >= 8 in block and k
// order, eight per step (unit and count multiples of eight).
template <bool Inverse>
SORVANE_TARGET_AVX512 void runStageWide(double* re, double* im, const double* c, const double* sn, std::uint64_t half,
                                        std::uint64_t unit, std::uint64_t count) noexcept {
  const std::uint64_t end = unit + count;
  while (unit < end) {
    const std::uint64_t k = unit & (half - 1);
    double* ar = re + (unit - k) * 2;
    double* ai = im + (unit - k) * 2;
    const std::uint64_t stop = std::min(half, k + (end - unit));
    for (std::uint64_t j = k; j < stop; j += 8) {
      __m512d yr = _mm512_loadu_pd(ar + j), yi = _mm512_loadu_pd(ai + j);
      __m512d xr = _mm512_loadu_pd(ar + j + half), xi = _mm512_loadu_pd(ai + j + half);
      butterflyEights<Inverse>(yr, yi, xr, xi, _mm512_loadu_pd(c + j), _mm512_loadu_pd(sn + j));
      _mm512_storeu_pd(ar + j, yr);
      _mm512_storeu_pd(ai + j, yi);
      _mm512_storeu_pd(ar + j + half, xr);
      _mm512_storeu_pd(ai + j + half, xi);
    }
    unit += stop - k;
  }
}

} // namespace

FftPlan::FftPlan(bool wide) : FftPlan(wide, wide) {}

FftPlan::FftPlan(bool wide, bool eightLanes)
    : bitReversal_(maxSize), cos_(maxSize - 1), sin_(maxSize - 1), avx_(wide && platform::processorHasAvx()),
      avx512_(eightLanes && platform::processorHasAvx512()) {
  for (std::uint64_t i = 0; i < maxSize; ++i) {
    std::uint64_t reversed = 0;
    for (unsigned bit = 0; bit < maxBits; ++bit)
      if (i & (std::uint64_t{1} << bit))
        reversed |= std::uint64_t{1} << (maxBits - 1 - bit);
    bitReversal_[i] = reversed;
  }
  for (std::uint64_t s = 2; s <= maxSize; s *= 2)
    for (std::uint64_t k = 0; k < s / 2; ++k) {
      const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(s);
      cos_[s / 2 - 1 + k] = std::cos(angle);
      sin_[s / 2 - 1 + k] = std::sin(angle);
    }
}

std::uint64_t FftPlan::step(double* re, double* im, FftProgress& p, std::uint64_t budget) const noexcept {
  const std::uint64_t n = p.size;
  if (budget == 0)
    budget = 1;
  std::uint64_t used = 0;
  while (used < budget && p.state != FftProgress::State::done) {
    switch (p.state) {
    case FftProgress::State::permute: {
      const unsigned shift = maxBits - static_cast<unsigned>(std::countr_zero(n));
      const std::uint64_t end = passEnd(p.index, n, budget - used);
      if (!p.permuted)
        for (std::uint64_t i = p.index; i < end; ++i) {
          const std::uint64_t j = bitReversal_[i] >> shift;
          if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
          }
        }
      used += end - p.index;
      p.index = end;
      if (p.index == n) {
        p.state = FftProgress::State::butterflies;
        p.index = 0;
        p.stageSize = 2;
        p.blockOffset = 0;
      }
      break;
    }
    case FftProgress::State::butterflies: {
      if (avx512_ && n >= 32) {
        used += stepEightLanes(re, im, p, budget - used);
        break;
      }
      // The stages run as passes: stages 2 and 4 alone, later stages in
      // pairs (s, 2s) whose four-point groups stay in registers, an odd last
      // stage alone. Small stages run span by span (cachedSpan points, which
      // stay in the first-level cache), the larger ones over the whole
      // array. A butterfly depends only on the earlier stages of its own
      // span or group, so this order changes no bit. blockOffset is the
      // span's start, stageSize the pass's first stage and index the units
      // done in the pass.
      const std::uint64_t s = p.stageSize;
      const bool inSpan = cachedSpan < n && s <= cachedSpan;
      const std::uint64_t limit = inSpan ? cachedSpan : n;
      const std::uint64_t base = inSpan ? p.blockOffset : 0;
      const bool paired = s >= 8 && 2 * s <= limit;
      const std::uint64_t units = limit / 2 * (paired ? 2 : 1);
      const std::uint64_t count = std::min(units - p.index, budget - used);
      if (paired) {
        if (p.inverse)
          runPairs<true>(re + base, im + base, stageCos(s), stageSin(s), stageCos(2 * s), stageSin(2 * s), s, p.index,
                         count, avx_);
        else
          runPairs<false>(re + base, im + base, stageCos(s), stageSin(s), stageCos(2 * s), stageSin(2 * s), s, p.index,
                          count, avx_);
      } else {
        FftProgress inPass;
        inPass.blockOffset = p.index / (s / 2) * s;
        inPass.index = p.index % (s / 2);
        if (p.inverse)
          runButterflies<true>(re + base, im + base, stageCos(s), stageSin(s), s / 2, inPass, count, avx_);
        else
          runButterflies<false>(re + base, im + base, stageCos(s), stageSin(s), s / 2, inPass, count, avx_);
      }
      used += count;
      p.index += count;
      if (p.index == units) {
        p.index = 0;
        p.stageSize = paired ? 4 * s : 2 * s;
        if (p.stageSize > limit) {
          if (inSpan) {
            p.stageSize = 2;
            p.blockOffset += cachedSpan;
            if (p.blockOffset == n) {
              p.blockOffset = 0;
              p.stageSize = 2 * cachedSpan;
            }
          } else {
            p.state = p.inverse ? FftProgress::State::scale : FftProgress::State::done;
          }
        }
      }
      break;
    }
    case FftProgress::State::scale: {
      const double scale = 1.0 / static_cast<double>(n);
      const std::uint64_t end = passEnd(p.index, n, budget - used);
      const __m128d vscale = _mm_set1_pd(scale);
      std::uint64_t i = p.deferScale ? end : p.index;
      for (; i + 2 <= end; i += 2) {
        _mm_storeu_pd(re + i, _mm_mul_pd(_mm_loadu_pd(re + i), vscale));
        _mm_storeu_pd(im + i, _mm_mul_pd(_mm_loadu_pd(im + i), vscale));
      }
      for (; i < end; ++i) {
        re[i] *= scale;
        im[i] *= scale;
      }
      used += end - p.index;
      p.index = end;
      if (p.index == n)
        p.state = FftProgress::State::done;
      break;
    }
    case FftProgress::State::done:
      break;
    }
  }
  return used;
}

std::uint64_t FftPlan::stepEightLanes(double* re, double* im, FftProgress& p, std::uint64_t budget) const noexcept {
  // The passes: stages 2 to 32 together, then triples, a pair or a single
  // stage for what is left; those up to wideSpan points run span by span, as
  // the baseline passes do.
  const std::uint64_t n = p.size;
  const std::uint64_t s = p.stageSize;
  const bool inSpan = wideSpan < n && s <= wideSpan;
  const std::uint64_t limit = inSpan ? wideSpan : n;
  double* r = re + (inSpan ? p.blockOffset : 0);
  double* i = im + (inSpan ? p.blockOffset : 0);
  // Stages s to limit left in this pass sequence: three or more take a
  // triple, two a pair, one a single stage.
  const unsigned left = static_cast<unsigned>(std::countr_zero(limit) - std::countr_zero(s)) + 1;
  const bool first = s == 2;
  const bool triple = !first && left >= 3;
  const bool paired = !first && left == 2;
  const std::uint64_t units = first ? limit / 32 * 80 : triple ? limit / 8 * 12 : paired ? limit : limit / 2;
  const std::uint64_t count = std::min(units - p.index, budget);
  // The work runs in whole steps of eight lanes (a 32-point block for the
  // first pass): a budget that ends within one finishes it, and the next
  // calls count those units as done first (ahead). Each call still reports
  // exactly its units, and does at most one step beyond them.
  if (count <= p.ahead) {
    p.ahead -= count;
  } else {
    // Groups [from, to) of `per` units each, `grain` units at a time (both
    // constant for a kind of pass, so the divisions are cheap).
    auto groups = [&](auto per, auto grain, auto&& run) {
      const std::uint64_t from = (p.index + p.ahead) / per;
      const std::uint64_t to = std::min(units, (p.index + count + grain - 1) / grain * grain) / per;
      run(from, to);
      p.ahead = to * per - (p.index + count);
    };
    using U = std::uint64_t;
    if (first) {
      groups(std::integral_constant<U, 80>{}, std::integral_constant<U, 80>{}, [&](U from, U to) {
        const double* c[5] = {stageCos(2), stageCos(4), stageCos(8), stageCos(16), stageCos(32)};
        const double* sn[5] = {stageSin(2), stageSin(4), stageSin(8), stageSin(16), stageSin(32)};
        if (p.inverse)
          firstBlocks<true>(r + 32 * from, i + 32 * from, c, sn, to - from);
        else
          firstBlocks<false>(r + 32 * from, i + 32 * from, c, sn, to - from);
      });
    } else if (triple || paired) {
      const TripleTables t{{stageCos(s), stageCos(2 * s), triple ? stageCos(4 * s) : nullptr},
                           {stageSin(s), stageSin(2 * s), triple ? stageSin(4 * s) : nullptr}};
      auto run = [&](U from, U to) {
        if (p.inverse)
          runGroupsWide<true>(r, i, t, triple ? 8 : 4, s / 2, from, to - from);
        else
          runGroupsWide<false>(r, i, t, triple ? 8 : 4, s / 2, from, to - from);
      };
      if (triple)
        groups(std::integral_constant<U, 12>{}, std::integral_constant<U, 96>{}, run);
      else
        groups(std::integral_constant<U, 4>{}, std::integral_constant<U, 32>{}, run);
    } else {
      groups(std::integral_constant<U, 1>{}, std::integral_constant<U, 8>{}, [&](U from, U to) {
        if (p.inverse)
          runStageWide<true>(r, i, stageCos(s), stageSin(s), s / 2, from, to - from);
        else
          runStageWide<false>(r, i, stageCos(s), stageSin(s), s / 2, from, to - from);
      });
    }
  }
  p.index += count;
  if (p.index == units) {
    p.index = 0;
    p.stageSize = first ? 64 : triple ? 8 * s : paired ? 4 * s : 2 * s;
    if (p.stageSize > limit) {
      if (inSpan) {
        p.stageSize = 2;
        p.blockOffset += wideSpan;
        if (p.blockOffset == n) {
          p.blockOffset = 0;
          p.stageSize = 2 * wideSpan;
        }
      } else {
        p.state = p.inverse ? FftProgress::State::scale : FftProgress::State::done;
      }
    }
  }
  return count;
}

void FftPlan::transform(double* re, double* im, std::uint64_t size, bool inverse) const noexcept {
  auto progress = FftProgress::start(size, inverse);
  step(re, im, progress, ~std::uint64_t{0});
}

const FftPlan& fftPlan() {
  static const FftPlan plan;
  return plan;
}

} // namespace sorvane::orlith
