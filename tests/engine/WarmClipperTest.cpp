/*
 * Checks the clipper against two outside references, numeric integration of its curve and a plain
 * transcription of its formulas, and checks its block, frame, mono and stereo forms against each
 * other. A sample is clipped as a step from the previous input to the current one, using means of
 * the curve over that step and two smoothed values in a FilterState. Samples must therefore come
 * in order, and each channel needs its own previous input and state. Comparisons with the
 * transcription are by bit pattern, so regrouping a sum on either side can break them.
 */
#include "engine/WarmClipper.h"
#include "engine/WarmClipperTerms.h"

#include "platform/Simd.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace sorvane::engine {
namespace {

// The polynomial reaches 1 + 1/2 - 1/2 = 1 at x = 1 with slope 1 + 3/2 - 5/2 = 0, so it joins the
// flat part smoothly. An input of 0.5 gives 0.5 + 0.0625 - 0.015625 = 0.546875.
double curve(double x) {
  if (std::fabs(x) >= 1.0)
    return x > 0 ? 1.0 : -1.0;
  return x + x * x * x / 2 - x * x * x * x * x / 2;
}

// Means of f, f², |f| and |f|³ over the step from b to a, by Simpson's rule
// (the point values when a equals b).
struct Means {
  double f, f2, absF, absF3;
};

Means numericMeans(double a, double b) {
  // A step of zero width would divide by zero below, so the means become the values at that point.
  if (a == b) {
    double v = curve(a);
    return {v, v * v, std::fabs(v), std::fabs(v * v * v)};
  }
  // Simpson's rule needs an even number of intervals, because its inner weights alternate 4, 2,
  // ..., 4.
  const int n = 200000;
  double lo = std::min(a, b), hi = std::max(a, b), step = (hi - lo) / n;
  Means sum{0, 0, 0, 0};
  for (int i = 0; i <= n; ++i) {
    double w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
    double v = curve(lo + i * step);
    sum.f += w * v;
    sum.f2 += w * v * v;
    sum.absF += w * std::fabs(v);
    sum.absF3 += w * std::fabs(v * v * v);
  }
  // step / 3 turns the weighted sum into the integral, and dividing by the width makes it a mean.
  // Since the ends are sorted first, the direction of the step does not matter.
  double scale = step / 3 / (hi - lo);
  return {sum.f * scale, sum.f2 * scale, sum.absF * scale, sum.absF3 * scale};
}

// The clipper's rules transcribed term by term, in the written order of
// operations: the clipper must give exactly these bits.
namespace literal {

// An antiderivative of the curve that is 0 at 0 and even in x. The constant makes both pieces meet
// at 1: 1/2 + 1/8 - 1/12 and 1 - 0.458333 are both 0.541667.
double f1(double x) {
  if (std::fabs(x) >= 1.0)
    return std::fabs(x) - 0.4583333333333333;
  double s = x * x;
  return s * (1.0 / 2 + s * (1.0 / 8 + s * (-1.0 / 12)));
}

// The same for the squared curve, odd in x because the square is even. Both pieces give about
// 0.393362 at x = 1.
double f2(double x) {
  if (std::fabs(x) >= 1.0)
    return (x > 0 ? 1.0 : -1.0) * (std::fabs(x) - 0.6066378066378066);
  double s = x * x;
  return x * s * (1.0 / 3 + s * (1.0 / 5 + s * (-3.0 / 28 + s * (-1.0 / 18 + s * (1.0 / 44)))));
}

// The same for the cubed curve, even in x again. Both pieces give about 0.318973 at x = 1.
double f3(double x) {
  if (std::fabs(x) >= 1.0)
    return std::fabs(x) - 0.6810267857142858;
  double s = x * x;
  return s * s *
         (1.0 / 4 +
          s * (1.0 / 4 + s * (-3.0 / 32 + s * (-11.0 / 80 + s * (1.0 / 32 + s * (3.0 / 112 + s * (-1.0 / 128)))))));
}

struct Means {
  double m1, m2, g, m3;
};

Means means(double a, double b) {
  // h[k] is the sum of all products of powers of a and b of total degree k, which equals (a^(k+1)
  // - b^(k+1)) / (a - b) without the division. For 0.5 and 0.3, h[2] = 0.8 * 0.8 - 0.15 = 0.49 =
  // 0.25 + 0.15 + 0.09.
  double h[16];
  h[0] = 1;
  h[1] = a + b;
  for (int k = 2; k < 16; ++k)
    h[k] = (a + b) * h[k - 1] - a * b * h[k - 2];
  // Equal ends fall under one of these three cases, so the quotients in the last branches do not
  // divide by zero. With both ends exactly 1 the first case wins.
  const bool inside = std::fabs(a) <= 1 && std::fabs(b) <= 1;
  const bool bothHigh = a >= 1 && b >= 1, bothLow = a <= -1 && b <= -1;
  const double a2 = a * a, b2 = b * b;
  Means m{};
  // Here a - b is divided out by hand, so nearly equal ends lose no digits. With a = b = 0.5 this
  // is 1 * (0.5 + 0.0625 - 0.015625) = 0.546875, the curve itself. A step from 0.2 to 1.5 takes
  // the quotient instead, about 1.0215 / 1.3 = 0.786, and the clamp removes any rounding past the
  // limits.
  if (inside)
    m.m1 = (a + b) * (1.0 / 2 + (a2 + b2) / 8 - (a2 * a2 + a2 * b2 + b2 * b2) / 12);
  else if (bothHigh)
    m.m1 = 1;
  else if (bothLow)
    m.m1 = -1;
  else
    m.m1 = std::clamp((f1(a) - f1(b)) / (a - b), -1.0, 1.0);

  // The mean of the square follows the same three cases, except that both flat sides give +1.
  if (inside)
    m.m2 = h[2] / 3 + h[4] / 5 - 3 * h[6] / 28 - h[8] / 18 + h[10] / 44;
  else if (bothHigh || bothLow)
    m.m2 = 1;
  else
    m.m2 = std::clamp((f2(a) - f2(b)) / (a - b), 0.0, 1.0);

  // The mean of |f|. On one side of zero it is the size of the plain mean. A step across zero is
  // split there: both areas count as positive and are divided by the whole width, so -0.5 to 0.5
  // gives 2 * 0.1315 / 1 = 0.263 although its plain mean is 0.
  if (a * b >= 0)
    m.g = std::fabs(m.m1);
  else
    m.g = std::clamp((f1(a) + f1(b)) / (std::fabs(a) + std::fabs(b)), 0.0, 1.0);

  // The mean of |f| cubed is built like the one above. The h terms have odd degree and turn
  // negative below zero, hence the fabs.
  if (a * b >= 0) {
    if (inside)
      m.m3 =
          std::fabs(h[3] / 4 + h[5] / 4 - 3 * h[7] / 32 - 11 * h[9] / 80 + h[11] / 32 + 3 * h[13] / 112 - h[15] / 128);
    else if (bothHigh || bothLow)
      m.m3 = 1;
    else
      m.m3 = std::fabs(std::clamp((f3(a) - f3(b)) / (a - b), -1.0, 1.0));
  } else {
    m.m3 = std::clamp((f3(a) + f3(b)) / (std::fabs(a) + std::fabs(b)), 0.0, 1.0);
  }
  return m;
}

// The stateless part of a step: c, h and o.
struct Terms {
  double c, h, o;
};

Terms terms(double a, double b) {
  const Means m = means(a, b);
  const double c = m.m1, q = m.m2, g = m.g;
  // |f| is at most 1, so its mean is not below the mean of its square. The max takes care of a
  // tiny negative difference from rounding.
  const double h = std::max(0.0, g - q);
  const double d = q - m.m3;
  // Half of d, held between 0 and h, so o is at most h / 2. For a steady 0.5, h = 0.5469 - 0.2991
  // = 0.2478 and d = 0.2991 - 0.1636 = 0.1355, so o is about 0.068.
  const double o = 0.5 * (d > h ? h : d < 0 ? 0.0 : d);
  return {c, h, o};
}

// Moves both smoothed values towards this step's terms before using their ratio, so the result
// depends on the updated state. The order of operations is part of the reference.
double finish(const Terms& terms, WarmClipper::FilterState& state, double k) {
  const auto [c, h, o] = terms;
  state.warm = state.warm + k * (o - state.warm);
  state.spread = state.spread + k * (h - state.spread);
  // A spread of zero, as with steady input beyond 1, would make the ratio 0 / 0, so it counts as
  // no correction.
  const double u = state.spread > 0 ? std::clamp(state.warm / state.spread, 0.0, 0.5) : 0.0;
  return std::clamp(o + c - h * u, -1.0, 1.0);
}

double clip(double a, double b, WarmClipper::FilterState& state, double k) {
  // A step from zero to zero clears the state instead of letting it decay, so sound after silence
  // starts like a fresh clipper.
  if (a == 0 && b == 0) {
    state = {};
    return 0;
  }
  return finish(terms(a, b), state, k);
}

// One engaged channel sample at a given mix.
float sample(float in, double& previous, WarmClipper::FilterState& state, double mix, double k) {
  // The replaced value is also stored as the previous input. Otherwise a NaN would spoil the
  // following step as well.
  const double x = std::isfinite(in) ? in : 0.0;
  // Both shares are summed in double and rounded to float once. Rounding them separately could
  // change the last bit.
  const float out = static_cast<float>((1 - mix) * x + mix * clip(x, previous, state, k));
  previous = x;
  return out;
}

} // namespace literal

// Comparing patterns tells 0.0 from -0.0, which == treats as equal.
std::uint64_t bits(double v) {
  return std::bit_cast<std::uint64_t>(v);
}
std::uint32_t bits(float v) {
  return std::bit_cast<std::uint32_t>(v);
}

// Steps over every region of the curve: inside on one side, crossing zero,
// beyond ±1 on one or both ends, nearly equal, tiny and exactly ±1.
std::vector<double> probeSamples(std::size_t count, std::uint32_t seed, bool asFloat) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> wide(-2.5, 2.5), unit(-1.0, 1.0), tiny(-1e-6, 1e-6);
  std::vector<double> v;
  double last = 0.3;
  for (std::size_t i = 0; i < count; ++i) {
    double x = 0;
    // The first five cases come up about once in eight samples each, and ordinary values inside
    // the curve take the rest. Case 1 stays within 1e-7 of the last sample, where a difference
    // quotient would lose most of its digits.
    switch (random() % 8) {
    case 0:
      x = wide(random);
      break;
    case 1:
      x = last + 1e-7 * unit(random);
      break;
    case 2:
      x = tiny(random);
      break;
    case 3:
      x = (random() % 2 ? 1.0 : -1.0);
      break;
    case 4:
      x = 0.0;
      break;
    default:
      x = 0.97 * unit(random);
      break;
    }
    // Rounds to float for tests whose samples go through the float interface, so that the
    // reference sees the same input.
    v.push_back(asFloat ? static_cast<float>(x) : x);
    last = v.back();
  }
  return v;
}

struct Step {
  double current, previous;
} const steps[] = {{0.5, 0.3},  {0.3, 0.5},   {-0.5, 0.5},    {0.5, -0.5},  {1.5, 0.2},   {-3.0, 0.7},
                   {2.0, -2.0}, {0.9, -1.2},  {0.999, 1.001}, {1e-3, 2e-3}, {0.01, 0.01}, {-0.7, -0.7},
                   {0.0, 0.8},  {-0.25, 0.0}, {1.2, 1.0},     {-1.0, -0.4}};

TEST(WarmClipper, StepsFollowTheWrittenFormulasBitForBit) {
  WarmClipper clipper;
  clipper.prepare(44100, true);
  const double k = clipper.smoothing();
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    const auto x = probeSamples(20000, seed, false);
    // The two states run side by side over the whole sequence, so a one-bit difference in any step
    // is carried on instead of being reset.
    WarmClipper::FilterState state, expected;
    for (std::size_t i = 1; i < x.size(); ++i) {
      const double want = literal::clip(x[i], x[i - 1], expected, k);
      const double got = clipper.clipAntialiased(x[i], x[i - 1], state);
      ASSERT_EQ(bits(got), bits(want)) << x[i] << " from " << x[i - 1];
      // The state is compared too, because the final clamp can hide a difference in it.
      ASSERT_EQ(bits(state.warm), bits(expected.warm));
      ASSERT_EQ(bits(state.spread), bits(expected.spread));
    }
  }
}

TEST(WarmClipper, VectorStepsGiveTheWrittenFormulasBitForBit) {
  // The four-lane (AVX) and two-lane (SSE2) forms of the common path, both
  // ends in [−1, 1] on one side of zero, compared in doubles before the mix
  // rounds them, and the two-lane smoothing that finishes stereo frames.
  namespace detail = warm_clipper_detail;
  constexpr std::size_t lanes = detail::groupLanes;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const bool avx = platform::processorHasAvx();
  const double k = WarmClipper().smoothing();
  double x[lanes], previous[lanes], c[lanes], h[lanes], o[lanes];
  WarmClipper::FilterState expected[2];
  // t and m hold the smoothed warm and spread values of two channels. They are carried through the
  // trials, as expected[] is for the reference.
  __m128d t = _mm_setzero_pd(), m = _mm_setzero_pd();
  for (int trial = 0; trial < 20000; ++trial) {
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      // One sign for both ends keeps the step on one side of zero, as this path requires.
      double sign = random() % 2 ? 1.0 : -1.0;
      double a = unit(random), b = unit(random);
      switch (random() % 5) {
      case 0:
        b = a + 1e-9 * unit(random);
        break;
      case 1:
        a *= 1e-5, b *= 1e-5;
        break;
      case 2:
        a = 1.0;
        break;
      case 3:
        b = 0.0;
        break;
      default:
        break;
      }
      // Case 0 can push b slightly above 1, which would leave the range this path covers.
      x[lane] = sign * std::min(a, 1.0);
      previous[lane] = sign * std::min(b, 1.0);
      // A step from zero to zero is handled apart from these terms, so it is turned into an
      // ordinary one. The test with == also catches -0.0.
      if (x[lane] == 0 && previous[lane] == 0)
        x[lane] = sign * 0.5;
    }
    auto expectTerms = [&](const char* form) {
      for (std::size_t lane = 0; lane < lanes; ++lane) {
        const literal::Terms want = literal::terms(x[lane], previous[lane]);
        ASSERT_EQ(bits(c[lane]), bits(want.c)) << form << ' ' << x[lane] << " from " << previous[lane];
        ASSERT_EQ(bits(h[lane]), bits(want.h)) << form << ' ' << x[lane] << " from " << previous[lane];
        ASSERT_EQ(bits(o[lane]), bits(want.o)) << form << ' ' << x[lane] << " from " << previous[lane];
      }
    };
    // Runs the wide form only where the processor has AVX. Both forms write into the same arrays,
    // so the wide results are checked before the narrow form overwrites them.
    if (avx) {
      detail::insideTermsWide(x, previous, c, h, o, lanes);
      expectTerms("wide");
    }
    detail::insideTermsGroup<__m128d, lanes / 2>(x, previous, c, h, o);
    expectTerms("narrow");

    // Finishes lanes 0 and 1 as the two channels of a stereo frame and updates t and m in place,
    // so lane 0 must match expected[0] and lane 1 expected[1].
    const __m128d y = detail::finishStep<__m128d>(_mm_loadu_pd(c), _mm_loadu_pd(h), _mm_loadu_pd(o), t, m, k);
    double out[2], warm[2], spread[2];
    _mm_storeu_pd(out, y);
    _mm_storeu_pd(warm, t);
    _mm_storeu_pd(spread, m);
    for (int lane = 0; lane < 2; ++lane) {
      const double want = literal::finish({c[lane], h[lane], o[lane]}, expected[lane], k);
      ASSERT_EQ(bits(out[lane]), bits(want));
      ASSERT_EQ(bits(warm[lane]), bits(expected[lane].warm));
      ASSERT_EQ(bits(spread[lane]), bits(expected[lane].spread));
    }
  }
}

TEST(WarmClipper, AnyStepInLanesGivesTheWrittenFormulasBitForBit) {
  // The two-lane form that works out every case and keeps each lane's own:
  // beyond ±1, one end beyond, crossing zero, the ends of the curve and the
  // step from 0 to 0 (zero terms, flagged silent). Steps with both ends in
  // [−1, 1] on one side of zero take the common path and are left out.
  namespace detail = warm_clipper_detail;
  const double edges[] = {0.0, -0.0, 1.0, -1.0, 1.5, -1.5, 0.5, -0.5, 1e-30, -1e-30, 0.999999, -1.000001, 2.5};
  std::vector<std::pair<double, double>> steps;
  auto add = [&](double a, double b) {
    // The step from zero to zero meets the first three conditions but is kept, because this form
    // must flag it.
    const bool common = std::fabs(a) <= 1.0 && std::fabs(b) <= 1.0 && a * b >= 0.0 && !(a == 0.0 && b == 0.0);
    if (!common)
      steps.emplace_back(a, b);
  };
  for (double a : edges)
    for (double b : edges)
      add(a, b);
  const auto x = probeSamples(40000, 4, false);
  for (std::size_t i = 1; i < x.size(); ++i)
    add(x[i], x[i - 1]);
  // Two unrelated steps share a register, often of different kinds, so a choice made for one lane
  // must not leak into the other. An odd last step is left out.
  for (std::size_t i = 0; i + 1 < steps.size(); i += 2) {
    __m128d c, h, o, silent;
    // _mm_set_pd takes the high lane first, so steps[i] lands in lane 0 and steps[i + 1] in lane
    // 1.
    detail::anyTerms<__m128d>(_mm_set_pd(steps[i + 1].first, steps[i].first),
                              _mm_set_pd(steps[i + 1].second, steps[i].second), c, h, o, silent);
    // _mm_store_pd needs an address aligned to 16 bytes, and each row of two doubles keeps that
    // alignment.
    alignas(16) double out[4][2];
    _mm_store_pd(out[0], c);
    _mm_store_pd(out[1], h);
    _mm_store_pd(out[2], o);
    _mm_store_pd(out[3], silent);
    for (int lane = 0; lane < 2; ++lane) {
      const auto [a, b] = steps[i + lane];
      const bool wantSilent = a == 0.0 && b == 0.0;
      // The flag is a lane mask: all bits set for a silent step, all clear otherwise.
      EXPECT_EQ(bits(out[3][lane]), wantSilent ? ~std::uint64_t{0} : 0) << a << " from " << b;
      const literal::Terms want = wantSilent ? literal::Terms{0.0, 0.0, 0.0} : literal::terms(a, b);
      ASSERT_EQ(bits(out[0][lane]), bits(want.c)) << a << " from " << b;
      ASSERT_EQ(bits(out[1][lane]), bits(want.h)) << a << " from " << b;
      ASSERT_EQ(bits(out[2][lane]), bits(want.o)) << a << " from " << b;
    }
  }
}

TEST(WarmClipper, EveryPathGivesTheWrittenFormulasBitForBit) {
  // Block sizes that leave odd remainders send packed stereo frames through
  // both the four-lane and the two-lane code; the probe material sends the
  // rest through the per-channel code. Switching on ramps the mix first.
  const std::size_t frames = 6000;
  std::vector<std::vector<double>> sources = {probeSamples(frames, 7, true), probeSamples(frames, 8, true)};
  auto gentle = test::sine(frames, 48000, 97, 0.9f), grain = test::noise(frames, 5, 0.08f);
  auto gentle2 = test::sine(frames, 48000, 61, 0.8f);
  sources.emplace_back(gentle.begin(), gentle.end());
  sources.emplace_back(gentle2.begin(), gentle2.end());
  for (std::size_t i = 0; i < frames; ++i)
    sources[2][i] = static_cast<float>(sources[2][i] + grain[i]);
  // Two rough channels, two gentle ones, and one of each, so a channel that needs special handling
  // also meets one that does not.
  const std::pair<int, int> pairs[] = {{0, 1}, {2, 3}, {2, 0}};
  for (auto [l, r] : pairs) {
    std::vector<float> left(sources[l].begin(), sources[l].end()), right(sources[r].begin(), sources[r].end());
    WarmClipper block, perFrame;
    block.prepare(48000, false);
    perFrame.prepare(48000, false);
    const double k = block.smoothing();
    auto blockLeft = left, blockRight = right, frameLeft = left, frameRight = right;
    // 333 is 4 * 83 + 1, and the last block has 6000 - 18 * 333 = 6 frames, so both leave a
    // remainder after groups of four.
    for (std::size_t at = 0; at < frames; at += 333)
      block.process(blockLeft.data() + at, blockRight.data() + at, std::min<std::size_t>(333, frames - at), true);
    for (std::size_t i = 0; i < frames; ++i)
      perFrame.processFrame(frameLeft[i], frameRight[i], true);

    double previousLeft = 0, previousRight = 0, mix = 0;
    WarmClipper::FilterState stateLeft, stateRight;
    for (std::size_t i = 0; i < frames; ++i) {
      // The mix is added up in steps of 1/384, as 8 ms at 48 kHz are 384 frames, and set to
      // exactly 1 on the 384th. Computing (i + 1) / 384 instead could round differently and break
      // the bit comparison.
      mix = i + 1 < 384 ? mix + 1.0 / 384 : 1.0;
      const float wantLeft = literal::sample(left[i], previousLeft, stateLeft, mix, k);
      const float wantRight = literal::sample(right[i], previousRight, stateRight, mix, k);
      ASSERT_EQ(bits(blockLeft[i]), bits(wantLeft)) << l << r << " frame " << i;
      ASSERT_EQ(bits(blockRight[i]), bits(wantRight)) << l << r << " frame " << i;
      ASSERT_EQ(bits(frameLeft[i]), bits(wantLeft)) << l << r << " frame " << i;
      ASSERT_EQ(bits(frameRight[i]), bits(wantRight)) << l << r << " frame " << i;
    }
  }
}

TEST(WarmClipper, FirstStepGivesTheMeanOfTheCurve) {
  // From a fresh state the warm term cancels itself: t / m equals o / h.
  WarmClipper clipper;
  for (auto [a, b] : steps) {
    // A new state for each step, since the cancelling holds only for the first step after a clear
    // one.
    WarmClipper::FilterState state;
    EXPECT_NEAR(clipper.clipAntialiased(a, b, state), numericMeans(a, b).f, 1e-9) << a << " from " << b;
  }
}

TEST(WarmClipper, WarmTermFollowsTheEvenMeans) {
  // With a large smoothed spread the subtraction vanishes and the result is o + c.
  WarmClipper clipper;
  for (auto [a, b] : steps) {
    Means m = numericMeans(a, b);
    double h = std::max(0.0, m.absF - m.f2);
    double d = m.f2 - m.absF3;
    double o = 0.5 * std::clamp(d, 0.0, h);
    // The spread of 1e6 makes warm / spread almost zero, and with it the part that is subtracted.
    WarmClipper::FilterState state{0.0, 1e6};
    double result = clipper.clipAntialiased(a, b, state);
    EXPECT_NEAR(result, std::clamp(o + m.f, -1.0, 1.0), 1e-9) << a << " from " << b;
    // Starting from 0, one update moves warm by k * o.
    EXPECT_NEAR(state.warm, clipper.smoothing() * o, 1e-9);
  }
}

TEST(WarmClipper, ValueTableOfTheEdgeCases) {
  WarmClipper clipper;
  // Starts with values left over, so the next checks show that a step from zero to zero really
  // clears them.
  WarmClipper::FilterState state{0.3, 0.4};
  EXPECT_EQ(clipper.clipAntialiased(0.0, 0.0, state), 0.0);
  EXPECT_EQ(state.warm, 0.0);
  EXPECT_EQ(state.spread, 0.0);

  state = {};
  // Beyond the curve the means are all 1, so h and o are 0, and the output is the plain mean with
  // no warm part.
  EXPECT_EQ(clipper.clipAntialiased(2.0, 2.0, state), 1.0);
  EXPECT_EQ(state.warm, 0.0);
  EXPECT_EQ(clipper.clipAntialiased(-2.0, -2.0, state), -1.0);

  // Small steady input: f(x) ≈ x + x³/2, and a tiny positive warm term.
  state = {};
  // 0.01 + 0.000001 / 2 = 0.0100005. The fifth-power term is about 5e-11, below the tolerance.
  EXPECT_NEAR(clipper.clipAntialiased(0.01, 0.01, state), 0.0100005, 1e-9);
  EXPECT_GT(state.warm, 0.0);
  EXPECT_LT(state.warm, 1e-6);

  // Alternating ±0.5 crosses zero every step and stays bounded.
  state = {};
  // Starts at the opposite value so that the first step crosses zero as well.
  double previous = -0.5;
  for (int i = 0; i < 2000; ++i) {
    double x = (i % 2 == 0) ? 0.5 : -0.5;
    double y = clipper.clipAntialiased(x, previous, state);
    ASSERT_TRUE(std::isfinite(y));
    ASSERT_LE(std::fabs(y), 1.0);
    EXPECT_GE(state.spread, 0.0);
    previous = x;
  }
}

TEST(WarmClipper, OutputStaysWithinUnitRangeForHotInput) {
  WarmClipper clipper;
  // Prepared as already on, so there is no ramp. During one, a share of the unclipped input is
  // mixed in and could exceed 1.
  clipper.prepare(48000, true);
  auto left = test::noise(20000, 1, 4.0f);
  auto right = test::sine(20000, 48000, 3000, 1.5f);
  clipper.process(left.data(), right.data(), left.size(), true);
  for (std::size_t i = 0; i < left.size(); ++i) {
    ASSERT_LE(std::fabs(left[i]), 1.0f);
    ASSERT_LE(std::fabs(right[i]), 1.0f);
  }
}

TEST(WarmClipper, NonFiniteInputCountsAsZeroWhenEngaged) {
  WarmClipper clipper;
  clipper.prepare(48000, true);
  float left = std::numeric_limits<float>::quiet_NaN();
  float right = std::numeric_limits<float>::infinity();
  clipper.processFrame(left, right, true);
  EXPECT_EQ(left, 0.0f);
  EXPECT_EQ(right, 0.0f);

  // Bypassed, the samples pass unchanged, non-finite ones included.
  clipper.prepare(48000, false);
  std::vector<float> block = {0.5f, std::numeric_limits<float>::quiet_NaN(), 3.0f};
  // A null channel is left out, which is how mono material is processed.
  clipper.process(block.data(), nullptr, block.size(), false);
  EXPECT_EQ(block[0], 0.5f);
  EXPECT_TRUE(std::isnan(block[1]));
  EXPECT_EQ(block[2], 3.0f);
}

TEST(WarmClipper, RateSetsSmoothingAndRamp) {
  WarmClipper clipper;
  struct Case {
    double rate, effective;
    std::uint64_t ramp;
  } cases[] = {{48000, 48000, 384}, {44100, 44100, 353},
               {0, 48000, 384},     {std::numeric_limits<double>::quiet_NaN(), 48000, 384},
               {1e9, 768000, 6144}, {0.5, 1, 1}};
  for (const auto& c : cases) {
    clipper.prepare(c.rate, false);
    EXPECT_EQ(clipper.rampLength(), c.ramp) << c.rate;
    EXPECT_DOUBLE_EQ(clipper.smoothing(), 1.0 - std::exp(-2.0 * M_PI * 10.0 / c.effective)) << c.rate;
  }
  // 1 − exp(−2π × 10 / r) with exp rounded correctly, the same on every
  // machine; the C library's exp is one bit off at some of these rates,
  // which ones depending on the processor.
  const std::pair<double, double> exact[] = {{514, 0x1.d74e485b342p-4},   {636, 0x1.814e9413371fp-4},
                                             {1565, 0x1.4260fe114005p-5}, {44100, 0x1.7539d927f94p-10},
                                             {48000, 0x1.56ebd3f933p-10}, {192000, 0x1.5716eceb9b8p-12}};
  for (auto [rate, k] : exact) {
    clipper.prepare(rate, true);
    // Compared as bits, because EXPECT_DOUBLE_EQ above accepts a few units in the last place.
    EXPECT_EQ(bits(clipper.smoothing()), bits(k)) << rate;
  }
}

TEST(WarmClipper, SwitchingRampsOver8Milliseconds) {
  WarmClipper clipper;
  clipper.prepare(48000, false);
  float l = 0.25f, r = 0.25f;
  // 383 of the 384 ramp frames, so the mix is just short of 1 and one more frame must land on it
  // exactly. The samples are set again in each round because the call overwrites them.
  for (int i = 0; i < 383; ++i) {
    l = r = 0.25f;
    clipper.processFrame(l, r, true);
  }
  EXPECT_GT(clipper.mix(), 0.99);
  EXPECT_LT(clipper.mix(), 1.0);
  clipper.processFrame(l, r, true);
  EXPECT_EQ(clipper.mix(), 1.0);

  // Off again: after the ramp the samples pass through untouched.
  std::vector<float> block(1000, 0.9f);
  clipper.process(block.data(), nullptr, block.size(), false);
  EXPECT_EQ(clipper.mix(), 0.0);
  // The first frame is still almost fully clipped, with a mix near 383/384. Frame 383 is the
  // 384th, where the mix reaches 0 and the input comes through exactly.
  EXPECT_NE(block[0], 0.9f);
  EXPECT_EQ(block[383], 0.9f);
  EXPECT_EQ(block[999], 0.9f);
}

TEST(WarmClipper, BlockAndFrameFormsGiveTheSameSamples) {
  const std::size_t frames = 6000;
  auto left = test::noise(frames, 4, 1.3f);
  auto right = test::sine(frames, 48000, 440, 1.2f);
  // The clipper is still off at frame 100, so the NaN must pass through in both forms without
  // reaching later samples.
  left[100] = std::numeric_limits<float>::quiet_NaN();
  // The Warm switch flips inside and across blocks, shorter than a ramp too.
  auto on = [](std::size_t i) { return (i >= 500 && i < 2000) || (i >= 2100 && i < 2300) || i >= 4000; };

  WarmClipper perFrame;
  perFrame.prepare(48000, false);
  auto frameLeft = left, frameRight = right;
  for (std::size_t i = 0; i < frames; ++i)
    perFrame.processFrame(frameLeft[i], frameRight[i], on(i));

  WarmClipper block;
  block.prepare(48000, false);
  WarmClipper mono;
  mono.prepare(48000, false);
  auto blockLeft = left, blockRight = right, monoLeft = left;
  // Block boundaries chosen so each block has one switch position.
  const std::size_t bounds[] = {0, 256, 500, 1024, 2000, 2100, 2300, 3000, 4000, 4096, frames};
  for (std::size_t b = 0; b + 1 < std::size(bounds); ++b) {
    std::size_t at = bounds[b], n = bounds[b + 1] - at;
    block.process(blockLeft.data() + at, blockRight.data() + at, n, on(at));
    // Passing one buffer as both channels must process it once, not twice.
    mono.process(monoLeft.data() + at, monoLeft.data() + at, n, on(at));
  }
  for (std::size_t i = 0; i < frames; ++i) {
    // NaN does not equal itself, so whether a sample is NaN is compared first and the values only
    // where there is a number.
    ASSERT_EQ(std::isnan(frameLeft[i]), std::isnan(blockLeft[i])) << i;
    ASSERT_EQ(frameRight[i], blockRight[i]) << i;
    if (!std::isnan(frameLeft[i])) {
      ASSERT_EQ(frameLeft[i], blockLeft[i]) << i;
      ASSERT_EQ(monoLeft[i], blockLeft[i]) << i;
    }
  }
  // Only the right channel when left is absent.
  WarmClipper rightOnly;
  rightOnly.prepare(48000, true);
  auto onlyRight = right;
  rightOnly.process(nullptr, onlyRight.data(), frames, true);
  WarmClipper reference;
  reference.prepare(48000, true);
  auto refRight = right, refLeft = left;
  reference.process(refLeft.data(), refRight.data(), frames, true);
  // The reference has a NaN in its left channel, so this also shows that one channel does not
  // disturb the other.
  EXPECT_EQ(onlyRight, refRight);
}

TEST(WarmClipper, StereoMatchesEachChannelAloneBitForBit) {
  // Moderate material keeps both channels on the packed paths most of the
  // time; hot material sends them through the scalar ones.
  for (float level : {0.7f, 1.4f}) {
    const std::size_t frames = 5000;
    auto left = test::sine(frames, 48000, 110, level);
    auto right = test::sine(frames, 48000, 173, level * 0.8f);
    auto grain = test::noise(frames, 9, 0.05f);
    for (std::size_t i = 0; i < frames; ++i)
      left[i] += grain[i];
    WarmClipper stereo, leftAlone, rightAlone;
    for (WarmClipper* c : {&stereo, &leftAlone, &rightAlone})
      c->prepare(44100, false);
    auto sl = left, sr = right, ml = left, mr = right;
    for (std::size_t at = 0; at < frames; at += 333) {
      std::size_t n = std::min<std::size_t>(333, frames - at);
      // The first block runs switched off. The ramp of 353 frames at 44.1 kHz is longer than a
      // block of 333, so it has to carry on from one call into the next.
      bool on = at >= 333;
      stereo.process(sl.data() + at, sr.data() + at, n, on);
      leftAlone.process(ml.data() + at, nullptr, n, on);
      rightAlone.process(nullptr, mr.data() + at, n, on);
    }
    EXPECT_EQ(sl, ml) << level;
    EXPECT_EQ(sr, mr) << level;
  }
}

TEST(WarmClipper, BypassTracksTheInputSoSwitchingOnHasNoStep) {
  // A clipper that was bypassed over a steady 0.5 starts clipping from 0.5,
  // exactly like one that clipped all along from the same history.
  WarmClipper bypassed;
  bypassed.prepare(48000, false);
  std::vector<float> steady(64, 0.5f);
  bypassed.process(steady.data(), nullptr, steady.size(), false);
  float sample = 0.5f;
  // The first frame after the switch has a mix of 1/384 and must clip a step from 0.5 to 0.5,
  // giving 0.546875 before mixing. Without the tracked input the step would start at 0 and give
  // about 0.263.
  bypassed.process(&sample, nullptr, 1, true);

  WarmClipper fresh;
  WarmClipper::FilterState state;
  double mix = 1.0 / 384.0;
  double expected = (1.0 - mix) * 0.5 + mix * fresh.clipAntialiased(0.5, 0.5, state);
  EXPECT_EQ(sample, static_cast<float>(expected));
}

} // namespace
} // namespace sorvane::engine
