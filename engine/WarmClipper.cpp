#include "engine/WarmClipper.h"

#include "engine/WarmClipperTerms.h"
#include "platform/Simd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numbers>

#include <emmintrin.h>

namespace sorvane::engine {
namespace {

using namespace warm_clipper_detail;

// Read once when the program starts, so the audio thread only reads a
// constant (no guarded first-use initialisation there).
const bool avxUnit = platform::processorHasAvx();

// exp correctly rounded, for the smoothing coefficient: the C library picks
// one of several exp implementations by processor, and they disagree in the
// last bit for some rates, which would make the output depend on the
// machine. Double-double arithmetic (exact sums and products, no fused
// operations) keeps about 100 bits, so rounding its result gives the exact
// exp rounded to nearest. For x in [−64, 0].
struct DoubleDouble {
  double hi, lo;
};

DoubleDouble twoSum(double a, double b) {
  const double s = a + b, v = s - a;
  return {s, (a - (s - v)) + (b - v)};
}

DoubleDouble fastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

DoubleDouble twoProduct(double a, double b) {
  auto split = [](double v, double& hi, double& lo) {
    const double t = 134217729.0 * v; // 2^27 + 1
    hi = t - (t - v);
    lo = v - hi;
  };
  double ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  const double p = a * b;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

DoubleDouble add(DoubleDouble a, DoubleDouble b) {
  DoubleDouble s = twoSum(a.hi, b.hi);
  const DoubleDouble t = twoSum(a.lo, b.lo);
  s = fastTwoSum(s.hi, s.lo + t.hi);
  return fastTwoSum(s.hi, s.lo + t.lo);
}

DoubleDouble multiply(DoubleDouble a, DoubleDouble b) {
  const DoubleDouble p = twoProduct(a.hi, b.hi);
  return fastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

DoubleDouble divide(DoubleDouble a, double b) {
  const double q1 = a.hi / b;
  const DoubleDouble p = twoProduct(q1, b);
  const DoubleDouble r = twoSum(a.hi, -p.hi);
  return fastTwoSum(q1, ((r.hi + (r.lo - p.lo)) + a.lo) / b);
}

double exactExp(double x) {
  // x = k ln 2 + r with |r| <= ln 2 / 2; exp(r) by its Taylor series in
  // Horner form, 1 + r (1 + r/2 (1 + r/3 (...))).
  const DoubleDouble ln2{0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
  const double k = std::nearbyint(x / ln2.hi);
  const DoubleDouble kln2 = multiply({k, 0.0}, ln2);
  const DoubleDouble r = add({x, 0.0}, {-kln2.hi, -kln2.lo});
  DoubleDouble sum{1.0, 0.0};
  for (int n = 27; n >= 1; --n)
    sum = add({1.0, 0.0}, divide(multiply(r, sum), n));
  return std::ldexp(sum.hi, static_cast<int>(k));
}

// Antiderivatives of f, f² and f³, all 0 at 0; the polynomial parts in x².
double f1(double x) {
  double ax = std::fabs(x);
  if (ax >= 1.0)
    return ax - 0.4583333333333333;
  double s = x * x;
  return s * (1.0 / 2.0 + s * (1.0 / 8.0 - s * (1.0 / 12.0)));
}

double f2(double x) {
  double ax = std::fabs(x);
  if (ax >= 1.0)
    return std::copysign(ax - 0.6066378066378066, x);
  double s = x * x;
  return x * s * (1.0 / 3.0 + s * (1.0 / 5.0 + s * (-3.0 / 28.0 + s * (-1.0 / 18.0 + s * (1.0 / 44.0)))));
}

double f3(double x) {
  double ax = std::fabs(x);
  if (ax >= 1.0)
    return ax - 0.6810267857142858;
  double s = x * x;
  return s * s *
         (1.0 / 4.0 +
          s * (1.0 / 4.0 +
               s * (-3.0 / 32.0 + s * (-11.0 / 80.0 + s * (1.0 / 32.0 + s * (3.0 / 112.0 - s * (1.0 / 128.0)))))));
}

double finiteOrZero(float sample) {
  return std::isfinite(sample) ? static_cast<double>(sample) : 0.0;
}

bool sameSideInside(double a, double b) {
  return std::fabs(a) <= 1.0 && std::fabs(b) <= 1.0 && a * b >= 0.0 && !(a == 0.0 && b == 0.0);
}

// The four means over the step from b to a, of f, f², |f| and |f|³, for
// every case but sameSideInside.
struct StepMeans {
  double f, f2, absF, absF3;
};

StepMeans stepMeans(double a, double b) {
  StepMeans m{};
  if (std::fabs(a) <= 1.0 && std::fabs(b) <= 1.0) {
    // Inside but crossing zero: f and f² keep their closed forms.
    double sums[11];
    powerSums(a, b, sums, 10);
    m.f = meanOfCurveInside(a, b);
    m.f2 = meanOfSquareInside(sums);
  } else if ((a >= 1.0 && b >= 1.0) || (a <= -1.0 && b <= -1.0)) {
    m.f = a > 0.0 ? 1.0 : -1.0;
    m.f2 = 1.0;
    m.absF = 1.0;
    m.absF3 = 1.0;
    return m;
  } else {
    const double span = a - b;
    m.f = std::clamp((f1(a) - f1(b)) / span, -1.0, 1.0);
    m.f2 = std::clamp((f2(a) - f2(b)) / span, 0.0, 1.0);
    if (a * b >= 0.0) {
      m.absF = std::fabs(m.f);
      m.absF3 = std::fabs(std::clamp((f3(a) - f3(b)) / span, -1.0, 1.0));
      return m;
    }
  }
  // Crossing zero: f is odd, so |f| and |f|³ integrate as sums of the even antiderivatives.
  const double width = std::fabs(a) + std::fabs(b);
  m.absF = std::clamp((f1(a) + f1(b)) / width, 0.0, 1.0);
  m.absF3 = std::clamp((f3(a) + f3(b)) / width, 0.0, 1.0);
  return m;
}

} // namespace

void WarmClipper::prepare(double sampleRate, bool on) {
  double rate = (std::isfinite(sampleRate) && sampleRate > 0.0) ? std::clamp(sampleRate, 1.0, 768000.0) : 48000.0;
  smoothing_ = 1.0 - exactExp(-2.0 * std::numbers::pi * 10.0 / rate);
  rampLength_ = static_cast<std::uint64_t>(std::ceil(0.008 * rate));
  mix_ = on ? 1.0 : 0.0;
  mixTarget_ = mix_;
  mixStep_ = 0.0;
  rampRemaining_ = 0;
  clearHistory();
}

void WarmClipper::clearHistory() {
  previousLeft_ = 0.0;
  previousRight_ = 0.0;
  stateLeft_ = {};
  stateRight_ = {};
}

namespace {

// Steps that leave [−1, 1] or cross zero: rarer, kept out of line.
[[gnu::noinline]] WarmClipper::StepTerms otherTerms(double a, double b) {
  WarmClipper::StepTerms terms{};
  if (a == 0.0 && b == 0.0) {
    terms.silent = true;
    return terms;
  }
  const StepMeans means = stepMeans(a, b);
  terms.c = means.f;
  warmTerms(means.absF, means.f2, means.absF3, terms.h, terms.o);
  return terms;
}

} // namespace

[[gnu::always_inline]] inline WarmClipper::StepTerms WarmClipper::stepTerms(double a, double b) {
  if (!sameSideInside(a, b))
    return otherTerms(a, b);
  StepTerms terms{};
  insideTerms<double>(a, b, terms.c, terms.h, terms.o);
  return terms;
}

[[gnu::always_inline]] inline double WarmClipper::finish(const StepTerms& terms, FilterState& state) const {
  if (terms.silent) {
    state = {};
    return 0.0;
  }
  return finishStep<double>(terms.c, terms.h, terms.o, state.warm, state.spread, smoothing_);
}

double WarmClipper::clipAntialiased(double a, double b, FilterState& state) const {
  return finish(stepTerms(a, b), state);
}

void WarmClipper::processSample(float& sample, double& previous, FilterState& state) const {
  const double x = finiteOrZero(sample);
  if (mix_ != 0.0)
    sample = static_cast<float>((1.0 - mix_) * x + mix_ * clipAntialiased(x, previous, state));
  previous = x;
}

void WarmClipper::setTarget(bool on) {
  const double target = on ? 1.0 : 0.0;
  if (target == mixTarget_)
    return;
  mixTarget_ = target;
  rampRemaining_ = rampLength_;
  mixStep_ = (target - mix_) / static_cast<double>(rampLength_);
}

void WarmClipper::advanceRamp() {
  if (rampRemaining_ == 0)
    return;
  mix_ += mixStep_;
  if (--rampRemaining_ == 0)
    mix_ = mixTarget_;
}

void WarmClipper::processFrame(float& left, float& right, bool on) {
  setTarget(on);
  process(&left, &right, 1);
}

void WarmClipper::process(float* left, float* right, std::size_t frames, bool on) {
  if (frames == 0 || (left == nullptr && right == nullptr))
    return;
  setTarget(on);
  if (right == left)
    right = nullptr;
  if (mix_ == 0.0 && mixTarget_ == 0.0) {
    // Bypassed for the whole block: the history only follows the input.
    process(left != nullptr ? left + frames - 1 : nullptr, right != nullptr ? right + frames - 1 : nullptr, 1);
    return;
  }
  for (std::size_t at = 0; at < frames; at += chunkFrames) {
    const std::size_t n = std::min(chunkFrames, frames - at);
    process(left != nullptr ? left + at : nullptr, right != nullptr ? right + at : nullptr, n);
  }
}

// The levels and the clipped values of a chunk engaged throughout at a
// steady mix. The levels of both channels advance together, so the chain
// from frame to frame is only the smoothing; the rest of each frame is free
// of it and overlaps. Without `stereo` a missing channel keeps its levels
// and is not written; without `resets` no lane steps from 0 to 0.
template <bool stereo, bool resets>
void WarmClipper::engagedChunk(float* left, float* right, std::size_t n, const double* x, const double* c,
                               const double* h, const double* o, const std::uint64_t* silent) {
  const __m128d present = _mm_castsi128_pd(_mm_set_epi64x(right != nullptr ? -1 : 0, left != nullptr ? -1 : 0));
  const __m128d k = _mm_set1_pd(smoothing_);
  const __m128d zero = _mm_setzero_pd(), half = _mm_set1_pd(0.5);
  const __m128d low = _mm_set1_pd(-1.0), high = _mm_set1_pd(1.0);
  const __m128d mix = _mm_set1_pd(mix_);
  const __m128d dry = _mm_set1_pd(1.0) - mix;
  __m128d t = _mm_set_pd(stateRight_.warm, stateLeft_.warm);
  __m128d m = _mm_set_pd(stateRight_.spread, stateLeft_.spread);
  for (std::size_t i = 0; i < n; ++i) {
    const __m128d oo = _mm_load_pd(o + 2 * i), hh = _mm_load_pd(h + 2 * i);
    __m128d nextT = t + k * (oo - t);
    __m128d nextM = m + k * (hh - m);
    if constexpr (!stereo) {
      nextT = select(present, nextT, t);
      nextM = select(present, nextM, m);
    }
    if constexpr (resets) {
      const __m128d reset = _mm_load_pd(reinterpret_cast<const double*>(silent + 2 * i));
      nextT = _mm_andnot_pd(reset, nextT);
      nextM = _mm_andnot_pd(reset, nextM);
    }
    t = nextT;
    m = nextM;
    const __m128d u = select(less(zero, m), clampLane(t / m, zero, half), zero);
    const __m128d clipped = clampLane(oo + _mm_load_pd(c + 2 * i) - hh * u, low, high);
    const __m128 y = _mm_cvtpd_ps(dry * _mm_load_pd(x + 2 * i) + mix * clipped);
    if constexpr (stereo) {
      _mm_store_ss(left + i, y);
      _mm_store_ss(right + i, _mm_shuffle_ps(y, y, 1));
    } else {
      if (left != nullptr)
        _mm_store_ss(left + i, y);
      if (right != nullptr)
        _mm_store_ss(right + i, _mm_shuffle_ps(y, y, 1));
    }
  }
  _mm_storel_pd(&stateLeft_.warm, t);
  _mm_storeh_pd(&stateRight_.warm, t);
  _mm_storel_pd(&stateLeft_.spread, m);
  _mm_storeh_pd(&stateRight_.spread, m);
}

// Up to chunkFrames frames with a fixed target. The stateless part of every
// step comes first, for all frames, so those independent computations
// overlap: every step, of either channel, is worked out side by side in
// vector lanes by the closed forms of the common path, and the few steps
// outside that path are then redone one by one over their lanes. Then the
// smoothed levels run in frame order, with the clipped values and the mix.
// Every lane performs the scalar operations of the per-frame rules, so the
// result is exactly theirs.
void WarmClipper::process(float* left, float* right, std::size_t n) {
  // Two leading slots hold the previous inputs, so step `lane` goes from
  // x[lane − 2] to x[lane] (lanes: left, right, left, right, ...).
  alignas(32) double inputs[2 * chunkFrames + 2];
  alignas(32) double c[2 * chunkFrames], h[2 * chunkFrames], o[2 * chunkFrames];
  // All ones where the step is from 0 to 0, which resets that lane's levels.
  alignas(16) std::uint64_t silent[2 * chunkFrames];
  double* x = inputs + 2;
  inputs[0] = previousLeft_;
  inputs[1] = previousRight_;
  const std::size_t lanes = 2 * n;
  if (left != nullptr && right != nullptr) {
    // Two frames at a time: interleaved, non-finite samples masked to +0,
    // widened exactly.
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
      // Two floats as one 64-bit load, without a misaligned double access.
      const __m128 l = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left + i)));
      const __m128 r = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(right + i)));
      __m128 frames = _mm_unpacklo_ps(l, r);
      frames = _mm_and_ps(frames, _mm_cmplt_ps(_mm_and_ps(frames, magnitude), infinity));
      _mm_store_pd(x + 2 * i, _mm_cvtps_pd(frames));
      _mm_store_pd(x + 2 * i + 2, _mm_cvtps_pd(_mm_movehl_ps(frames, frames)));
    }
    for (; i < n; ++i) {
      x[2 * i] = finiteOrZero(left[i]);
      x[2 * i + 1] = finiteOrZero(right[i]);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      x[2 * i] = left != nullptr ? finiteOrZero(left[i]) : 0.0;
      x[2 * i + 1] = right != nullptr ? finiteOrZero(right[i]) : 0.0;
    }
  }
  bool anySilent = false;
  const bool engagedAtStart = mix_ != 0.0 || mixTarget_ != 0.0;
  if (engagedAtStart) {
    // Whole groups side by side, the pairs left over two at a time. A lane
    // off the common path gets values here that are replaced below.
    const std::size_t grouped = lanes / groupLanes * groupLanes;
    if (avxUnit) {
      insideTermsWide(x, x - 2, c, h, o, grouped);
    } else {
      for (std::size_t i = 0; i < grouped; i += groupLanes)
        insideTermsGroup<__m128d, 4>(x + i, x - 2 + i, c + i, h + i, o + i);
    }
    for (std::size_t i = grouped; i < lanes; i += 2) {
      __m128d cc, hh, oo;
      insideTerms<__m128d>(_mm_load_pd(x + i), _mm_load_pd(x - 2 + i), cc, hh, oo);
      _mm_store_pd(c + i, cc);
      _mm_store_pd(h + i, hh);
      _mm_store_pd(o + i, oo);
    }
    // The lanes off the common path, as bits two lanes at a time, which
    // keeps a branch per lane out of the test. A missing channel gets zero
    // terms; its levels are left alone below.
    const int presentBits = (left != nullptr ? 1 : 0) | (right != nullptr ? 2 : 0);
    if (presentBits != 3) {
      for (std::size_t lane = left != nullptr ? 1 : 0; lane < lanes; lane += 2)
        c[lane] = h[lane] = o[lane] = 0.0;
    }
    std::uint64_t others[2 * chunkFrames / 64] = {};
    const __m128d one = _mm_set1_pd(1.0), zero = _mm_setzero_pd();
    for (std::size_t word = 0; 64 * word < lanes; ++word) {
      // Gathered in a register, not in memory, so pairs do not wait on each other.
      std::uint64_t bits = 0;
      for (std::size_t lane = 64 * word; lane < std::min(lanes, 64 * word + 64); lane += 2) {
        const __m128d a = _mm_load_pd(x + lane), b = _mm_load_pd(x - 2 + lane);
        const __m128d inside =
            _mm_andnot_pd(_mm_and_pd(_mm_cmpeq_pd(a, zero), _mm_cmpeq_pd(b, zero)),
                          _mm_and_pd(_mm_and_pd(_mm_cmple_pd(laneAbs(a), one), _mm_cmple_pd(laneAbs(b), one)),
                                     _mm_cmpge_pd(_mm_mul_pd(a, b), zero)));
        bits |= static_cast<std::uint64_t>(~_mm_movemask_pd(inside) & presentBits) << (lane % 64);
      }
      others[word] = bits;
    }
    std::uint8_t listed[2 * chunkFrames];
    std::size_t count = 0;
    for (std::size_t word = 0; word < std::size(others); ++word)
      for (std::uint64_t bits = others[word]; bits != 0; bits &= bits - 1)
        listed[count++] = static_cast<std::uint8_t>(64 * word + static_cast<std::size_t>(std::countr_zero(bits)));
    for (std::size_t lane = 0; lane < lanes; ++lane)
      silent[lane] = 0;
    // Two at a time, every case worked out and each lane's own kept, as the
    // case of a step off the common path is hard to foretell.
    for (std::size_t i = 0; i < count; i += 2) {
      const std::size_t first = listed[i], second = listed[i + 1 < count ? i + 1 : i];
      __m128d cc, hh, oo, reset;
      anyTerms<__m128d>(_mm_set_pd(x[second], x[first]), _mm_set_pd(x[second - 2], x[first - 2]), cc, hh, oo, reset);
      alignas(16) double out[4][2];
      _mm_store_pd(out[0], cc);
      _mm_store_pd(out[1], hh);
      _mm_store_pd(out[2], oo);
      _mm_store_pd(out[3], reset);
      for (int j = 0; j < 2; ++j) {
        const std::size_t lane = j == 0 ? first : second;
        c[lane] = out[0][j];
        h[lane] = out[1][j];
        o[lane] = out[2][j];
        std::memcpy(&silent[lane], &out[3][j], sizeof(double));
      }
      anySilent |= _mm_movemask_pd(reset) != 0;
    }
  }

  if (rampRemaining_ == 0 && mix_ != 0.0) {
    // Engaged at a steady mix for the whole chunk, the usual case: the
    // levels and the clipped values in one pass.
    if (left != nullptr && right != nullptr) {
      if (anySilent)
        engagedChunk<true, true>(left, right, n, x, c, h, o, silent);
      else
        engagedChunk<true, false>(left, right, n, x, c, h, o, silent);
    } else {
      engagedChunk<false, true>(left, right, n, x, c, h, o, silent);
    }
    if (left != nullptr)
      previousLeft_ = x[2 * n - 2];
    if (right != nullptr)
      previousRight_ = x[2 * n - 1];
    return;
  }
  // The smoothed levels t and m of both channels, frame by frame; a missing
  // channel keeps its own. The levels after each frame are kept for the
  // last pass, with the mix of that frame (0 when the frame is left as is).
  alignas(16) double warm[2 * chunkFrames], spread[2 * chunkFrames], mixes[chunkFrames];
  const __m128d present = _mm_castsi128_pd(_mm_set_epi64x(right != nullptr ? -1 : 0, left != nullptr ? -1 : 0));
  const __m128d k = _mm_set1_pd(smoothing_);
  const __m128d zero = _mm_setzero_pd();
  __m128d t = _mm_set_pd(stateRight_.warm, stateLeft_.warm);
  __m128d m = _mm_set_pd(stateRight_.spread, stateLeft_.spread);
  bool bypassedFrame = false;
  for (std::size_t i = 0; i < n; ++i) {
    mixes[i] = 0.0;
    if (mix_ == 0.0 && mixTarget_ == 0.0) {
      t = zero;
      m = zero;
      bypassedFrame = true;
      continue;
    }
    advanceRamp();
    if (mix_ == 0.0)
      continue;
    mixes[i] = mix_;
    const __m128d reset = _mm_load_pd(reinterpret_cast<const double*>(silent + 2 * i));
    const __m128d nextT = t + k * (_mm_load_pd(o + 2 * i) - t);
    const __m128d nextM = m + k * (_mm_load_pd(h + 2 * i) - m);
    t = _mm_andnot_pd(reset, select(present, nextT, t));
    m = _mm_andnot_pd(reset, select(present, nextM, m));
    _mm_store_pd(warm + 2 * i, t);
    _mm_store_pd(spread + 2 * i, m);
  }
  _mm_storel_pd(&stateLeft_.warm, t);
  _mm_storeh_pd(&stateRight_.warm, t);
  _mm_storel_pd(&stateLeft_.spread, m);
  _mm_storeh_pd(&stateRight_.spread, m);

  // The clipped values and the mix. A silent lane has zero terms and
  // levels, so it gives exactly 0 like the scalar rule.
  for (std::size_t i = 0; i < n; ++i) {
    if (mixes[i] == 0.0)
      continue;
    const __m128d tt = _mm_load_pd(warm + 2 * i), mm = _mm_load_pd(spread + 2 * i);
    const __m128d u = select(less(zero, mm), clampLane(tt / mm, zero, _mm_set1_pd(0.5)), zero);
    const __m128d clipped = clampLane(_mm_load_pd(o + 2 * i) + _mm_load_pd(c + 2 * i) - _mm_load_pd(h + 2 * i) * u,
                                      _mm_set1_pd(-1.0), _mm_set1_pd(1.0));
    const __m128d mix = _mm_set1_pd(mixes[i]);
    const __m128d y = (_mm_set1_pd(1.0) - mix) * _mm_load_pd(x + 2 * i) + mix * clipped;
    alignas(16) double out[2];
    _mm_store_pd(out, y);
    if (left != nullptr)
      left[i] = static_cast<float>(out[0]);
    if (right != nullptr)
      right[i] = static_cast<float>(out[1]);
  }
  // The previous input is the last finite-or-zero input whether engaged or
  // not; a missing channel's is cleared by a bypassed frame.
  if (left != nullptr)
    previousLeft_ = x[2 * n - 2];
  else if (bypassedFrame)
    previousLeft_ = 0.0;
  if (right != nullptr)
    previousRight_ = x[2 * n - 1];
  else if (bypassedFrame)
    previousRight_ = 0.0;
}

} // namespace sorvane::engine
