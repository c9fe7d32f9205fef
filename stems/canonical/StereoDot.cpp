/*
 * Sums stereo frames times shifted weights, in an SSE2 form or an AVX form that dotStereo picks at
 * run time. Both keep four partial sums and add them in the same order so that their results match
 * bit for bit; a change to the arithmetic of one has to be made in the other.
 */
#include "stems/canonical/StereoDot.h"

#include "platform/Simd.h"

#include <emmintrin.h>
#include <immintrin.h>

namespace demucs::canonical {

namespace {

// One frame (left, right) widened to two doubles; __m128i loads may alias floats.
inline __m128d stereoPair(const float* frame) {
  // Loads exactly 8 bytes at any alignment; a 16-byte load would read past the last frame of the
  // input.
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame))));
}

} // namespace

void dotStereoBaseline(const float* in, const float* weights, std::size_t n, double edge, double& left, double& right) {
  __m128d acc[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
  const __m128d shift = _mm_set1_pd(edge);
  std::size_t t = 0;
  for (; t + 4 <= n; t += 4)
    for (int k = 0; k < 4; ++k) {
      const __m128d x = stereoPair(in + 2 * (t + k));
      const __m128d w = _mm_sub_pd(_mm_set1_pd(static_cast<double>(weights[t + k])), shift);
      acc[k] = _mm_add_pd(acc[k], _mm_mul_pd(x, w));
    }
  // At most three taps remain, and they go to sum 0: with n = 6, that sum collects taps 0, 4 and
  // 5.
  for (; t < n; ++t) {
    const __m128d x = stereoPair(in + 2 * t);
    const __m128d w = _mm_sub_pd(_mm_set1_pd(static_cast<double>(weights[t])), shift);
    acc[0] = _mm_add_pd(acc[0], _mm_mul_pd(x, w));
  }
  const __m128d sum = _mm_add_pd(_mm_add_pd(acc[0], acc[1]), _mm_add_pd(acc[2], acc[3]));
  alignas(16) double lanes[2];
  _mm_store_pd(lanes, sum);
  left = lanes[0];
  right = lanes[1];
}

// Sums 0 and 1 side by side in one register, 2 and 3 in another: every lane
// takes the baseline's operations in the baseline's order.
SORVANE_TARGET_AVX void dotStereoAvx(const float* in, const float* weights, std::size_t n, double edge, double& left,
                                     double& right) {
  __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
  const __m256d shift = _mm256_set1_pd(edge);
  std::size_t t = 0;
  for (; t + 4 <= n; t += 4) {
    const __m256d x01 = _mm256_cvtps_pd(_mm_loadu_ps(in + 2 * t));
    const __m256d x23 = _mm256_cvtps_pd(_mm_loadu_ps(in + 2 * t + 4));
    const auto w0 = static_cast<double>(weights[t]), w1 = static_cast<double>(weights[t + 1]);
    const auto w2 = static_cast<double>(weights[t + 2]), w3 = static_cast<double>(weights[t + 3]);
    // set_pd lists the highest lane first, so w0 lands in lanes 0 and 1, over the left and right
    // samples of frame t.
    const __m256d w01 = _mm256_sub_pd(_mm256_set_pd(w1, w1, w0, w0), shift);
    const __m256d w23 = _mm256_sub_pd(_mm256_set_pd(w3, w3, w2, w2), shift);
    // Multiply and add stay separate steps; a fused one rounds once and could differ from the
    // baseline.
    low = _mm256_add_pd(low, _mm256_mul_pd(x01, w01));
    high = _mm256_add_pd(high, _mm256_mul_pd(x23, w23));
  }
  // The register halves correspond to the baseline's acc[0] to acc[3], so the tail and the final
  // additions can repeat its steps.
  __m128d acc0 = _mm256_castpd256_pd128(low);
  const __m128d acc1 = _mm256_extractf128_pd(low, 1);
  const __m128d acc2 = _mm256_castpd256_pd128(high), acc3 = _mm256_extractf128_pd(high, 1);
  const __m128d shift2 = _mm_set1_pd(edge);
  for (; t < n; ++t) {
    const __m128d x = stereoPair(in + 2 * t);
    const __m128d w = _mm_sub_pd(_mm_set1_pd(static_cast<double>(weights[t])), shift2);
    acc0 = _mm_add_pd(acc0, _mm_mul_pd(x, w));
  }
  const __m128d sum = _mm_add_pd(_mm_add_pd(acc0, acc1), _mm_add_pd(acc2, acc3));
  alignas(16) double lanes[2];
  _mm_store_pd(lanes, sum);
  left = lanes[0];
  right = lanes[1];
}

void dotStereo(const float* in, const float* weights, std::size_t n, double edge, double& left, double& right) {
  // The processor is asked once, on the first call.
  static const bool avx = sorvane::platform::processorHasAvx();
  if (avx)
    dotStereoAvx(in, weights, n, edge, left, right);
  else
    dotStereoBaseline(in, weights, n, edge, left, right);
}

} // namespace demucs::canonical
