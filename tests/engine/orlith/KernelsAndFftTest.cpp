/*
 * Holds the interpolation kernel, the FFT and the band split to reference results: exact equality
 * where two routes must do the same arithmetic, tolerances where they only approximate the same
 * mathematics. The FFT tests share one pattern: noise is copied, one copy goes through a reference
 * route, the other is stepped with a fixed budget until its progress object reports done, and the
 * bits are compared. The plain loops here take their tables from the plan under test, so a
 * separate test compares the transform with the defining sum. The band filter tests go from the
 * response formula to filtered sines, then to overflow and cancellation.
 */
#include "engine/orlith/BandFilters.h"
#include "engine/orlith/Fft.h"
#include "engine/orlith/Kernels.h"

#include "platform/Simd.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace sorvane::orlith {
namespace {

// The two parts use neighbouring seeds so that they differ. The loop runs over the length of re,
// so im must be at least as long.
void fillNoise(std::vector<double>& re, std::vector<double>& im, std::uint64_t seed) {
  const auto a = sorvane::test::noise(re.size(), seed, 1.0f);
  const auto b = sorvane::test::noise(im.size(), seed + 1, 1.0f);
  for (std::size_t i = 0; i < re.size(); ++i) {
    re[i] = a[i];
    im[i] = b[i];
  }
}

// The tables have 65537 entries, so the argument range 0 to 1 maps to indexes 0 to 65536 and both
// ends are real entries. Arguments outside the range take the nearest end.
TEST(OrlithKernels, LookupClampsAndHitsTheEnds) {
  const auto& t = kernelTables();
  ASSERT_EQ(t.sinc.size(), 65537u);
  for (const auto* table : {&t.window, &t.sinc}) {
    EXPECT_EQ(lookupTable(*table, 1.0), (*table)[65536]);
    EXPECT_EQ(lookupTable(*table, 7.0), (*table)[65536]);
    EXPECT_EQ(lookupTable(*table, -0.5), (*table)[0]);
    EXPECT_EQ(lookupTable(*table, 0.0), (*table)[0]);
  }
  EXPECT_EQ(lookupTable(t.sinc, 0.0), 1.0);
  EXPECT_NEAR(t.window[65536], 0.0, 1e-15);
  // 65536 / 25 = 2621.44 lies between two entries, so the zero is met only approximately and needs
  // a tolerance.
  EXPECT_NEAR(lookupTable(t.sinc, 1.0 / 25.0), 0.0, 1e-6); // first zero crossing
}

// The weight must be exactly zero from the half width outwards, and exactly symmetric, since the
// comparisons at those points allow no rounding difference.
TEST(OrlithKernels, WeightIsTheCutoffAtZeroAndVanishesAtTheHalfWidth) {
  for (double rate : {0.5, 1.0, 1.5, 4.0}) {
    const KernelShape shape = kernelShape(rate);
    const double n = static_cast<double>(shape.halfWidth);
    EXPECT_DOUBLE_EQ(kernelWeight(0.0, shape.cutoff, n), shape.cutoff);
    EXPECT_EQ(kernelWeight(n, shape.cutoff, n), 0.0);
    EXPECT_EQ(kernelWeight(-n - 3.0, shape.cutoff, n), 0.0);
    EXPECT_EQ(kernelWeight(2.5, shape.cutoff, n), kernelWeight(-2.5, shape.cutoff, n));
  }
  EXPECT_EQ(kernelShape(1.0).halfWidth, 26);
  EXPECT_EQ(kernelShape(0.25).halfWidth, 26);
  EXPECT_DOUBLE_EQ(kernelShape(2.0).cutoff, 0.47);
}

TEST(OrlithKernels, EvaluatorAgreesWithKernelWeight) {
  for (double rate : {0.3, 1.0, 1.4983, 3.7}) {
    const KernelShape shape = kernelShape(rate);
    const double n = static_cast<double>(shape.halfWidth);
    const KernelEvaluator kernel(kernelTables(), shape.cutoff, n);
    for (double d = -n - 1.0; d <= n + 1.0; d += 0.0371)
      ASSERT_NEAR(kernel(d), kernelWeight(d, shape.cutoff, n), 1e-15) << rate << " " << d;
    // The pair form must equal the scalar form exactly, although the scalar form itself may differ
    // from kernelWeight by 1e-15. The second distance is a different multiple of d, so swapped
    // lanes would show.
    for (double d = -n - 1.5; d <= n + 1.5; d += 0.113) {
      // _mm_store_pd requires a 16-byte aligned destination.
      alignas(16) double pair[2];
      _mm_store_pd(pair, kernel.pair(d, -d * 0.77));
      ASSERT_EQ(pair[0], kernel(d)) << rate << " " << d;
      ASSERT_EQ(pair[1], kernel(-d * 0.77)) << rate << " " << d;
    }
    // Whole reads, wider than a batch for the fast rates, ending in a pair
    // or a group of four, and with taps beyond the kernel.
    for (bool avx : {false, platform::processorHasAvx()})
      for (std::size_t count :
           {std::size_t{2}, std::size_t{6}, std::size_t{8}, static_cast<std::size_t>(2.0 * n + 6.0)})
        for (double position : {0.37, 5.0, -3.61, 1234.0625}) {
          // Starts two or more taps before the kernel's left edge. With a half width of 26 and
          // position 0.37, first is -28, and the longest read of 58 taps covers distances -28.37
          // to 28.63, past the kernel on both sides.
          const double first = std::floor(position) - n - 2.0;
          std::vector<double> w(count);
          kernel.weights(first, count, position, w.data(), avx);
          for (std::size_t j = 0; j < count; ++j)
            ASSERT_EQ(w[j], kernel((first + static_cast<double>(j)) - position)) << rate << " " << avx << " " << j;
        }
    EXPECT_EQ(kernel(n), 0.0);
    EXPECT_DOUBLE_EQ(kernel(0.0), shape.cutoff);
  }
}

// The budget must change only where the work pauses, not the order or rounding of the arithmetic.
TEST(OrlithFft, SteppedTransformEqualsOneShotBitForBit) {
  const FftPlan& plan = fftPlan();
  for (std::uint64_t n : {2u, 16u, 1024u, 2048u, 16384u})
    for (bool inverse : {false, true})
      for (std::uint64_t budget : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{1000}}) {
        std::vector<double> re(n), im(n);
        fillNoise(re, im, n);
        auto oneRe = re, oneIm = im;
        plan.transform(oneRe.data(), oneIm.data(), n, inverse);
        auto progress = FftProgress::start(n, inverse);
        std::uint64_t calls = 0, units = 0;
        while (!progress.done()) {
          const std::uint64_t used = plan.step(re.data(), im.data(), progress, budget);
          // A step that did no work while unfinished would keep this loop running forever, so each
          // call must use at least one unit.
          ASSERT_GE(used, 1u);
          ASSERT_LE(used, budget);
          units += used;
          ++calls;
        }
        const std::uint64_t log2n = static_cast<std::uint64_t>(std::log2(static_cast<double>(n)));
        // Units are n for the reordering, n / 2 butterflies for each of the log2(n) stages, and n
        // more for inverse scaling. For n = 16 inverse that is 16 + 4 * 8 + 16 = 64.
        EXPECT_EQ(units, n + log2n * n / 2 + (inverse ? n : 0)) << n;
        // memcmp is stricter than comparing doubles, as it also tells 0.0 from -0.0.
        EXPECT_EQ(std::memcmp(re.data(), oneRe.data(), n * sizeof(double)), 0) << n << " " << budget;
        EXPECT_EQ(std::memcmp(im.data(), oneIm.data(), n * sizeof(double)), 0) << n << " " << budget;
      }
}

// The transform written as the plain textbook loops over the plan's tables,
// which the blocked and vectorised butterflies must reproduce bit for bit.
void textbookTransform(const FftPlan& plan, std::vector<double>& re, std::vector<double>& im, bool inverse) {
  const std::uint64_t n = re.size();
  // The table reverses indexes of maxBits bits, and dropping the low bits leaves the reversal for
  // n points. For n = 8, index 1 reverses to 1 << (maxBits - 1), which shifts down to 4.
  const unsigned shift = FftPlan::maxBits - static_cast<unsigned>(std::log2(static_cast<double>(n)));
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t j = plan.bitReversal()[i] >> shift;
    // Swaps each pair once. For n = 8, indexes 1 and 4 are exchanged at i = 1; swapping again at i
    // = 4 would undo it.
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (std::uint64_t s = 2; s <= n; s *= 2)
    for (std::uint64_t b = 0; b < n; b += s)
      for (std::uint64_t k = 0; k < s / 2; ++k) {
        const double c = plan.stageCos(s)[k];
        // Negating the sine conjugates the factor c - i * sn, which turns the forward transform
        // into the inverse one.
        const double sn = inverse ? -plan.stageSin(s)[k] : plan.stageSin(s)[k];
        const std::uint64_t u = b + k, v = b + k + s / 2;
        const double tr = c * re[v] + sn * im[v];
        const double ti = c * im[v] - sn * re[v];
        // The lower half is written first because it needs the old values at u, which the next
        // lines overwrite.
        re[v] = re[u] - tr;
        im[v] = im[u] - ti;
        re[u] = re[u] + tr;
        im[u] = im[u] + ti;
      }
  if (inverse)
    for (std::uint64_t i = 0; i < n; ++i) {
      re[i] *= 1.0 / static_cast<double>(n);
      im[i] *= 1.0 / static_cast<double>(n);
    }
}

// Both sides read the same plan tables, so this proves the order and rounding of the butterflies,
// not the table values. The largest budget lets a transform run without pausing for lack of units.
TEST(OrlithFft, SteppedTransformEqualsTheTextbookLoopsBitForBit) {
  // The shared plan (AVX where the processor has it) and one without AVX.
  const FftPlan baseline(false);
  for (const FftPlan* p : {&fftPlan(), &baseline})
    for (std::uint64_t n : {2u, 4u, 8u, 16u, 32u, 64u, 512u, 2048u, 4096u, 16384u})
      for (bool inverse : {false, true})
        for (std::uint64_t budget : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{421}, ~std::uint64_t{0}}) {
          const FftPlan& plan = *p;
          std::vector<double> re(n), im(n);
          fillNoise(re, im, n + 11);
          auto refRe = re, refIm = im;
          textbookTransform(plan, refRe, refIm, inverse);
          auto progress = FftProgress::start(n, inverse);
          while (!progress.done())
            plan.step(re.data(), im.data(), progress, budget);
          ASSERT_EQ(std::memcmp(re.data(), refRe.data(), n * sizeof(double)), 0)
              << n << " " << inverse << " " << budget;
          ASSERT_EQ(std::memcmp(im.data(), refIm.data(), n * sizeof(double)), 0)
              << n << " " << inverse << " " << budget;
        }
}

TEST(OrlithFft, PermutedInputAndDeferredScalingKeepTheBitsAndTheUnits) {
  const FftPlan& plan = fftPlan();
  for (std::uint64_t n : {8u, 2048u, 8192u})
    for (bool inverse : {false, true}) {
      std::vector<double> re(n), im(n);
      fillNoise(re, im, n + 5);
      auto refRe = re, refIm = im;
      plan.transform(refRe.data(), refIm.data(), n, inverse);
      // The input written at bit-reversed indexes, as the vocoder writes it.
      const unsigned shift = FftPlan::maxBits - static_cast<unsigned>(std::log2(static_cast<double>(n)));
      std::vector<double> pr(n), pi(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        // Bit reversal is its own inverse, so scattering to reversed indexes gives the same order
        // as the in-place swaps.
        pr[plan.bitReversal()[i] >> shift] = re[i];
        pi[plan.bitReversal()[i] >> shift] = im[i];
      }
      auto progress = FftProgress::start(n, inverse, true, true);
      std::uint64_t units = 0;
      while (!progress.done())
        units += plan.step(pr.data(), pi.data(), progress, 97);
      const std::uint64_t log2n = static_cast<std::uint64_t>(std::log2(static_cast<double>(n)));
      // The skipped reordering and scaling are still counted, so the total matches a full
      // transform: 8 + 12 + 8 = 28 for n = 8 inverse.
      EXPECT_EQ(units, n + log2n * n / 2 + (inverse ? n : 0));
      // n is a power of two, so multiplying by 1 / n only changes the exponent here and the
      // results can be compared exactly.
      const double scale = inverse ? 1.0 / static_cast<double>(n) : 1.0;
      for (std::uint64_t i = 0; i < n; ++i) {
        ASSERT_EQ(inverse ? pr[i] * scale : pr[i], refRe[i]) << n << " " << i;
        ASSERT_EQ(inverse ? pi[i] * scale : pi[i], refIm[i]) << n << " " << i;
      }
    }
}

// The forward direction is the unscaled sum with a negative exponent; the inverse carries the
// whole 1 / n, so running one after the other returns the input.
TEST(OrlithFft, MatchesTheDefinitionAndInvertsItself) {
  const FftPlan& plan = fftPlan();
  const std::uint64_t n = 64;
  std::vector<double> re(n), im(n);
  fillNoise(re, im, 3);
  auto fr = re, fi = im;
  plan.transform(fr.data(), fi.data(), n, false);
  for (std::uint64_t k = 0; k < n; ++k) {
    std::complex<double> sum;
    for (std::uint64_t j = 0; j < n; ++j)
      sum += std::complex<double>(re[j], im[j]) *
             std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(j * k) / static_cast<double>(n));
    EXPECT_NEAR(fr[k], sum.real(), 1e-12);
    EXPECT_NEAR(fi[k], sum.imag(), 1e-12);
  }
  plan.transform(fr.data(), fi.data(), n, true);
  for (std::uint64_t j = 0; j < n; ++j) {
    EXPECT_NEAR(fr[j], re[j], 1e-14);
    EXPECT_NEAR(fi[j], im[j], 1e-14);
  }
}

TEST(OrlithBandFilters, ButterworthPowerEndsAndCutoff) {
  const double fs = 48000.0;
  EXPECT_DOUBLE_EQ(butterworthPower(0.0, 700.0, fs), 1.0);
  EXPECT_NEAR(butterworthPower(std::numbers::pi, 700.0, fs), 0.0, 1e-20);
  EXPECT_NEAR(butterworthPower(2.0 * std::numbers::pi * 700.0 / fs, 700.0, fs), 0.5, 1e-12);
  // A cut-off above 0.4 x the rate acts as 0.4 x the rate.
  const double omega = 2.0 * std::numbers::pi * 0.3;
  // 0.4 * 48000 is 19200 Hz, so a request for 30000 Hz gives the same curve, with its half-power
  // point at 19200 Hz.
  EXPECT_EQ(butterworthPower(omega, 30000.0, fs), butterworthPower(omega, 0.4 * fs, fs));
  EXPECT_NEAR(butterworthPower(2.0 * std::numbers::pi * 0.4, 30000.0, fs), 0.5, 1e-12);
}

TEST(OrlithBandFilters, SplitAboveKeepsHighsAndRemovesLows) {
  const double fs = 48000.0;
  const std::size_t frames = 48000;
  auto rms = [](const std::vector<float>& v, std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t i = from; i < to; ++i)
      s += static_cast<double>(v[i]) * v[i];
    return std::sqrt(s / static_cast<double>(to - from));
  };
  // At the cut-off the amplitude gain is 0.5, not the 0.707 of a single Butterworth pass, because
  // the power response is applied to the amplitude.
  for (auto [frequency, expected] : {std::pair{60.0, 0.0}, std::pair{700.0, 0.5}, std::pair{8000.0, 1.0}}) {
    Channels in{sorvane::test::sine(frames, fs, frequency, 0.5f)};
    const Channels out = splitAbove(in, fs, 700.0, {});
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), frames);
    // The response is 1 - the low-pass power: zero-phase, so the output is the
    // input scaled by it (checked away from the edges).
    const double gain = rms(out[0], 10000, 38000) / rms(in[0], 10000, 38000);
    EXPECT_NEAR(gain, expected, 0.01) << frequency;
  }
}

TEST(OrlithBandFilters, SplitAboveRefusesOutputBeyondFloatAndHonoursCancellation) {
  // One spike against a floor at the other end of the float range: the
  // difference from the low-pass is about twice the largest float.
  Channels huge{std::vector<float>(100, -3.0e38f)};
  // The low-pass stays near -3e38 around the spike, so the difference is about 6e38, beyond the
  // float limit of about 3.4e38.
  huge[0][50] = 3.0e38f;
  try {
    splitAbove(huge, 48000.0, 700.0, {});
    FAIL() << "no overflow";
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(), "Orlith output exceeds finite float PCM range");
  }
  Channels quiet{std::vector<float>(10000, 0.1f)};
  int polls = 0;
  // The callback first returns true on its third call, so the input must be long enough for three
  // polls. The count of exactly 3 shows that polling stops once cancellation is seen.
  EXPECT_THROW(splitAbove(quiet, 48000.0, 700.0, [&] { return ++polls > 2; }), Cancelled);
  EXPECT_EQ(polls, 3);
}

} // namespace
} // namespace sorvane::orlith
