#include "engine/orlith/Kernels.h"
#include "engine/orlith/StreamBuffers.h"
#include "platform/Simd.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <emmintrin.h>
#include <immintrin.h>

// The kernel read of the vocoder's output ring (Stream::readRing). Every sum runs as four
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
  const double* values; // signal k's ring starts at values + k x ringPlaneStride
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

// The signals a read sums: for each channel in turn, the components named in
// `Components` (bit 0 full, bit 1 high, bit 2 mid) in that order. Each sum
// depends on its own signal only, so leaving some out changes no other.
template <unsigned Components> struct SignalPlanes {
  static constexpr unsigned perChannel = std::popcount(Components);
  // Where each signal's ring starts, counted from the first plane's.
  static constexpr std::array<std::uint64_t, 3 * SourceView::maxChannels> offsets = [] {
    std::array<std::uint64_t, 3 * SourceView::maxChannels> planes{};
    for (unsigned k = 0; k < perChannel * SourceView::maxChannels; ++k) {
      unsigned skip = k % perChannel, component = 0;
      while (!((Components >> component) & 1u) || skip-- != 0)
        ++component;
      planes[k] = ((k / perChannel) * 3 + component) * stream_detail::ringPlaneStride;
    }
    return planes;
  }();
  static constexpr std::uint64_t offset(unsigned k) noexcept { return offsets[k]; }
};

double combine(const double* s) noexcept {
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// Any span: taps before the ring's start or in slots not written in this
// generation add their weight only; slots beyond `final` are divided by their
// window weight here.
template <unsigned Signals, unsigned Components>
double sumTapsChecked(const RingTaps& r, const KernelEvaluator& kernel, bool avx, double* sums) noexcept {
  double acc[4][Signals] = {};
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
      for (unsigned k = 0; k < Signals; ++k)
        acc[m][k] += f * r.values[SignalPlanes<Components>::offset(k) + slot];
    }
  }
  for (unsigned k = 0; k < Signals; ++k) {
    const double s[4] = {acc[0][k], acc[1][k], acc[2][k], acc[3][k]};
    sums[k] = combine(s);
  }
  return combine(weightSums);
}

// A whole span with SSE2: each signal's ring is contiguous, so four taps of
// it go into its four running sums in two registers.
template <unsigned Signals, unsigned Components>
double sumSpanSse2(const RingTaps& r, const KernelEvaluator& kernel, double* sums) noexcept {
  __m128d low[Signals], high[Signals];
#pragma GCC unroll 24
  for (unsigned k = 0; k < Signals; ++k)
    low[k] = high[k] = _mm_setzero_pd();
  __m128d weightsLow = _mm_setzero_pd(), weightsHigh = _mm_setzero_pd();
  const double* values = r.values + (static_cast<std::uint64_t>(r.first) & ringMask);
  for (std::size_t c0 = 0; c0 < r.count; c0 += chunk) {
    const std::size_t n = std::min(chunk, r.count - c0);
    alignas(32) double w[chunk];
    kernel.weights(static_cast<double>(r.first + static_cast<std::int64_t>(c0)), n, r.position, w, false);
    const double* v = values + c0;
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      const __m128d wl = _mm_load_pd(w + j), wh = _mm_load_pd(w + j + 2);
      weightsLow = _mm_add_pd(weightsLow, wl);
      weightsHigh = _mm_add_pd(weightsHigh, wh);
#pragma GCC unroll 24
      for (unsigned k = 0; k < Signals; ++k) {
        const double* p = v + SignalPlanes<Components>::offset(k) + j;
        low[k] = _mm_add_pd(low[k], _mm_mul_pd(wl, _mm_loadu_pd(p)));
        high[k] = _mm_add_pd(high[k], _mm_mul_pd(wh, _mm_loadu_pd(p + 2)));
      }
    }
    if (j < n) {
      const __m128d wl = _mm_load_pd(w + j);
      weightsLow = _mm_add_pd(weightsLow, wl);
#pragma GCC unroll 24
      for (unsigned k = 0; k < Signals; ++k)
        low[k] = _mm_add_pd(low[k], _mm_mul_pd(wl, _mm_loadu_pd(v + SignalPlanes<Components>::offset(k) + j)));
    }
  }
  alignas(16) double s[4];
#pragma GCC unroll 24
  for (unsigned k = 0; k < Signals; ++k) {
    _mm_store_pd(s, low[k]);
    _mm_store_pd(s + 2, high[k]);
    sums[k] = combine(s);
  }
  _mm_store_pd(s, weightsLow);
  _mm_store_pd(s + 2, weightsHigh);
  return combine(s);
}

// The same with AVX: the four running sums of a signal in one register.
template <unsigned Signals, unsigned Components>
SORVANE_TARGET_AVX double sumSpanAvx(const RingTaps& r, const KernelEvaluator& kernel, double* sums) noexcept {
  __m256d acc[Signals];
#pragma GCC unroll 24
  for (auto& a : acc)
    a = _mm256_setzero_pd();
  __m256d weightSum = _mm256_setzero_pd();
  const double* values = r.values + (static_cast<std::uint64_t>(r.first) & ringMask);
  for (std::size_t c0 = 0; c0 < r.count; c0 += chunk) {
    const std::size_t n = std::min(chunk, r.count - c0);
    alignas(32) double w[chunk];
    kernel.weights(static_cast<double>(r.first + static_cast<std::int64_t>(c0)), n, r.position, w, true);
    const double* v = values + c0;
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      const __m256d wv = _mm256_load_pd(w + j);
      weightSum = _mm256_add_pd(weightSum, wv);
#pragma GCC unroll 24
      for (unsigned k = 0; k < Signals; ++k)
        acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(wv, _mm256_loadu_pd(v + SignalPlanes<Components>::offset(k) + j)));
    }
    if (j < n) {
      // A last pair goes into the first two sums.
      const __m128d wl = _mm_load_pd(w + j);
      weightSum = _mm256_insertf128_pd(weightSum, _mm_add_pd(_mm256_castpd256_pd128(weightSum), wl), 0);
#pragma GCC unroll 24
      for (unsigned k = 0; k < Signals; ++k) {
        const __m128d term = _mm_mul_pd(wl, _mm_loadu_pd(v + SignalPlanes<Components>::offset(k) + j));
        acc[k] = _mm256_insertf128_pd(acc[k], _mm_add_pd(_mm256_castpd256_pd128(acc[k]), term), 0);
      }
    }
  }
  alignas(32) double s[4];
#pragma GCC unroll 24
  for (unsigned k = 0; k < Signals; ++k) {
    _mm256_store_pd(s, acc[k]);
    sums[k] = combine(s);
  }
  _mm256_store_pd(s, weightSum);
  return combine(s);
}

} // namespace

template <unsigned Channels, unsigned Components>
double Stream::readRingTaps(double position, double rate, double* sums) const noexcept {
  constexpr unsigned signals = SignalPlanes<Components>::perChannel * Channels;
  RateKernel& rateKernel = b_->kernel;
  rateKernel.use(rate);
  const KernelShape& shape = rateKernel.shape();
  const KernelEvaluator& kernel = rateKernel.evaluator();
  const std::int64_t base = floorToInt(position);
  const RingTaps taps{b_->ringTags.get(),
                      b_->ringWeights.get(),
                      b_->ringValues.get(),
                      s_.generation,
                      s_.synthesizedUntil,
                      base - shape.halfWidth + 1,
                      static_cast<std::size_t>(2 * shape.halfWidth),
                      position};
  if (!wholeSpan(taps))
    return sumTapsChecked<signals, Components>(taps, kernel, avx_, sums);
  return avx_ ? sumSpanAvx<signals, Components>(taps, kernel, sums)
              : sumSpanSse2<signals, Components>(taps, kernel, sums);
}

template <unsigned Components>
double Stream::readRingChannels(double position, double rate, double* sums) const noexcept {
  switch (s_.channelCount) {
  case 1:
    return readRingTaps<1, Components>(position, rate, sums);
  case 2:
    return readRingTaps<2, Components>(position, rate, sums);
  case 3:
    return readRingTaps<3, Components>(position, rate, sums);
  case 4:
    return readRingTaps<4, Components>(position, rate, sums);
  case 5:
    return readRingTaps<5, Components>(position, rate, sums);
  case 6:
    return readRingTaps<6, Components>(position, rate, sums);
  case 7:
    return readRingTaps<7, Components>(position, rate, sums);
  case 8:
    return readRingTaps<8, Components>(position, rate, sums);
  default:
    return 0.0;
  }
}

void Stream::readRing(double position, double rate, RingRead& out) const noexcept {
  readRing(position, rate, ringFull | ringHigh | ringMid, out);
}

void Stream::readRing(double position, double rate, unsigned components, RingRead& out) const noexcept {
  const unsigned channels = s_.channelCount;
  double sums[3 * SourceView::maxChannels];
  double weightSum = 0.0;
  // Full is always read; the bands only when asked for.
  components |= ringFull;
  switch (components) {
  case ringFull:
    weightSum = readRingChannels<ringFull>(position, rate, sums);
    break;
  case ringFull | ringHigh:
    weightSum = readRingChannels<ringFull | ringHigh>(position, rate, sums);
    break;
  case ringFull | ringMid:
    weightSum = readRingChannels<ringFull | ringMid>(position, rate, sums);
    break;
  default:
    weightSum = readRingChannels<ringFull | ringHigh | ringMid>(position, rate, sums);
    components = ringFull | ringHigh | ringMid;
    break;
  }
  const unsigned perChannel = static_cast<unsigned>(std::popcount(components));
  if (weightSum != 0.0) {
    // Two divisions at a time, each lane the same as one alone.
    const unsigned count = perChannel * channels;
    const __m128d divisor = _mm_set1_pd(weightSum);
    unsigned k = 0;
    for (; k + 2 <= count; k += 2)
      _mm_storeu_pd(sums + k, _mm_div_pd(_mm_loadu_pd(sums + k), divisor));
    if (k < count)
      sums[k] /= weightSum;
  }
  for (unsigned c = 0; c < channels; ++c) {
    const double* signal = sums + perChannel * c;
    out.full[c] = *signal++;
    if (components & ringHigh)
      out.high[c] = *signal++;
    if (components & ringMid)
      out.mid[c] = *signal;
  }
}

} // namespace sorvane::orlith
