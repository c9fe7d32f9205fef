/*
 * Runs the per-bin and per-slot array loops of a phase vocoder in one, four or eight lanes, as the
 * caller's BinLanes value selects. Three namespaces define the same small operations under the
 * same names over their own V and M types, and shared .inc text is included into each, so one set
 * of formulas serves every width. The ring and spectrum loops further down use intrinsics directly
 * and have no four-lane form, so `avx` takes their narrow path. Nothing is kept between calls: all
 * state lives in the caller's arrays. Ring slots have to be claimed before they are normalised,
 * because normalising skips any slot whose tag is not the current generation.
 */
#include "engine/orlith/VocoderBins.h"

#include "platform/Simd.h"

#include <algorithm>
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
  // The negated comparison is also true for NaN, which a plain `>= 0x1p52` would let through.
  if (!(std::fabs(a) < 0x1p52))
    return a; // integers, infinities, NaN
  // Doubles from 2^52 to 2^53 are spaced exactly 1 apart, so adding 2^52 with a's own sign drops
  // the fraction, and subtracting it again leaves a rounded to nearest, ties to even. The two
  // steps must not be reassociated, or they cancel out.
  const double big = std::copysign(0x1p52, a);
  double t = (a + big) - big; // a rounded to an integer
  // Rounding to nearest can land above a: 2.7 gives 3 and is taken down to 2, and -2.5 gives -2
  // and is taken down to -3.
  if (t > a)
    t -= 1.0;
  // For a = -0.0 the sum and difference give +0.0; copying the sign back returns -0.0, as the
  // vector rounding instructions do.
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
// True for -0.0 and for a NaN with its sign bit set too, which `a < 0` would miss; the vector
// versions read the same bit.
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

// Defined after the include because it goes back out through phaseAtan2, which hands infinities
// and NaN to libm and brings finite pairs to this namespace's atan2Lanes.
V atan2Wide(V y, V x) {
  return phaseAtan2(y, x);
}

} // namespace
} // namespace scalar_lanes

#include "platform/SimdAvxBegin.inc"

// Four lanes of AVX; each operation rounds exactly as its scalar twin. A mask
// is true where its sign bit is set (comparisons set every bit).
namespace avx_lanes {
namespace {

using V = __m256d;
using M = __m256d;

inline V splat(double v) {
  return _mm256_set1_pd(v);
}
// The unaligned form, so p needs no more than the alignment of a double and a loop may start at
// any bin.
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
// -0.0 has the sign bit set and every other bit clear, so this one constant serves to clear, flip
// or extract signs.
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
// Ordered comparison: a lane holding NaN gives false, as the scalar `<` does.
inline M lt(V a, V b) {
  return _mm256_cmp_pd(a, b, _CMP_LT_OQ);
}
inline M ge(V a, V b) {
  return _mm256_cmp_pd(a, b, _CMP_GE_OQ);
}
inline M eq(V a, V b) {
  return _mm256_cmp_pd(a, b, _CMP_EQ_OQ);
}
// The unordered predicate makes NaN unequal to everything, matching C++ `!=`; the ordered one
// would give false there.
inline M neq(V a, V b) {
  return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ);
}
// blendv takes its second operand where the mask's sign bit is set, hence b before a.
inline V sel(M m, V a, V b) {
  return _mm256_blendv_pd(b, a, m);
}
inline M mXor(M a, M b) {
  return _mm256_xor_pd(a, b);
}
// The value is its own mask, since the sign bit is what sel and laneBits look at. The remaining
// bits are arbitrary, so such a mask must not be ANDed with a value the way a full comparison mask
// can be.
inline M signMask(V a) {
  return a;
}
inline V copySign(V magnitude, V sign) {
  return _mm256_or_pd(_mm256_andnot_pd(signBits(), magnitude), _mm256_and_pd(signBits(), sign));
}
// _mm256_set_pd lists the highest lane first, so lane 0 holds h itself: h = 5 gives 5, 6, 7, 8
// from lane 0 up.
inline V binIndexes(std::uint64_t h) {
  return _mm256_add_pd(_mm256_set1_pd(static_cast<double>(h)), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
}
// An infinity exceeds the largest double and NaN fails an ordered comparison, so either one clears
// its lane's bit and the result is no longer 0xf.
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
  // Sliding the start of the read sets the number of leading -1 entries: count = 2 reads from bits
  // + 1 and gets -1, -1, 0, 0.
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + 3 - count));
}
// Lanes outside the mask come back as 0.0 and their memory is not accessed, so the end of an array
// can be loaded without reading past it.
inline V loadPart(const double* p, unsigned count) {
  return _mm256_maskload_pd(p, firstLanes(count));
}
// Memory behind the unselected lanes is left as it was.
inline void storePart(double* p, V v, unsigned count) {
  _mm256_maskstore_pd(p, firstLanes(count), v);
}
V atan2Wide(V y, V x);

#include "engine/orlith/VocoderBinsLanes.inc"
#include "engine/orlith/VocoderBinsWide.inc"

} // namespace
} // namespace avx_lanes

#include "platform/SimdEnd.inc"

#include "platform/SimdAvx512Begin.inc"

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
  // The upper bits of the immediate are zero, which means no fraction bits are kept and the result
  // is a whole number.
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
// The blend takes its last operand where the mask bit is 1, so a comes last.
inline V sel(M m, V a, V b) {
  return _mm512_mask_blend_pd(m, b, a);
}
inline M mXor(M a, M b) {
  return static_cast<M>(a ^ b);
}
// Collects the lanes' sign bits into a mask register, so -0.0 counts as negative here as in the
// other two namespaces.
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
// count = 3 gives the mask 0b111; the lanes above it read as 0.0 and their memory is not touched.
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

#include "platform/SimdEnd.inc"

double phaseAtan2(double y, double x) noexcept {
  // Both arguments have to be finite before the lane formula is used; one infinity or NaN sends
  // the pair to libm.
  if (!std::isfinite(y) || !std::isfinite(x))
    return std::atan2(y, x);
  return scalar_lanes::atan2Lanes(y, x);
}

void phaseSinCos(double x, double& sine, double& cosine) noexcept {
  // Written as a negated `<=` so that NaN also takes the libm branch.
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
  // Reached for `plain`: each element goes through the single-value function, including its libm
  // branch for non-finite input.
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
  // An empty range, from == to, leaves candidateOffset untouched.
  for (std::uint64_t h = from; h < to; ++h)
    bins.candidateOffset[h] = scalar_lanes::phaseAdvanceLanes(bins, h);
}

void rotationBins(const double* phaseOffset, double* rotationCos, double* rotationSin, std::uint64_t from,
                  std::uint64_t to, BinLanes lanes) noexcept {
  std::uint64_t h = from;
  // Bin 0 has no bin before it to compare with, so it is computed on its own; from here on h - 1
  // is a valid index. The `h < to` test keeps an empty range from writing bin 0.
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
  // The comparison looks back even at the first bin of a range, so splitting the bins over several
  // calls gives the same values as one call. NaN never equals its neighbour and is computed
  // afresh, while 0.0 and -0.0 compare equal and share one result.
  for (; h < to; ++h)
    if (phaseOffset[h] == phaseOffset[h - 1]) {
      rotationCos[h] = rotationCos[h - 1];
      rotationSin[h] = rotationSin[h - 1];
    } else {
      phaseSinCos(phaseOffset[h], rotationSin[h], rotationCos[h]);
    }
}

namespace {

void claimPlain(const RingSlots& ring, const double* window, std::uint64_t h, std::uint64_t u, std::uint64_t end) {
  // h and u advance together and u is never wrapped, so a stretch crossing the ring's end has to
  // be passed as two calls.
  for (; u < end; ++h, ++u) {
    // A differing tag means the slot still holds an earlier generation's data. Clearing happens
    // here, on first use; tagging at once stops a later overlapping frame from wiping what has
    // been added since.
    if (ring.tags[u] != ring.generation) {
      ring.tags[u] = ring.generation;
      ring.weights[u] = 0.0;
      for (unsigned q = 0; q < ring.signals; ++q)
        ring.planes[q][u] = 0.0;
    }
    // Overlapping frames add up: two frames that both meet the slot with window value 0.5 leave a
    // weight of 0.25 + 0.25 = 0.5.
    ring.weights[u] += window[h] * window[h];
  }
}

void normalisePlain(const RingSlots& ring, std::uint64_t u, std::uint64_t end) {
  for (; u < end; ++u) {
    // Stale slots are left alone, and a weight of exactly 1 needs no division. As the weight
    // becomes 1 below, normalising the same range again changes nothing.
    if (ring.tags[u] != ring.generation || ring.weights[u] == 1.0)
      continue;
    // The lower bound keeps a slot whose window values were all zero from being divided by zero.
    const double weight = std::max(ring.weights[u], 1e-12);
    for (unsigned q = 0; q < ring.signals; ++q)
      ring.planes[q][u] /= weight;
    ring.weights[u] = 1.0;
  }
}

// Eight slots at a time, the tail under a mask: slots to claim are tagged
// and zeroed in their lanes only, and 0 + w^2 is the plain loop's sum.
SORVANE_TARGET_AVX512 void claimEights(const RingSlots& ring, const double* window, std::uint64_t h, std::uint64_t u,
                                       std::uint64_t end) {
  const __m256i generation = _mm256_set1_epi32(static_cast<int>(ring.generation));
  const __m512d zero = _mm512_setzero_pd();
  for (; u < end; h += 8, u += 8) {
    // With three slots left the mask is 0b111; the masked loads and stores then neither read nor
    // write beyond `end`.
    const __mmask8 lanes = end - u >= 8 ? __mmask8{0xff} : static_cast<__mmask8>((1u << (end - u)) - 1);
    const __m256i tags = _mm256_maskz_loadu_epi32(lanes, ring.tags + u);
    // The comparison is itself masked: lanes past `end` load as tag 0, and without the mask they
    // could count as fresh and have their neighbours' slots zeroed.
    const __mmask8 fresh = _mm256_mask_cmpneq_epi32_mask(lanes, tags, generation);
    __m512d weights = _mm512_maskz_loadu_pd(lanes, ring.weights + u);
    if (fresh != 0) {
      _mm256_mask_storeu_epi32(ring.tags + u, fresh, generation);
      for (unsigned q = 0; q < ring.signals; ++q)
        _mm512_mask_storeu_pd(ring.planes[q] + u, fresh, zero);
      // Fresh weights are zeroed in the register alone, since the store at the end of the step
      // writes them to memory.
      weights = _mm512_mask_mov_pd(weights, fresh, zero);
    }
    const __m512d w = _mm512_maskz_loadu_pd(lanes, window + h);
    // Multiply and add stay two operations, each rounded as in claimPlain; a fused one rounds once
    // and could differ in the last bit.
    _mm512_mask_storeu_pd(ring.weights + u, lanes, _mm512_add_pd(weights, _mm512_mul_pd(w, w)));
  }
}

// Eight slots at a time: the lanes to normalise are masked, so the others
// keep their values untouched.
SORVANE_TARGET_AVX512 void normaliseEights(const RingSlots& ring, std::uint64_t u, std::uint64_t end) {
  const __m256i generation = _mm256_set1_epi32(static_cast<int>(ring.generation));
  const __m512d one = _mm512_set1_pd(1.0), smallest = _mm512_set1_pd(1e-12);
  for (; u + 8 <= end; u += 8) {
    const __m256i tags = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ring.tags + u));
    const __m512d weights = _mm512_loadu_pd(ring.weights + u);
    // The unordered test keeps a NaN weight active, just as `== 1.0` is false for it in
    // normalisePlain.
    const __mmask8 active = _mm256_cmpeq_epi32_mask(tags, generation) & _mm512_cmp_pd_mask(weights, one, _CMP_NEQ_UQ);
    if (active == 0)
      continue;
    // max(weight, 1e-12) as std::max takes it: the weight unless below.
    const __m512d divisor = _mm512_mask_max_pd(one, active, smallest, weights);
    // Inactive lanes take v from the division unchanged, so the full-width store writes back the
    // values just read.
    for (unsigned q = 0; q < ring.signals; ++q) {
      double* p = ring.planes[q] + u;
      const __m512d v = _mm512_loadu_pd(p);
      _mm512_storeu_pd(p, _mm512_mask_div_pd(v, active, v, divisor));
    }
    _mm512_mask_storeu_pd(ring.weights + u, active, one);
  }
  // Fewer than eight slots remain, and u already points at the first of them.
  normalisePlain(ring, u, end);
}

} // namespace

void claimSlots(const RingSlots& ring, const double* window, std::uint64_t from, std::uint64_t slot,
                std::uint64_t count, BinLanes lanes) noexcept {
  // Only `avx512` has a vector version here; `avx` runs the plain loop.
  if (lanes == BinLanes::avx512)
    claimEights(ring, window, from, slot, slot + count);
  else
    claimPlain(ring, window, from, slot, slot + count);
}

void normaliseSlots(const RingSlots& ring, std::uint64_t slot, std::uint64_t count, BinLanes lanes) noexcept {
  if (lanes == BinLanes::avx512)
    normaliseEights(ring, slot, slot + count);
  else
    normalisePlain(ring, slot, slot + count);
}

namespace {

// Two bins k - h - 1 and k - h loaded in reverse order.
inline __m128d mirrored(const double* p) noexcept {
  const __m128d v = _mm_loadu_pd(p);
  return _mm_shuffle_pd(v, v, 1);
}

// Bins [h, end) within 1 to k - 1, two at a time.
void unpackPairs(const UnpackBins& u, std::uint64_t h, std::uint64_t end) {
  const double *zr = u.zr, *zi = u.zi, *tc = u.cos, *ts = u.sin;
  const std::uint64_t k = u.k;
  const __m128d half = _mm_set1_pd(0.5);
  for (; h + 2 <= end; h += 2) {
    const __m128d ar = _mm_loadu_pd(zr + h), ai = _mm_loadu_pd(zi + h);
    // Bin h is paired with bin k - h, so the partners run backwards: with k = 8 and h = 1 the load
    // covers bins 6 and 7 and the swap yields 7, 6. Since h + 2 <= end <= k, the index k - h - 1
    // stays at 1 or above.
    const __m128d br = mirrored(zr + k - h - 1), bi = mirrored(zi + k - h - 1);
    // E is half of Z[h] plus the conjugate of Z[k - h], the even samples' share; D on the next
    // line is half their difference. The conjugate is why the imaginary parts take the opposite
    // signs.
    const __m128d er = _mm_mul_pd(_mm_add_pd(ar, br), half), ei = _mm_mul_pd(_mm_sub_pd(ai, bi), half);
    const __m128d dr = _mm_mul_pd(_mm_sub_pd(ar, br), half), di = _mm_mul_pd(_mm_add_pd(ai, bi), half);
    const __m128d c = _mm_loadu_pd(tc + h), sn = _mm_loadu_pd(ts + h);
    // (wr, wi) is D times (cos - i sin). Multiplying by -i turns it into (wi, -wr), which gives
    // the sum and the difference stored below.
    const __m128d wr = _mm_add_pd(_mm_mul_pd(c, dr), _mm_mul_pd(sn, di));
    const __m128d wi = _mm_sub_pd(_mm_mul_pd(c, di), _mm_mul_pd(sn, dr));
    // The outputs must not overlap zr and zi: bin k - h, handled later, still reads the input at
    // h.
    _mm_storeu_pd(u.re + h, _mm_add_pd(er, wi));
    _mm_storeu_pd(u.im + h, _mm_sub_pd(ei, wr));
  }
  // At most one bin is left. The middle bin is its own partner: for k = 2, h = 1 and Z = 3 + 4i, E
  // is 3 and D is 4i, and with cos 0 and sin 1 the result is 3 - 4i.
  for (; h < end; ++h) {
    const double er = (zr[h] + zr[k - h]) * 0.5;
    const double ei = (zi[h] - zi[k - h]) * 0.5;
    const double dr = (zr[h] - zr[k - h]) * 0.5;
    const double di = (zi[h] + zi[k - h]) * 0.5;
    const double wr = tc[h] * dr + ts[h] * di;
    const double wi = tc[h] * di - ts[h] * dr;
    u.re[h] = er + wi;
    u.im[h] = ei - wr;
  }
}

// Bins [h, end) within 1 to k - 1, two at a time.
void rotatePairs(const RotateBins& r, std::uint64_t h, std::uint64_t end) {
  for (; h + 2 <= end; h += 2) {
    // Both parts are loaded before anything is stored, because the turn happens in place and each
    // output needs the old x and y.
    const __m128d x = _mm_loadu_pd(r.re + h), y = _mm_loadu_pd(r.im + h);
    const __m128d c = _mm_loadu_pd(r.cos + h), sn = _mm_loadu_pd(r.sin + h);
    _mm_storeu_pd(r.previousRe + h, x);
    _mm_storeu_pd(r.previousIm + h, y);
    _mm_storeu_pd(r.re + h, _mm_sub_pd(_mm_mul_pd(x, c), _mm_mul_pd(y, sn)));
    _mm_storeu_pd(r.im + h, _mm_add_pd(_mm_mul_pd(x, sn), _mm_mul_pd(y, c)));
  }
  for (; h < end; ++h) {
    const double x = r.re[h], y = r.im[h];
    r.previousRe[h] = x;
    r.previousIm[h] = y;
    // The complex product (x + iy)(cos + i sin): a bin of (1, 0) turned by cos 0, sin 1 becomes
    // (0, 1).
    r.re[h] = x * r.cos[h] - y * r.sin[h];
    r.im[h] = x * r.sin[h] + y * r.cos[h];
  }
}

#include "platform/SimdAvx512Begin.inc"

// Eight bins k - h - 7 to k - h in reverse order. (The zero-masking form:
// GCC 12 warns about the plain one's undefined source.)
inline __m512d mirroredEight(const double* p) {
  // _mm512_set_epi64 lists the highest lane first, so lane 0 takes element 7 and lane 7 takes
  // element 0.
  return _mm512_maskz_permutexvar_pd(0xff, _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7), _mm512_loadu_pd(p));
}

std::uint64_t unpackEights(const UnpackBins& u, std::uint64_t h, std::uint64_t end) {
  const std::uint64_t k = u.k;
  const __m512d half = _mm512_set1_pd(0.5);
  for (; h + 8 <= end; h += 8) {
    const __m512d ar = _mm512_loadu_pd(u.zr + h), ai = _mm512_loadu_pd(u.zi + h);
    // With k = 16 and h = 1 this loads bins 8 to 15 and reverses them to 15 down to 8, the
    // partners of bins 1 to 8.
    const __m512d br = mirroredEight(u.zr + k - h - 7), bi = mirroredEight(u.zi + k - h - 7);
    const __m512d er = _mm512_mul_pd(_mm512_add_pd(ar, br), half), ei = _mm512_mul_pd(_mm512_sub_pd(ai, bi), half);
    const __m512d dr = _mm512_mul_pd(_mm512_sub_pd(ar, br), half), di = _mm512_mul_pd(_mm512_add_pd(ai, bi), half);
    const __m512d c = _mm512_loadu_pd(u.cos + h), sn = _mm512_loadu_pd(u.sin + h);
    const __m512d wr = _mm512_add_pd(_mm512_mul_pd(c, dr), _mm512_mul_pd(sn, di));
    const __m512d wi = _mm512_sub_pd(_mm512_mul_pd(c, di), _mm512_mul_pd(sn, dr));
    _mm512_storeu_pd(u.re + h, _mm512_add_pd(er, wi));
    _mm512_storeu_pd(u.im + h, _mm512_sub_pd(ei, wr));
  }
  // Returns the first bin not done, from which the two-lane loop carries on.
  return h;
}

std::uint64_t rotateEights(const RotateBins& r, std::uint64_t h, std::uint64_t end) {
  for (; h + 8 <= end; h += 8) {
    const __m512d x = _mm512_loadu_pd(r.re + h), y = _mm512_loadu_pd(r.im + h);
    const __m512d c = _mm512_loadu_pd(r.cos + h), sn = _mm512_loadu_pd(r.sin + h);
    _mm512_storeu_pd(r.previousRe + h, x);
    _mm512_storeu_pd(r.previousIm + h, y);
    _mm512_storeu_pd(r.re + h, _mm512_sub_pd(_mm512_mul_pd(x, c), _mm512_mul_pd(y, sn)));
    _mm512_storeu_pd(r.im + h, _mm512_add_pd(_mm512_mul_pd(x, sn), _mm512_mul_pd(y, c)));
  }
  return h;
}

#include "platform/SimdEnd.inc"

} // namespace

void unpackBins(const UnpackBins& unpack, std::uint64_t from, std::uint64_t to, BinLanes lanes) noexcept {
  const std::uint64_t k = unpack.k;
  std::uint64_t h = from;
  // The partner of bin 0 would be index k, one past the k input values, so bins 0 and k are both
  // formed from Z[0]. Samples 1, 2, 3, 4 give Z[0] = 4 + 6i, hence bin 0 = 10 and bin k = -2.
  if (h == 0 && h < to) {
    unpack.re[0] = unpack.zr[0] + unpack.zi[0];
    unpack.im[0] = 0.0;
    ++h;
  }
  // `to` may be k + 1; the cap keeps the paired loops off bin k, which is written separately
  // below.
  const std::uint64_t end = std::min(to, k);
  if (lanes == BinLanes::avx512)
    h = unpackEights(unpack, h, end);
  unpackPairs(unpack, h, end);
  if (k < to) {
    unpack.re[k] = unpack.zr[0] - unpack.zi[0];
    unpack.im[k] = 0.0;
  }
}

void rotateBins(const RotateBins& rotate, std::uint64_t from, std::uint64_t to, BinLanes lanes) noexcept {
  const std::uint64_t k = rotate.k;
  // The two end bins keep their old value like the others, but the imaginary part the turn would
  // produce is dropped so that they stay real.
  auto edge = [&](std::uint64_t h) {
    const double x = rotate.re[h], y = rotate.im[h];
    rotate.previousRe[h] = x;
    rotate.previousIm[h] = y;
    rotate.re[h] = x * rotate.cos[h] - y * rotate.sin[h];
    rotate.im[h] = 0.0;
  };
  std::uint64_t h = from;
  if (h == 0 && h < to)
    edge(h++);
  const std::uint64_t end = std::min(to, k);
  if (lanes == BinLanes::avx512)
    h = rotateEights(rotate, h, end);
  rotatePairs(rotate, h, end);
  // Bin k is turned like bin 0, so every array of `rotate`, including cos and sin, needs k + 1
  // entries when `to` exceeds k.
  if (k < to)
    edge(k);
}

} // namespace sorvane::orlith
