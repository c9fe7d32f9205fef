#include "engine/WarmClipper.h"

#include "engine/WarmClipperTerms.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <emmintrin.h>

namespace sorvane::engine {
namespace {

using namespace warm_clipper_detail;

// Checked once; libgcc also requires the operating system to save the AVX state.
bool hasAvx() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return available;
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

// Up to chunkFrames frames with a fixed target, in three passes. The
// stateless part of every step comes first, for all frames, so those
// independent computations overlap: the steps of the common path, of either
// channel, are gathered and run side by side in vector lanes, the rest one
// by one. Then the smoothed levels and the mix ramp run in frame order, and
// last the clipped values and the mix, again frame by frame but free of
// that chain. Every lane performs the scalar operations of the per-frame
// rules, so the result is exactly theirs.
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
  for (std::size_t i = 0; i < n; ++i) {
    x[2 * i] = left != nullptr ? finiteOrZero(left[i]) : 0.0;
    x[2 * i + 1] = right != nullptr ? finiteOrZero(right[i]) : 0.0;
  }
  const bool engagedAtStart = mix_ != 0.0 || mixTarget_ != 0.0;
  if (engagedAtStart) {
    alignas(32) double from[2 * chunkFrames], to[2 * chunkFrames];
    alignas(32) double gc[2 * chunkFrames], gh[2 * chunkFrames], go[2 * chunkFrames];
    std::uint8_t lanes[2 * chunkFrames];
    std::size_t count = 0;
    auto classify = [&](std::size_t lane, bool present) {
      silent[lane] = 0;
      if (present && sameSideInside(x[lane], x[lane - 2])) {
        to[count] = x[lane];
        from[count] = x[lane - 2];
        lanes[count++] = static_cast<std::uint8_t>(lane);
        return;
      }
      // A missing channel gets zero terms; its levels are left alone below.
      const StepTerms terms = present ? otherTerms(x[lane], x[lane - 2]) : StepTerms{};
      c[lane] = terms.c;
      h[lane] = terms.h;
      o[lane] = terms.o;
      silent[lane] = terms.silent ? ~std::uint64_t{0} : 0;
    };
    for (std::size_t i = 0; i < n; ++i) {
      classify(2 * i, left != nullptr);
      classify(2 * i + 1, right != nullptr);
    }
    // Whole groups side by side, the few left over in pairs and alone.
    const std::size_t grouped = count / groupLanes * groupLanes;
    if (hasAvx()) {
      insideTermsWide(to, from, gc, gh, go, grouped);
    } else {
      for (std::size_t i = 0; i < grouped; i += groupLanes)
        insideTermsGroup<__m128d, 4>(to + i, from + i, gc + i, gh + i, go + i);
    }
    std::size_t i = grouped;
    for (; i + 2 <= count; i += 2) {
      __m128d cc, hh, oo;
      insideTerms<__m128d>(_mm_load_pd(to + i), _mm_load_pd(from + i), cc, hh, oo);
      _mm_store_pd(gc + i, cc);
      _mm_store_pd(gh + i, hh);
      _mm_store_pd(go + i, oo);
    }
    if (i < count)
      insideTerms<double>(to[i], from[i], gc[i], gh[i], go[i]);
    for (std::size_t i = 0; i < count; ++i) {
      c[lanes[i]] = gc[i];
      h[lanes[i]] = gh[i];
      o[lanes[i]] = go[i];
    }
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
