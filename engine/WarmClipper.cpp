#include "engine/WarmClipper.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <emmintrin.h>

namespace sorvane::engine {
namespace {

// Antiderivatives of f, f² and f³, all 0 at 0; the polynomial parts in x².
double f1(double x) {
  double ax = std::fabs(x);
  if (ax >= 1.0)
    return ax - 11.0 / 24.0;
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

// Reciprocals of the coefficients' denominators, so the per-sample
// polynomials multiply instead of divide.
constexpr double third = 1.0 / 3.0, fifth = 1.0 / 5.0, twelfth = 1.0 / 12.0, eighteenth = 1.0 / 18.0;
constexpr double threeOver28 = 3.0 / 28.0, over44 = 1.0 / 44.0, elevenOver80 = 11.0 / 80.0;
constexpr double threeOver32 = 3.0 / 32.0, threeOver112 = 3.0 / 112.0;

// Lane operations shared by the scalar path and the two-channel SSE2 path,
// so that both give the same bits for the same samples.
inline double splat(double v, double) {
  return v;
}
inline __m128d splat(double v, __m128d) {
  return _mm_set1_pd(v);
}
// The SSE2 max/min rule: the first operand when it compares greater (less), else the second.
inline double laneMax(double a, double b) {
  return a > b ? a : b;
}
inline double laneMin(double a, double b) {
  return a < b ? a : b;
}
inline double laneAbs(double a) {
  return std::fabs(a);
}
inline __m128d laneMax(__m128d a, __m128d b) {
  return _mm_max_pd(a, b);
}
inline __m128d laneMin(__m128d a, __m128d b) {
  return _mm_min_pd(a, b);
}
inline __m128d laneAbs(__m128d a) {
  return _mm_andnot_pd(_mm_set1_pd(-0.0), a);
}
// u = clamp(t / m, 0, 0.5) when m > 0, else 0.
inline double spreadShare(double t, double m) {
  return m > 0.0 ? laneMin(laneMax(t / m, 0.0), 0.5) : 0.0;
}
inline __m128d spreadShare(__m128d t, __m128d m) {
  __m128d positive = _mm_cmpgt_pd(m, _mm_setzero_pd());
  __m128d share = _mm_min_pd(_mm_max_pd(_mm_div_pd(t, m), _mm_setzero_pd()), _mm_set1_pd(0.5));
  return _mm_and_pd(positive, share);
}

// The step's clipped value when both samples lie in [−1, 1] on the same side
// of zero (and not both 0): every mean has a closed form there.
// h_k = Σ a^i b^(k−i) is (a^(k+1) − b^(k+1)) / (a − b) without the division,
// so nearly equal samples stay exact; it is built from
// h_(2k+1) = h_k (a^(k+1) + b^(k+1)) and h_(m+n+1) = h_m a^(n+1) + b^(m+1) h_n,
// whose dependency chains are a few operations deep instead of fifteen.
template <typename V> void insideTerms(V a, V b, V& c, V& h, V& o) {
  const V a2 = a * a, a3 = a2 * a, a4 = a2 * a2, a5 = a4 * a, a6 = a3 * a3, a7 = a4 * a3, a8 = a4 * a4;
  const V b2 = b * b, b3 = b2 * b, b4 = b2 * b2, b5 = b4 * b, b6 = b3 * b3, b7 = b4 * b3, b8 = b4 * b4;
  const V h1 = a + b;
  const V h2 = a2 + a * b + b2;
  const V h3 = h1 * (a2 + b2);
  const V h4 = h3 * a + b4;
  const V h5 = h2 * (a3 + b3);
  const V h6 = h5 * a + b6;
  const V h7 = h3 * (a4 + b4);
  const V h8 = h7 * a + b8;
  const V h9 = h4 * (a5 + b5);
  const V h10 = h4 * a6 + b5 * h5;
  const V h11 = h5 * (a6 + b6);
  const V h13 = h6 * (a7 + b7);
  const V h15 = h7 * (a8 + b8);

  const V zero = splat(0.0, a);
  c = h1 * (splat(0.5, a) + (a2 + b2) * splat(0.125, a) - (a4 + a2 * b2 + b4) * splat(twelfth, a));
  const V q = (h2 * splat(third, a) + h4 * splat(fifth, a)) - (h6 * splat(threeOver28, a) + h8 * splat(eighteenth, a)) +
              h10 * splat(over44, a);
  const V g = laneAbs(c);
  const V m3 = laneAbs(((h3 + h5) * splat(0.25, a) - (h7 * splat(threeOver32, a) + h9 * splat(elevenOver80, a))) +
                       ((h11 * splat(0.03125, a) + h13 * splat(threeOver112, a)) - h15 * splat(0.0078125, a)));
  h = laneMax(g - q, zero);
  o = splat(0.5, a) * laneMin(laneMax(q - m3, zero), h);
}

// The smoothed warm level t and spread m follow o and h; the share of the
// spread the warm level makes up is taken back out, so the term acts on
// changes of the signal rather than on its steady level.
template <typename V> V finishStep(V c, V h, V o, V& t, V& m, double k) {
  const V kk = splat(k, c);
  t = t + kk * (o - t);
  m = m + kk * (h - m);
  const V u = spreadShare(t, m);
  return laneMin(laneMax(o + c - h * u, splat(-1.0, c)), splat(1.0, c));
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
    const double a2 = a * a, b2 = b * b, a4 = a2 * a2, b4 = b2 * b2;
    const double h1 = a + b, h2 = a2 + a * b + b2, h3 = h1 * (a2 + b2), h4 = h3 * a + b4;
    const double h5 = h2 * (a2 * a + b2 * b), h6 = h5 * a + b4 * b2, h7 = h3 * (a4 + b4), h8 = h7 * a + b4 * b4;
    const double h10 = h4 * (a4 * a2) + (b4 * b) * h5;
    m.f = h1 * (0.5 + (a2 + b2) * 0.125 - (a4 + a2 * b2 + b4) * twelfth);
    m.f2 = h2 * third + h4 * fifth - h6 * threeOver28 - h8 * eighteenth + h10 * over44;
  } else if ((a >= 1.0 && b >= 1.0) || (a <= -1.0 && b <= -1.0)) {
    m.f = a > 0.0 ? 1.0 : -1.0;
    m.f2 = 1.0;
    m.absF = 1.0;
    m.absF3 = 1.0;
    return m;
  } else {
    const double perSpan = 1.0 / (a - b);
    m.f = std::clamp((f1(a) - f1(b)) * perSpan, -1.0, 1.0);
    m.f2 = std::clamp((f2(a) - f2(b)) * perSpan, 0.0, 1.0);
    if (a * b >= 0.0) {
      m.absF = std::fabs(m.f);
      m.absF3 = std::fabs(std::clamp((f3(a) - f3(b)) * perSpan, -1.0, 1.0));
      return m;
    }
  }
  // Crossing zero: f is odd, so |f| and |f|³ integrate as sums of the even antiderivatives.
  const double perWidth = 1.0 / (std::fabs(a) + std::fabs(b));
  m.absF = std::clamp((f1(a) + f1(b)) * perWidth, 0.0, 1.0);
  m.absF3 = std::clamp((f3(a) + f3(b)) * perWidth, 0.0, 1.0);
  return m;
}

} // namespace

void WarmClipper::prepare(double sampleRate, bool on) {
  double rate = (std::isfinite(sampleRate) && sampleRate > 0.0) ? std::clamp(sampleRate, 1.0, 768000.0) : 48000.0;
  smoothing_ = 1.0 - std::exp(-2.0 * std::numbers::pi * 10.0 / rate);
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

WarmClipper::StepTerms WarmClipper::stepTerms(double a, double b) {
  StepTerms terms{};
  if (a == 0.0 && b == 0.0) {
    terms.silent = true;
    return terms;
  }
  if (sameSideInside(a, b)) {
    insideTerms<double>(a, b, terms.c, terms.h, terms.o);
    return terms;
  }
  const StepMeans means = stepMeans(a, b);
  terms.c = means.f;
  terms.h = laneMax(means.absF - means.f2, 0.0);
  terms.o = 0.5 * laneMin(laneMax(means.f2 - means.absF3, 0.0), terms.h);
  return terms;
}

double WarmClipper::finish(const StepTerms& terms, FilterState& state) const {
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

// Both channels' terms of one frame; one packed pass when both are on the
// common path, with the same bits as two scalar passes.
void WarmClipper::stereoTerms(double xl, double bl, double xr, double br, StepTerms& left, StepTerms& right) {
  if (sameSideInside(xl, bl) && sameSideInside(xr, br)) {
    __m128d c, h, o;
    insideTerms<__m128d>(_mm_set_pd(xr, xl), _mm_set_pd(br, bl), c, h, o);
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, c);
    left.c = lanes[0];
    right.c = lanes[1];
    _mm_store_pd(lanes, h);
    left.h = lanes[0];
    right.h = lanes[1];
    _mm_store_pd(lanes, o);
    left.o = lanes[0];
    right.o = lanes[1];
    left.silent = right.silent = false;
    return;
  }
  left = stepTerms(xl, bl);
  right = stepTerms(xr, br);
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

// Up to chunkFrames frames with a fixed target. The stateless part of every
// step is worked out first for all frames, so those independent
// computations overlap; the smoothed levels and the mix ramp then run in
// frame order. Exactly the per-frame rules, frame by frame.
void WarmClipper::process(float* left, float* right, std::size_t n) {
  double xl[chunkFrames], xr[chunkFrames];
  StepTerms tl[chunkFrames], tr[chunkFrames];
  for (std::size_t i = 0; i < n; ++i) {
    xl[i] = left != nullptr ? finiteOrZero(left[i]) : 0.0;
    xr[i] = right != nullptr ? finiteOrZero(right[i]) : 0.0;
  }
  const bool engaged = mix_ != 0.0 || mixTarget_ != 0.0;
  if (engaged) {
    if (left != nullptr && right != nullptr) {
      stereoTerms(xl[0], previousLeft_, xr[0], previousRight_, tl[0], tr[0]);
      for (std::size_t i = 1; i < n; ++i)
        stereoTerms(xl[i], xl[i - 1], xr[i], xr[i - 1], tl[i], tr[i]);
    } else if (left != nullptr) {
      tl[0] = stepTerms(xl[0], previousLeft_);
      for (std::size_t i = 1; i < n; ++i)
        tl[i] = stepTerms(xl[i], xl[i - 1]);
    } else {
      tr[0] = stepTerms(xr[0], previousRight_);
      for (std::size_t i = 1; i < n; ++i)
        tr[i] = stepTerms(xr[i], xr[i - 1]);
    }
  }

  bool bypassedFrame = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (mix_ == 0.0 && mixTarget_ == 0.0) {
      stateLeft_ = {};
      stateRight_ = {};
      bypassedFrame = true;
      continue;
    }
    advanceRamp();
    if (mix_ == 0.0)
      continue;
    const double dry = 1.0 - mix_;
    if (left != nullptr)
      left[i] = static_cast<float>(dry * xl[i] + mix_ * finish(tl[i], stateLeft_));
    if (right != nullptr)
      right[i] = static_cast<float>(dry * xr[i] + mix_ * finish(tr[i], stateRight_));
  }
  // The previous input is the last finite-or-zero input whether engaged or
  // not; a missing channel's is cleared by a bypassed frame.
  if (left != nullptr)
    previousLeft_ = xl[n - 1];
  else if (bypassedFrame)
    previousLeft_ = 0.0;
  if (right != nullptr)
    previousRight_ = xr[n - 1];
  else if (bypassedFrame)
    previousRight_ = 0.0;
}

} // namespace sorvane::engine
