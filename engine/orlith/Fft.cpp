#include "engine/orlith/Fft.h"

#include "engine/orlith/Kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <emmintrin.h>
#include <immintrin.h>
#include <numbers>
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
__attribute__((target("avx"))) std::uint64_t butterflyQuads(double* ar, double* ai, double* br, double* bi,
                                                            const double* c, const double* sn, std::uint64_t k,
                                                            std::uint64_t end) noexcept {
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
__attribute__((target("avx"))) std::uint64_t butterflyOnesAvx(double* ar, double* ai, double c0, double s0,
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
__attribute__((target("avx"))) std::uint64_t butterflyTwosAvx(double* ar, double* ai, const double* c, const double* sn,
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
__attribute__((target("avx"))) void butterflyBlocksAvx(double* re, double* im, const double* c, const double* sn,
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
__attribute__((target("avx"), always_inline)) inline void butterflyLanes(__m256d& ar, __m256d& ai, __m256d& br,
                                                                         __m256d& bi, __m256d c, __m256d sn) noexcept {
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
__attribute__((target("avx"))) void groupQuads(double* re, double* im, std::uint64_t half, const double* c1,
                                               const double* s1, const double* c2, const double* s2, std::uint64_t k,
                                               std::uint64_t quads) noexcept {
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

} // namespace

FftPlan::FftPlan(bool wide)
    : bitReversal_(maxSize), cos_(maxSize - 1), sin_(maxSize - 1), avx_(wide && processorHasAvx()) {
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

void FftPlan::transform(double* re, double* im, std::uint64_t size, bool inverse) const noexcept {
  auto progress = FftProgress::start(size, inverse);
  step(re, im, progress, ~std::uint64_t{0});
}

const FftPlan& fftPlan() {
  static const FftPlan plan;
  return plan;
}

} // namespace sorvane::orlith
