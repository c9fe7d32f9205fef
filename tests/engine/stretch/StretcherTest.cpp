/*
 * Exercises Stretcher on noise, sines and silence: pass-through at unity, two ways of seeking,
 * copied state, extreme input counts and refused configurations. Input reaches it through small
 * views made of a pointer and a base frame, so the caller moves the base by each block's input
 * count. A stretcher is configured, then pre-rolled with input, and processing resumes at the
 * frame where the pre-roll ended.
 */
#include "engine/stretch/Stretcher.h"

#include "tests/support/RealtimeWatch.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace sorvane::stretch {
namespace {

// Two channels of a signal, indexed from a base frame; silence outside.
struct Channel {
  const std::vector<float>* samples;
  long base;
  float operator[](int i) const {
    // The range is tested before the cast, since a negative position would become a huge index.
    // With 40000 samples and base 39999, i = 0 reads the last sample and i = 1 gives 0.
    const long at = base + i;
    return at >= 0 && at < static_cast<long>(samples->size()) ? (*samples)[static_cast<std::size_t>(at)] : 0.0f;
  }
};
struct Input {
  Channel channels[2];
  const Channel& operator[](unsigned c) const { return channels[c]; }
};
Input inputAt(const std::vector<float>& a, const std::vector<float>& b, long base) {
  return {{{&a, base}, {&b, base}}};
}

struct Output {
  std::vector<float> a, b;
};

// Runs blocks of n output frames taking k input frames each, from `base`.
Output run(Stretcher& s, const std::vector<float>& a, const std::vector<float>& b, long base, int blocks, int k,
           int n) {
  Output out;
  // These hold one block, so n must not exceed 64; k has no such limit because input is read
  // through the view.
  float left[64], right[64];
  float* o[2] = {left, right};
  for (int i = 0; i < blocks; ++i) {
    s.process(inputAt(a, b, base), k, o, n);
    out.a.insert(out.a.end(), left, left + n);
    out.b.insert(out.b.end(), right, right + n);
    base += k;
  }
  return out;
}

TEST(Stretcher, AtUnityGivesTheInputBackFromThePreRolledStart) {
  const auto a = test::noise(40000, 1, 0.5f), b = test::noise(40000, 2, 0.3f);
  for (bool split : {false, true}) {
    Stretcher s;
    s.configure(2, 2880, 720, split);
    const int latency = s.outputLatency() + s.inputLatency();
    s.outputSeek(inputAt(a, b, 1000), latency);
    // Input resumes after the pre-roll, yet output frame 0 is compared with input frame 1000,
    // where the pre-roll began.
    const auto out = run(s, a, b, 1000 + latency, 400, 64, 64);
    double error = 0.0, signal = 0.0;
    for (std::size_t i = 0; i < out.a.size(); ++i) {
      error += std::pow(out.a[i] - a[1000 + i], 2) + std::pow(out.b[i] - b[1000 + i], 2);
      signal += std::pow(a[1000 + i], 2) + std::pow(b[1000 + i], 2);
    }
    // Below -100 dB the error energy is less than 1e-10 of the signal's, which allows rounding but
    // no shift by a frame.
    EXPECT_LT(10.0 * std::log10(error / signal), -100.0) << split;
  }
}

TEST(Stretcher, SteppedSeekEndsWhereTheWholePreRollWould) {
  const auto a = test::sine(30000, 48000, 700.0), b = test::noise(30000, 3, 0.2f);
  Stretcher whole, stepped;
  whole.configure(2, 2880, 720, true);
  stepped.configure(2, 2880, 720, true);
  const int latency = whole.outputLatency() + whole.inputLatency();
  whole.outputSeek(inputAt(a, b, 500), latency);
  stepped.seek(inputAt(a, b, 500), stepped.inputLatency(), 1.0);
  int steps = 0;
  // Each step gets the same base as the seek. The bound on steps ends the test if seeking never
  // finishes.
  while (!stepped.seekStep(inputAt(a, b, 500))) {
    ++steps;
    ASSERT_LT(steps, latency);
  }
  // The call that returns true is not counted in the loop, hence the one added.
  EXPECT_EQ(steps + 1, stepped.outputLatency());
  EXPECT_FALSE(stepped.seeking());
  // Set only after both seeks, so the exact comparison below starts from equal settings.
  for (auto* s : {&whole, &stepped})
    s->setTransposeFactor(1.5);
  const auto x = run(whole, a, b, 500 + latency, 200, 70, 64);
  const auto y = run(stepped, a, b, 500 + latency, 200, 70, 64);
  EXPECT_EQ(x.a, y.a);
  EXPECT_EQ(x.b, y.b);
}

TEST(Stretcher, CopiedStateContinuesIdentically) {
  const auto a = test::noise(60000, 4, 0.5f), b = test::sine(60000, 48000, 300.0);
  Stretcher s;
  s.configure(2, 2880, 720, true);
  s.setTransposeFactor(0.8);
  s.outputSeek(inputAt(a, b, 0), 3000);
  // 37 blocks of 50 frames leave a frame half done.
  run(s, a, b, 3000, 37, 90, 50);
  Stretcher copy;
  copy.configure(2, 2880, 720, true);
  ASSERT_TRUE(copy.copyStateFrom(s));
  // The 37 blocks took 3330 input frames, so both go on from 6330. Their 1850 output frames are
  // two intervals of 720 and 410 frames of a third.
  const long base = 3000 + 37 * 90;
  const auto x = run(s, a, b, base, 300, 40, 64);
  const auto y = run(copy, a, b, base, 300, 40, 64);
  EXPECT_EQ(x.a, y.a);
  EXPECT_EQ(x.b, y.b);

  // Each of these differs from the source in a single configure argument, and that is enough for
  // the copy to be refused.
  Stretcher other;
  other.configure(2, 2880, 720, false);
  EXPECT_FALSE(other.copyStateFrom(s));
  Stretcher mono;
  mono.configure(1, 2880, 720, true);
  EXPECT_FALSE(mono.copyStateFrom(s));
}

TEST(Stretcher, AnyInputCountStaysFiniteAndSilenceStaysSilent) {
  const auto a = test::noise(400000, 5, 0.9f), b = test::noise(400000, 6, 0.9f);
  const std::vector<float> quiet(400000, 0.0f);
  Stretcher s;
  s.configure(2, 480, 120, true);
  s.setTransposeFactor(3.7);
  s.outputSeek(inputAt(a, b, 0), 600);
  long base = 600;
  float left[64], right[64];
  float* o[2] = {left, right};
  const int counts[] = {0, 0, 1, 5000, 64, 0, 23040, 3, 64};
  double peak = 0.0;
  test::RealtimeRegion region("the stretcher");
  for (int round = 0; round < 40; ++round)
    for (int k : counts) {
      s.process(inputAt(a, b, base), k, o, 64);
      base += k;
      // A round takes 28172 frames, so without the wrap the later rounds would read only the
      // silence past the end.
      if (base > 380000)
        base = 0;
      for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]));
        peak = std::max({peak, std::fabs(static_cast<double>(left[i])), std::fabs(static_cast<double>(right[i]))});
      }
    }
  EXPECT_LT(peak, 8.0);
  s.reset();
  for (int i = 0; i < 100; ++i) {
    // The comparison is with exact zero, so anything left from the loud rounds after the reset
    // would fail it.
    s.process(inputAt(quiet, quiet, 0), 64, o, 64);
    for (int j = 0; j < 64; ++j)
      ASSERT_EQ(left[j], 0.0f);
  }
}

TEST(Stretcher, RefusesConfigurationsItCannotRun) {
  Stretcher s;
  EXPECT_THROW(s.configure(0, 2880, 720, true), std::invalid_argument);
  EXPECT_THROW(s.configure(3, 2880, 720, true), std::invalid_argument);
  EXPECT_THROW(s.configure(2, 8, 4, true), std::invalid_argument);
  EXPECT_THROW(s.configure(2, 20000, 720, true), std::invalid_argument);
  EXPECT_THROW(s.configure(2, 2880, 0, true), std::invalid_argument);
  // 1441 is one more than half of 2880; the accepted pairs below use a quarter.
  EXPECT_THROW(s.configure(2, 2880, 1441, true), std::invalid_argument);
  EXPECT_NO_THROW(s.configure(2, 11520, 2880, true));
  EXPECT_NO_THROW(s.configure(1, 480, 120, false));
}

} // namespace
} // namespace sorvane::stretch
