/*
 * Copies or interleaves float samples while checking that they are finite and turning negative
 * zero into +0.0. With SSE2, mono and stereo go through vector loops and a scalar loop finishes
 * the remainder; more channels are handled by the scalar loop alone.
 */
#include "decoding/FiniteSamples.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorvane::prototype::finite_samples {
namespace {

bool scalar(const float* in, float* out, std::size_t count) noexcept {
  bool finite = true;
  for (std::size_t i = 0; i < count; ++i) {
    const float value = in[i];
    finite &= std::isfinite(value);
    out[i] = value == 0.0f ? 0.0f : value;
  }
  return finite;
}

#if defined(__SSE2__)

// Infinity and NaN are the magnitudes above the largest finite one; the
// comparison works on the bits, so no floating-point flag is involved.
struct Check {
  // Collects failures from every vector, so the loops need no branch per sample.
  __m128i bad = _mm_setzero_si128();
  const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
  const __m128i largestFinite = _mm_set1_epi32(0x7f7fffff);
  const __m128 zero = _mm_setzero_ps();

  __m128 operator()(__m128 v) noexcept {
    // Masking off the sign keeps the signed comparison valid: infinity of either sign becomes
    // 0x7f800000, just above the limit.
    bad = _mm_or_si128(bad, _mm_cmpgt_epi32(_mm_and_si128(_mm_castps_si128(v), magnitude), largestFinite));
    // Lanes equal to zero (either sign, or a denormal read as zero) become +0.0.
    return _mm_andnot_ps(_mm_cmpeq_ps(v, zero), v);
  }
  bool finite() const noexcept { return _mm_movemask_epi8(bad) == 0; }
};

#endif

// Copies `count` samples (in == out allowed).
bool copy(const float* in, float* out, std::size_t count) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  Check check;
  // Thirteen samples take one pass of eight here and leave five to scalar.
  for (; i + 8 <= count; i += 8) {
    const __m128 a = _mm_loadu_ps(in + i);
    const __m128 b = _mm_loadu_ps(in + i + 4);
    _mm_storeu_ps(out + i, check(a));
    _mm_storeu_ps(out + i + 4, check(b));
  }
  // Returns before the tail is copied.
  if (!check.finite())
    return false;
#endif
  return scalar(in + i, out + i, count - i);
}

} // namespace

bool normalize(float* data, std::size_t count) noexcept {
  return copy(data, data, count);
}

bool interleave(const float* const* planes, std::size_t channels, std::size_t frames, float* out) noexcept {
  if (channels == 1)
    return copy(planes[0], out, frames);
  std::size_t i = 0;
  bool finite = true;
#if defined(__SSE2__)
  if (channels == 2) {
    const float* left = planes[0];
    const float* right = planes[1];
    Check check;
    for (; i + 4 <= frames; i += 4) {
      const __m128 l = check(_mm_loadu_ps(left + i));
      const __m128 r = check(_mm_loadu_ps(right + i));
      // Left 0 to 3 and right 0 to 3 become L0 R0 L1 R1 here and L2 R2 L3 R3 below.
      _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(l, r));
      _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(l, r));
    }
    finite = check.finite();
  }
#endif
  // Continues at the frame where the vector loop stopped, or at 0.
  for (; i < frames; ++i)
    for (std::size_t c = 0; c < channels; ++c) {
      const float value = planes[c][i];
      finite &= std::isfinite(value);
      out[i * channels + c] = value == 0.0f ? 0.0f : value;
    }
  return finite;
}

} // namespace sorvane::prototype::finite_samples
