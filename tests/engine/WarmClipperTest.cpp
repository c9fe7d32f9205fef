#include "engine/WarmClipper.h"

#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sorvane::engine {
namespace {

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
  if (a == b) {
    double v = curve(a);
    return {v, v * v, std::fabs(v), std::fabs(v * v * v)};
  }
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
  double scale = step / 3 / (hi - lo);
  return {sum.f * scale, sum.f2 * scale, sum.absF * scale, sum.absF3 * scale};
}

struct Step {
  double current, previous;
} const steps[] = {{0.5, 0.3},  {0.3, 0.5},   {-0.5, 0.5},    {0.5, -0.5},  {1.5, 0.2},   {-3.0, 0.7},
                   {2.0, -2.0}, {0.9, -1.2},  {0.999, 1.001}, {1e-3, 2e-3}, {0.01, 0.01}, {-0.7, -0.7},
                   {0.0, 0.8},  {-0.25, 0.0}, {1.2, 1.0},     {-1.0, -0.4}};

TEST(WarmClipper, FirstStepGivesTheMeanOfTheCurve) {
  // From a fresh state the warm term cancels itself: t / m equals o / h.
  WarmClipper clipper;
  for (auto [a, b] : steps) {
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
    WarmClipper::FilterState state{0.0, 1e6};
    double result = clipper.clipAntialiased(a, b, state);
    EXPECT_NEAR(result, std::clamp(o + m.f, -1.0, 1.0), 1e-9) << a << " from " << b;
    EXPECT_NEAR(state.warm, clipper.smoothing() * o, 1e-9);
  }
}

TEST(WarmClipper, ValueTableOfTheEdgeCases) {
  WarmClipper clipper;
  WarmClipper::FilterState state{0.3, 0.4};
  EXPECT_EQ(clipper.clipAntialiased(0.0, 0.0, state), 0.0);
  EXPECT_EQ(state.warm, 0.0);
  EXPECT_EQ(state.spread, 0.0);

  state = {};
  EXPECT_EQ(clipper.clipAntialiased(2.0, 2.0, state), 1.0);
  EXPECT_EQ(state.warm, 0.0);
  EXPECT_EQ(clipper.clipAntialiased(-2.0, -2.0, state), -1.0);

  // Small steady input: f(x) ≈ x + x³/2, and a tiny positive warm term.
  state = {};
  EXPECT_NEAR(clipper.clipAntialiased(0.01, 0.01, state), 0.0100005, 1e-9);
  EXPECT_GT(state.warm, 0.0);
  EXPECT_LT(state.warm, 1e-6);

  // Alternating ±0.5 crosses zero every step and stays bounded.
  state = {};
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
}

TEST(WarmClipper, SwitchingRampsOver8Milliseconds) {
  WarmClipper clipper;
  clipper.prepare(48000, false);
  float l = 0.25f, r = 0.25f;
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
  EXPECT_NE(block[0], 0.9f);
  EXPECT_EQ(block[383], 0.9f);
  EXPECT_EQ(block[999], 0.9f);
}

TEST(WarmClipper, BlockAndFrameFormsGiveTheSameSamples) {
  const std::size_t frames = 6000;
  auto left = test::noise(frames, 4, 1.3f);
  auto right = test::sine(frames, 48000, 440, 1.2f);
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
    mono.process(monoLeft.data() + at, monoLeft.data() + at, n, on(at));
  }
  for (std::size_t i = 0; i < frames; ++i) {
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
  bypassed.process(&sample, nullptr, 1, true);

  WarmClipper fresh;
  WarmClipper::FilterState state;
  double mix = 1.0 / 384.0;
  double expected = (1.0 - mix) * 0.5 + mix * fresh.clipAntialiased(0.5, 0.5, state);
  EXPECT_EQ(sample, static_cast<float>(expected));
}

} // namespace
} // namespace sorvane::engine
