#include "engine/orlith/Fft.h"
#include "engine/orlith/Kernels.h"

#include "platform/Simd.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

namespace sorvane::orlith {
namespace {

std::uint64_t totalUnits(std::uint64_t n, bool inverse) {
  return n + static_cast<std::uint64_t>(std::countr_zero(n)) * n / 2 + (inverse ? n : 0);
}

// n points of noise at `offset` doubles into a larger buffer, so the
// transform also meets arrays that are not aligned to a cache line.
struct Arrays {
  Arrays(std::uint64_t n, std::uint64_t offset, std::uint64_t seed) : re(n + offset), im(n + offset + 3), at(offset) {
    const auto a = sorvane::test::noise(n, seed, 1.0f);
    const auto b = sorvane::test::noise(n, seed + 1, 1.0f);
    for (std::uint64_t i = 0; i < n; ++i) {
      re[at + i] = a[i];
      im[at + 3 + i] = b[i];
    }
  }
  double* r() { return re.data() + at; }
  double* i() { return im.data() + at + 3; }
  bool same(Arrays& other, std::uint64_t n) {
    return std::memcmp(r(), other.r(), n * sizeof(double)) == 0 && std::memcmp(i(), other.i(), n * sizeof(double)) == 0;
  }
  std::vector<double> re, im;
  std::uint64_t at;
};

// Steps a transform to the end, checking that every call reports exactly
// min(budget, units left): callers pace their other work by these counts.
void stepThrough(const FftPlan& plan, double* re, double* im, FftProgress& progress, std::uint64_t budget) {
  std::uint64_t left = totalUnits(progress.size, progress.inverse);
  while (!progress.done()) {
    const std::uint64_t used = plan.step(re, im, progress, budget);
    ASSERT_EQ(used, std::min(budget, left)) << progress.size << " " << budget;
    left -= used;
  }
  ASSERT_EQ(left, 0u);
}

class OrlithFftWide : public ::testing::Test {
protected:
  void SetUp() override {
    if (!platform::processorHasAvx512())
      GTEST_SKIP() << "the processor lacks AVX-512";
  }
  const FftPlan baseline{false};
  const FftPlan avx{true, false};
  const FftPlan eight{true, true};
};

TEST_F(OrlithFftWide, SteppedEightLanePassesEqualTheBaselineOneShotBitForBit) {
  const std::uint64_t unlimited = ~std::uint64_t{0};
  for (std::uint64_t n : {2u, 8u, 16u, 32u, 64u, 128u, 256u, 512u, 1024u, 2048u, 4096u, 16384u})
    for (bool inverse : {false, true})
      for (std::uint64_t budget : {std::uint64_t{1}, std::uint64_t{5}, std::uint64_t{79}, std::uint64_t{97},
                                   std::uint64_t{460}, std::uint64_t{1021}, unlimited})
        for (std::uint64_t offset : {0u, 1u, 2u}) {
          Arrays expected(n, 0, n + 17), wide(n, offset, n + 17), plain(n, offset, n + 17);
          baseline.transform(expected.r(), expected.i(), n, inverse);
          auto progress = FftProgress::start(n, inverse);
          stepThrough(eight, wide.r(), wide.i(), progress, budget);
          ASSERT_TRUE(wide.same(expected, n)) << n << " " << inverse << " " << budget << " " << offset;
          auto avxProgress = FftProgress::start(n, inverse);
          stepThrough(avx, plain.r(), plain.i(), avxProgress, budget);
          ASSERT_TRUE(plain.same(expected, n)) << n << " " << inverse << " " << budget << " " << offset;
        }
}

TEST_F(OrlithFftWide, PermutedInputAndDeferredScalingMatchTheBaseline) {
  // The vocoder's way: input already in bit-reversed order, the inverse
  // transform's scaling left to the reader.
  for (std::uint64_t n : {64u, 2048u, 8192u})
    for (bool inverse : {false, true})
      for (std::uint64_t budget : {std::uint64_t{3}, std::uint64_t{257}, std::uint64_t{460}}) {
        Arrays expected(n, 0, n + 5), wide(n, 2, n + 5);
        auto plain = FftProgress::start(n, inverse, true, true);
        stepThrough(baseline, expected.r(), expected.i(), plain, ~std::uint64_t{0});
        auto progress = FftProgress::start(n, inverse, true, true);
        stepThrough(eight, wide.r(), wide.i(), progress, budget);
        ASSERT_TRUE(wide.same(expected, n)) << n << " " << inverse << " " << budget;
      }
}

TEST_F(OrlithFftWide, InterleavedTransformsKeepTheirOwnProgress) {
  // Two transforms stepped in turn with different budgets: all that a
  // transform needs to resume lives in its own progress.
  const std::uint64_t n = 2048;
  Arrays a(n, 0, 1), b(n, 1, 2), refA(n, 0, 1), refB(n, 1, 2);
  baseline.transform(refA.r(), refA.i(), n, false);
  baseline.transform(refB.r(), refB.i(), n, true);
  auto pa = FftProgress::start(n, false);
  auto pb = FftProgress::start(n, true);
  while (!pa.done() || !pb.done()) {
    if (!pa.done())
      eight.step(a.r(), a.i(), pa, 301);
    if (!pb.done())
      eight.step(b.r(), b.i(), pb, 89);
  }
  EXPECT_TRUE(a.same(refA, n));
  EXPECT_TRUE(b.same(refB, n));
}

} // namespace
} // namespace sorvane::orlith
