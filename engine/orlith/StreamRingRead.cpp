#include "engine/orlith/Kernels.h"
#include "engine/orlith/StreamBuffers.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <immintrin.h>

// The kernel read of the vocoder's output ring. Every sum runs as four
// partial sums, tap j of the read going into sum j mod 4, added at the end as
// (s0 + s1) + (s2 + s3): SIMD lanes and plain code form exactly these sums,
// so the result does not depend on the processor, and four independent
// chains keep the adders busy.

namespace sorvane::orlith {

namespace {

constexpr std::uint64_t ringMask = Stream::ringSize - 1;
constexpr std::size_t chunk = 128; // weights computed per batch (one for most reads); a multiple of four

// What one ring read needs of the stream.
struct RingTaps {
  const std::uint32_t* tags;
  const double* weights;
  const double* values;
  std::uint32_t generation;
  std::int64_t final; // positions up to here are already normalised
  std::int64_t first;
  std::size_t count; // even
  double position;
};

// True when every tap is a written, normalised slot and the taps do not wrap
// around the ring, so that no tap needs a check of its own.
bool wholeSpan(const RingTaps& r) noexcept {
  if (r.first < 0 || r.first + static_cast<std::int64_t>(r.count) - 1 > r.final)
    return false;
  const std::uint64_t slot = static_cast<std::uint64_t>(r.first) & ringMask;
  if (slot + r.count > Stream::ringSize)
    return false;
  const std::uint32_t* tags = r.tags + slot;
  const __m128i generation = _mm_set1_epi32(static_cast<int>(r.generation));
  __m128i stale = _mm_setzero_si128();
  std::size_t j = 0;
  for (; j + 4 <= r.count; j += 4)
    stale = _mm_or_si128(stale, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tags + j)), generation));
  for (; j < r.count; ++j)
    stale = _mm_or_si128(stale, _mm_cvtsi32_si128(static_cast<int>(tags[j] ^ r.generation)));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(stale, _mm_setzero_si128())) == 0xffff;
}

double combine(const double* s) noexcept {
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// Any span: taps before the ring's start or in slots not written in this
// generation add their weight only; slots beyond `final` are divided by their
// window weight here.
template <unsigned Stride>
double sumTapsChecked(const RingTaps& r, const KernelEvaluator& kernel, bool avx, double* sums) noexcept {
  double acc[4][Stride] = {};
  double weightSums[4] = {};
  for (std::size_t c0 = 0; c0 < r.count; c0 += chunk) {
    const std::size_t n = std::min(chunk, r.count - c0);
    alignas(32) double w[chunk];
    kernel.weights(static_cast<double>(r.first + static_cast<std::int64_t>(c0)), n, r.position, w, avx);
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t m = (c0 + j) & 3;
      weightSums[m] += w[j];
      const std::int64_t i = r.first + static_cast<std::int64_t>(c0 + j);
      if (i < 0)
        continue;
      const std::uint64_t slot = static_cast<std::uint64_t>(i) & ringMask;
      if (r.tags[slot] != r.generation)
        continue;
      const double f = i <= r.final ? w[j] : w[j] / std::max(r.weights[slot], 1e-12);
      const double* v = r.values + slot * Stride;
      for (unsigned k = 0; k < Stride; ++k)
        acc[m][k] += f * v[k];
    }
  }
  for (unsigned k = 0; k < Stride; ++k) {
    const double s[4] = {acc[0][k], acc[1][k], acc[2][k], acc[3][k]};
    sums[k] = combine(s);
  }
  return combine(weightSums);
}

// A whole span with SSE2: the values of one slot two at a time.
template <unsigned Stride> double sumSpanSse2(const RingTaps& r, const KernelEvaluator& kernel, double* sums) noexcept {
  constexpr unsigned pairs = Stride / 2;
  __m128d acc[4][pairs];
  double tail[4] = {};
  for (auto& group : acc)
    for (auto& a : group)
      a = _mm_setzero_pd();
  __m128d weightsLow = _mm_setzero_pd(), weightsHigh = _mm_setzero_pd();
  const double* values = r.values + (static_cast<std::uint64_t>(r.first) & ringMask) * Stride;
  auto add = [&](unsigned m, double f, const double* v) {
    const __m128d vf = _mm_set1_pd(f);
    for (unsigned k = 0; k < pairs; ++k)
      acc[m][k] = _mm_add_pd(acc[m][k], _mm_mul_pd(vf, _mm_loadu_pd(v + 2 * k)));
    if constexpr (Stride % 2 != 0)
      tail[m] += f * v[Stride - 1];
  };
  for (std::size_t c0 = 0; c0 < r.count; c0 += chunk) {
    const std::size_t n = std::min(chunk, r.count - c0);
    alignas(32) double w[chunk];
    kernel.weights(static_cast<double>(r.first + static_cast<std::int64_t>(c0)), n, r.position, w, false);
    const double* v = values + c0 * Stride;
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      weightsLow = _mm_add_pd(weightsLow, _mm_load_pd(w + j));
      weightsHigh = _mm_add_pd(weightsHigh, _mm_load_pd(w + j + 2));
      add(0, w[j], v + j * Stride);
      add(1, w[j + 1], v + (j + 1) * Stride);
      add(2, w[j + 2], v + (j + 2) * Stride);
      add(3, w[j + 3], v + (j + 3) * Stride);
    }
    if (j < n) {
      weightsLow = _mm_add_pd(weightsLow, _mm_load_pd(w + j));
      add(0, w[j], v + j * Stride);
      add(1, w[j + 1], v + (j + 1) * Stride);
    }
  }
  for (unsigned k = 0; k < pairs; ++k) {
    const __m128d s = _mm_add_pd(_mm_add_pd(acc[0][k], acc[1][k]), _mm_add_pd(acc[2][k], acc[3][k]));
    _mm_storeu_pd(sums + 2 * k, s);
  }
  if constexpr (Stride % 2 != 0)
    sums[Stride - 1] = combine(tail);
  alignas(16) double weightSums[4];
  _mm_store_pd(weightSums, weightsLow);
  _mm_store_pd(weightSums + 2, weightsHigh);
  return combine(weightSums);
}

// The running sums of a whole span with AVX: the values of one slot four at
// a time, the rest in a pair and a single.
template <unsigned Stride> struct AvxSums {
  static constexpr unsigned quads = Stride / 4;
  static constexpr bool pair = (Stride % 4) >= 2;
  static constexpr bool single = Stride % 2 != 0;
  __m256d acc[4][quads > 0 ? quads : 1];
  __m128d accPair[4];
  double tail[4];

  __attribute__((target("avx"), always_inline)) void clear() noexcept {
    for (unsigned m = 0; m < 4; ++m) {
      for (auto& a : acc[m])
        a = _mm256_setzero_pd();
      accPair[m] = _mm_setzero_pd();
      tail[m] = 0.0;
    }
  }

  __attribute__((target("avx"), always_inline)) void add(unsigned m, double f, const double* v) noexcept {
    const __m256d vf = _mm256_set1_pd(f);
    for (unsigned k = 0; k < quads; ++k)
      acc[m][k] = _mm256_add_pd(acc[m][k], _mm256_mul_pd(vf, _mm256_loadu_pd(v + 4 * k)));
    if constexpr (pair)
      accPair[m] = _mm_add_pd(accPair[m], _mm_mul_pd(_mm256_castpd256_pd128(vf), _mm_loadu_pd(v + 4 * quads)));
    if constexpr (single)
      tail[m] += f * v[Stride - 1];
  }

  __attribute__((target("avx"), always_inline)) void store(double* sums) const noexcept {
    for (unsigned k = 0; k < quads; ++k) {
      const __m256d s = _mm256_add_pd(_mm256_add_pd(acc[0][k], acc[1][k]), _mm256_add_pd(acc[2][k], acc[3][k]));
      _mm256_storeu_pd(sums + 4 * k, s);
    }
    if constexpr (pair) {
      const __m128d s = _mm_add_pd(_mm_add_pd(accPair[0], accPair[1]), _mm_add_pd(accPair[2], accPair[3]));
      _mm_storeu_pd(sums + 4 * quads, s);
    }
    if constexpr (single)
      sums[Stride - 1] = combine(tail);
  }
};

template <unsigned Stride>
__attribute__((target("avx"))) double sumSpanAvx(const RingTaps& r, const KernelEvaluator& kernel,
                                                 double* sums) noexcept {
  AvxSums<Stride> acc;
  acc.clear();
  __m256d weightSum = _mm256_setzero_pd();
  const double* values = r.values + (static_cast<std::uint64_t>(r.first) & ringMask) * Stride;
  for (std::size_t c0 = 0; c0 < r.count; c0 += chunk) {
    const std::size_t n = std::min(chunk, r.count - c0);
    alignas(32) double w[chunk];
    kernel.weights(static_cast<double>(r.first + static_cast<std::int64_t>(c0)), n, r.position, w, true);
    const double* v = values + c0 * Stride;
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      weightSum = _mm256_add_pd(weightSum, _mm256_load_pd(w + j));
      acc.add(0, w[j], v + j * Stride);
      acc.add(1, w[j + 1], v + (j + 1) * Stride);
      acc.add(2, w[j + 2], v + (j + 2) * Stride);
      acc.add(3, w[j + 3], v + (j + 3) * Stride);
    }
    if (j < n) {
      const __m128d low = _mm_add_pd(_mm256_castpd256_pd128(weightSum), _mm_load_pd(w + j));
      weightSum = _mm256_insertf128_pd(weightSum, low, 0);
      acc.add(0, w[j], v + j * Stride);
      acc.add(1, w[j + 1], v + (j + 1) * Stride);
    }
  }
  acc.store(sums);
  alignas(32) double weightSums[4];
  _mm256_store_pd(weightSums, weightSum);
  return combine(weightSums);
}

} // namespace

template <unsigned Channels> double Stream::readRingTaps(double position, double rate, double* sums) const noexcept {
  constexpr unsigned stride = 3 * Channels;
  RateKernel& rateKernel = b_->kernel;
  rateKernel.use(rate);
  const KernelShape& shape = rateKernel.shape();
  const KernelEvaluator& kernel = rateKernel.evaluator();
  const std::int64_t base = static_cast<std::int64_t>(std::floor(position));
  const RingTaps taps{b_->ringTags.get(),
                      b_->ringWeights.get(),
                      b_->ringValues.get(),
                      s_.generation,
                      s_.synthesizedUntil,
                      base - shape.halfWidth + 1,
                      static_cast<std::size_t>(2 * shape.halfWidth),
                      position};
  if (!wholeSpan(taps))
    return sumTapsChecked<stride>(taps, kernel, avx_, sums);
  return avx_ ? sumSpanAvx<stride>(taps, kernel, sums) : sumSpanSse2<stride>(taps, kernel, sums);
}

void Stream::readRing(double position, double rate, RingRead& out) const noexcept {
  const unsigned channels = s_.channelCount;
  double sums[3 * SourceView::maxChannels];
  double weightSum = 0.0;
  switch (channels) {
  case 1:
    weightSum = readRingTaps<1>(position, rate, sums);
    break;
  case 2:
    weightSum = readRingTaps<2>(position, rate, sums);
    break;
  case 3:
    weightSum = readRingTaps<3>(position, rate, sums);
    break;
  case 4:
    weightSum = readRingTaps<4>(position, rate, sums);
    break;
  case 5:
    weightSum = readRingTaps<5>(position, rate, sums);
    break;
  case 6:
    weightSum = readRingTaps<6>(position, rate, sums);
    break;
  case 7:
    weightSum = readRingTaps<7>(position, rate, sums);
    break;
  case 8:
    weightSum = readRingTaps<8>(position, rate, sums);
    break;
  default:
    break;
  }
  for (unsigned c = 0; c < channels; ++c) {
    out.full[c] = sums[3 * c];
    out.high[c] = sums[3 * c + 1];
    out.mid[c] = sums[3 * c + 2];
    if (weightSum != 0.0) {
      out.full[c] /= weightSum;
      out.high[c] /= weightSum;
      out.mid[c] /= weightSum;
    }
  }
}

} // namespace sorvane::orlith
