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
  terms.h = laneMax(means.absF - means.f2, 0.0);
  terms.o = 0.5 * laneMin(laneMax(means.f2 - means.absF3, 0.0), terms.h);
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

// Up to chunkFrames frames with a fixed target. The stateless part of every
// step is worked out first for all frames, so those independent
// computations overlap; the smoothed levels and the mix ramp then run in
// frame order. Exactly the per-frame rules, frame by frame. Terms are kept
// with left and right side by side, so stereo frames on the common path run
// both channels in one packed pass (the same bits as two scalar passes).
void WarmClipper::process(float* left, float* right, std::size_t n) {
  // Two leading slots hold the previous inputs, so frame i's previous pair
  // is always x[2i − 2], x[2i − 1].
  alignas(32) double inputs[2 * chunkFrames + 2];
  alignas(32) double c[2 * chunkFrames], h[2 * chunkFrames], o[2 * chunkFrames];
  bool silent[2 * chunkFrames];
  bool packed[chunkFrames];
  double* x = inputs + 2;
  inputs[0] = previousLeft_;
  inputs[1] = previousRight_;
  for (std::size_t i = 0; i < n; ++i) {
    x[2 * i] = left != nullptr ? finiteOrZero(left[i]) : 0.0;
    x[2 * i + 1] = right != nullptr ? finiteOrZero(right[i]) : 0.0;
  }
  const bool stereo = left != nullptr && right != nullptr;
  auto scalarTerms = [&](std::size_t lane) {
    const StepTerms terms = stepTerms(x[lane], x[lane - 2]);
    c[lane] = terms.c;
    h[lane] = terms.h;
    o[lane] = terms.o;
    silent[lane] = terms.silent;
  };
  if (mix_ != 0.0 || mixTarget_ != 0.0) {
    const bool wide = hasAvx();
    for (std::size_t i = 0; i < n; ++i)
      packed[i] = stereo && sameSideInside(x[2 * i], x[2 * i - 2]) && sameSideInside(x[2 * i + 1], x[2 * i - 1]);
    for (std::size_t i = 0; i < n; ++i) {
      if (!packed[i]) {
        if (left != nullptr)
          scalarTerms(2 * i);
        if (right != nullptr)
          scalarTerms(2 * i + 1);
        continue;
      }
      if (wide && i + 1 < n && packed[i + 1]) {
        insideTermsWide(x + 2 * i, x + 2 * i - 2, c + 2 * i, h + 2 * i, o + 2 * i);
        ++i;
        continue;
      }
      __m128d cc, hh, oo;
      insideTerms<__m128d>(_mm_load_pd(x + 2 * i), _mm_load_pd(x + 2 * i - 2), cc, hh, oo);
      _mm_store_pd(c + 2 * i, cc);
      _mm_store_pd(h + 2 * i, hh);
      _mm_store_pd(o + 2 * i, oo);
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
    if (packed[i]) {
      __m128d t = _mm_set_pd(stateRight_.warm, stateLeft_.warm);
      __m128d m = _mm_set_pd(stateRight_.spread, stateLeft_.spread);
      const __m128d xx = _mm_load_pd(x + 2 * i);
      const __m128d clipped =
          finishStep<__m128d>(_mm_load_pd(c + 2 * i), _mm_load_pd(h + 2 * i), _mm_load_pd(o + 2 * i), t, m, smoothing_);
      const __m128d y = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(dry), xx), _mm_mul_pd(_mm_set1_pd(mix_), clipped));
      _mm_storel_pd(&stateLeft_.warm, t);
      _mm_storeh_pd(&stateRight_.warm, t);
      _mm_storel_pd(&stateLeft_.spread, m);
      _mm_storeh_pd(&stateRight_.spread, m);
      alignas(16) double lanes[2];
      _mm_store_pd(lanes, y);
      left[i] = static_cast<float>(lanes[0]);
      right[i] = static_cast<float>(lanes[1]);
      continue;
    }
    auto finishLane = [&](std::size_t lane, FilterState& state) {
      const StepTerms terms{c[lane], h[lane], o[lane], silent[lane]};
      return static_cast<float>(dry * x[lane] + mix_ * finish(terms, state));
    };
    if (left != nullptr)
      left[i] = finishLane(2 * i, stateLeft_);
    if (right != nullptr)
      right[i] = finishLane(2 * i + 1, stateRight_);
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
