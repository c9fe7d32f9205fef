/*
 * Checks phase arithmetic, per-bin spectrum passes and ring-slot bookkeeping at three levels.
 * Scalar functions are measured against long double and libm results, array passes are run with
 * plain lanes and with each wide kind the processor has, and whole renders are compared with
 * stored sums or with a copied stream. Seeded generators supply the random inputs, so a failing
 * index comes back on the next run, and the tests share no mutable state. The comparisons between
 * wide and plain code skip without AVX, while the spectrum passes still test the plain code
 * against written-out formulas.
 */
#include "engine/orlith/VocoderBins.h"
#include "engine/orlith/Kernels.h"
#include "engine/orlith/Stream.h"
#include "platform/Simd.h"
#include "tests/engine/orlith/OrlithFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace sorvane::orlith {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double pi = std::numbers::pi;

// Distance from the extended-precision reference in units in the last place
// of the double result.
double ulpError(double got, long double reference) {
  // A result equal to the correctly rounded reference counts as 0, even though the reference
  // itself may lie up to half a unit away. The test uses ==, so it does not tell 0.0 from -0.0;
  // the special-case tests use sameBits for that.
  const double rounded = static_cast<double>(reference);
  if (got == rounded)
    return 0.0;
  const double ulp = std::fabs(std::nextafter(rounded, inf) - rounded);
  // The subtraction is done in long double so that fractions of a unit survive. With a reference
  // of 1 + 2^-54, rounded is 1 and ulp is 2^-52, so a result of 1 + 2^-52 scores 0.75.
  return static_cast<double>(std::fabs(static_cast<long double>(got) - reference) / ulp);
}

// Unlike ==, this tells 0.0 from -0.0 and lets a NaN match only a NaN with the same sign and
// payload.
bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Values spread over many binades, both signs.
double wideValue(std::mt19937_64& random, int minExponent, int maxExponent) {
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  std::uniform_int_distribution<int> exponent(minExponent, maxExponent);
  // The magnitude lies from 2^minExponent up to 2^(maxExponent + 1). Exponents below -1022 give
  // subnormal values, which keep fewer significant bits.
  const double v = std::ldexp(mantissa(random), exponent(random));
  return random() & 1 ? -v : v;
}

TEST(OrlithPhaseMath, Atan2IsWithinAboutOneUlpEverywhere) {
  std::mt19937_64 random(11);
  double worst = 0.0, worstAgainstLibm = 0.0;
  for (int i = 0; i < 400000; ++i) {
    // Mostly pairs of similar size (every reduction interval), some far apart.
    const double x = wideValue(random, -30, 30);
    // Three out of four pairs have |y / x| between 2^-8 and 2^9, where the angle is far from
    // trivial. The rest draw y on its own, down to subnormals and up to about 2^1021, so the
    // quotient can underflow or overflow.
    const double y = i % 4 == 0 ? wideValue(random, -1070, 1020) : x * wideValue(random, -8, 8);
    const double got = phaseAtan2(y, x);
    worst = std::max(worst, ulpError(got, std::atan2(static_cast<long double>(y), static_cast<long double>(x))));
    // Here the reference is already a double, so this counts steps between neighbouring doubles: a
    // bound of 1 allows the two results to be equal or adjacent.
    worstAgainstLibm = std::max(worstAgainstLibm, ulpError(got, std::atan2(y, x)));
  }
  EXPECT_LE(worst, 1.0);
  EXPECT_LE(worstAgainstLibm, 1.0);
  // Cross spectra of the vocoder: small integers, tiny and huge magnitudes.
  for (double y : {1.0, -1.0, 3.0, 1e-300, -4e-320, 1e300, 0x1p-1022})
    for (double x : {1.0, -1.0, 2.0, -7.0, 1e-310, -1e-300, 1e308, -1e308})
      EXPECT_LE(ulpError(phaseAtan2(y, x), std::atan2(static_cast<long double>(y), static_cast<long double>(x))), 1.0)
          << y << " " << x;
}

TEST(OrlithPhaseMath, Atan2SpecialCasesFollowIeee) {
  struct Case {
    double y, x, expected;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0},    {-0.0, 0.0, -0.0},         {0.0, -0.0, pi},      {-0.0, -0.0, -pi},
      {0.0, 5.0, 0.0},    {-0.0, 5.0, -0.0},         {0.0, -5.0, pi},      {-0.0, -5.0, -pi},
      {3.0, 0.0, pi / 2}, {3.0, -0.0, pi / 2},       {-3.0, 0.0, -pi / 2}, {-3.0, -0.0, -pi / 2},
      {1.0, 1.0, pi / 4}, {-1.0, -1.0, -3 * pi / 4}, {inf, 1.0, pi / 2},   {1.0, inf, 0.0},
      {1.0, -inf, pi},    {-1.0, -inf, -pi},         {inf, inf, pi / 4},   {-inf, -inf, -3 * pi / 4},
      {1e-320, -1.0, pi}, {-1e-320, -1.0, -pi},      {1e-300, 1e300, 0.0},
  };
  // Both conditions are needed: sameBits against libm fixes the sign of a zero result, which ==
  // cannot see, and the comparison with expected pins the value independently of libm.
  for (const Case& c : cases)
    EXPECT_TRUE(sameBits(phaseAtan2(c.y, c.x), std::atan2(c.y, c.x)) && phaseAtan2(c.y, c.x) == c.expected)
        << c.y << " " << c.x << " " << phaseAtan2(c.y, c.x);
  // NaN is checked apart from the table because it never equals an expected value.
  EXPECT_TRUE(std::isnan(phaseAtan2(std::nan(""), 1.0)));
  EXPECT_TRUE(std::isnan(phaseAtan2(1.0, std::nan(""))));
  // Just below and above the negative real axis: the result wraps from pi
  // to -pi and stays within [-pi, pi].
  for (double y = 1e-3; y > 1e-17; y /= 3.0) {
    // As y shrinks, the angle rounds to the double pi itself, so the bound must hold with equality
    // allowed. A result one step above pi would leave the range that callers wrap into.
    EXPECT_LE(phaseAtan2(y, -1.0), pi);
    EXPECT_GE(phaseAtan2(-y, -1.0), -pi);
    // Flipping the sign of y must flip the sign of the angle exactly, with no difference in
    // rounding between the two half planes.
    EXPECT_EQ(phaseAtan2(-y, -1.0), -phaseAtan2(y, -1.0));
  }
}

TEST(OrlithPhaseMath, SineAndCosineAreWithinAboutOneUlp) {
  std::mt19937_64 random(5);
  double worst = 0.0, worstAgainstLibm = 0.0;
  // Sine and cosine come from one call and are scored separately, so worst covers whichever of the
  // two is less accurate.
  auto check = [&](double x) {
    double s, c;
    phaseSinCos(x, s, c);
    // Widening x is exact, so the long double reference is taken at the very argument that
    // phaseSinCos received.
    const long double lx = x;
    worst = std::max({worst, ulpError(s, std::sin(lx)), ulpError(c, std::cos(lx))});
    worstAgainstLibm = std::max({worstAgainstLibm, ulpError(s, std::sin(x)), ulpError(c, std::cos(x))});
  };
  // The phases the vocoder turns by lie within about [-pi, pi].
  std::uniform_real_distribution<double> phase(-3.2, 3.2);
  for (int i = 0; i < 300000; ++i)
    check(phase(random));
  // Large phases up to the reduction's limit, tiny ones, and the multiples
  // of pi / 2 where the reduction cancels most.
  for (int i = 0; i < 100000; ++i)
    check(wideValue(random, -60, 19));
  // Near these points the sine or cosine almost vanishes, and an error in units of the last place
  // becomes very strict. For m = 2 and d = 0, x is the double pi and its sine is about 1.2e-16, so
  // one unit is only about 2.5e-32; the reduction must therefore carry pi / 2 to more than double
  // precision.
  for (int m = -2000; m <= 2000; ++m)
    for (double d : {0.0, 1e-9, -1e-9})
      check(m * (pi / 2) + d);
  EXPECT_LE(worst, 1.0);
  EXPECT_LE(worstAgainstLibm, 1.0);
}

TEST(OrlithPhaseMath, SineAndCosineSpecialCases) {
  double s, c;
  phaseSinCos(0.0, s, c);
  EXPECT_TRUE(sameBits(s, 0.0) && c == 1.0);
  phaseSinCos(-0.0, s, c);
  EXPECT_TRUE(sameBits(s, -0.0) && c == 1.0);
  for (double x : {1e-300, -3e-320, 0x1p-30}) {
    phaseSinCos(x, s, c);
    // For 2^-30 the next sine term, x^3 / 6, is about 2^-92.6 and the cosine falls short of 1 by
    // 2^-61. Both are below half a unit, so the correctly rounded answers are x and 1.
    EXPECT_EQ(s, x);
    EXPECT_EQ(c, 1.0);
  }
  // Beyond the reduction's range libm answers.
  for (double x : {1e6, -3.5e9, 1e300}) {
    phaseSinCos(x, s, c);
    EXPECT_TRUE(sameBits(s, std::sin(x)) && sameBits(c, std::cos(x))) << x;
  }
  for (double x : {inf, -inf, std::nan("")}) {
    phaseSinCos(x, s, c);
    EXPECT_TRUE(std::isnan(s) && std::isnan(c));
  }
}

TEST(OrlithPhaseMath, PrincargIsExactlyTheRoundedWrap) {
  std::mt19937_64 random(3);
  // The wrap is half open: for x = pi, floor(0.5 + 0.5) is 1 and the result is -pi, while x = -pi
  // gives floor(0) and stays -pi. For large x the rounding of the quotient and product shows in
  // the result, so princarg has to round in the same way as this formula.
  const double twoPi = 2.0 * pi;
  std::vector<double> xs = {0.0, -0.0, pi, -pi, twoPi, -twoPi, 3 * pi, -3 * pi, 1e-300, -1e-300, 1e15, -1e15, 1e300};
  for (int i = 0; i < 100000; ++i)
    xs.push_back(wideValue(random, -40, 40));
  for (double x : xs)
    ASSERT_TRUE(sameBits(princarg(x), x - twoPi * std::floor(x / twoPi + 0.5))) << x;
}

// Arrays with the special values mixed in, so every wide group meets some.
std::vector<double> mixedValues(std::size_t n, std::uint64_t seed, double scale) {
  // Every value follows from the seed, n and scale, so two calls with the same arguments give
  // equal arrays. About one value in 17 is a special one; the others are uniform between -scale
  // and scale.
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> u(-scale, scale);
  std::vector<double> v(n);
  const double specials[] = {0.0, -0.0, inf, -inf, std::nan(""), 1e-310, 1e7, pi, -pi};
  for (std::size_t i = 0; i < n; ++i)
    v[i] = random() % 17 == 0 ? specials[random() % 9] : u(random);
  return v;
}

// The vector code this processor runs.
std::vector<BinLanes> wideLanes() {
  // The list is empty without AVX, and the tests that compare wide with plain code skip on that.
  // Plain lanes are left out because they serve as the reference there.
  std::vector<BinLanes> kinds;
  if (platform::processorHasAvx())
    kinds.push_back(BinLanes::avx);
  if (platform::processorHasAvx512())
    kinds.push_back(BinLanes::avx512);
  return kinds;
}

// Lanes may produce NaNs with a different sign or payload, so NaNs count as equal here; every
// other value, signed zeros included, must agree bit for bit.
bool sameOrBothNan(double a, double b) {
  return sameBits(a, b) || (std::isnan(a) && std::isnan(b));
}

// Slices of uneven lengths, as a stepped frame takes them: every slice
// length meets every alignment of the groups of lanes.
template <typename Body> void inSlices(std::uint64_t count, Body&& body) {
  // The lengths add up to 76 and repeat, so slices start at 0, 6, 19, 40, 41, 76, 82 and so on.
  // The last one is cut at count; a count of 3 gives the single slice [0, 3).
  constexpr std::uint64_t lengths[] = {6, 13, 21, 1, 35};
  for (std::uint64_t from = 0, i = 0; from < count; ++i) {
    const std::uint64_t to = std::min(count, from + lengths[i % 5]);
    body(from, to);
    from = to;
  }
}

TEST(OrlithPhaseMath, WideAndScalarArraysGiveTheSameBits) {
  if (wideLanes().empty())
    GTEST_SKIP() << "no AVX on this processor";
  // 4099 is 3 more than a multiple of 8, so groups of four or eight lanes leave a tail of three
  // elements.
  const std::size_t n = 4099;
  const auto y = mixedValues(n, 1, 10.0), x = mixedValues(n, 2, 10.0), phases = mixedValues(n, 3, 4.0);
  std::vector<double> a(n), b(n), as(n), ac(n), bs(n), bc(n);
  phaseAtan2s(y.data(), x.data(), a.data(), n, BinLanes::plain);
  phaseSinCoss(phases.data(), as.data(), ac.data(), n, BinLanes::plain);
  for (BinLanes lanes : wideLanes()) {
    phaseAtan2s(y.data(), x.data(), b.data(), n, lanes);
    phaseSinCoss(phases.data(), bs.data(), bc.data(), n, lanes);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(sameOrBothNan(a[i], b[i])) << static_cast<int>(lanes) << " " << i;
      ASSERT_TRUE(sameOrBothNan(as[i], bs[i])) << static_cast<int>(lanes) << " " << i;
      ASSERT_TRUE(sameOrBothNan(ac[i], bc[i])) << static_cast<int>(lanes) << " " << i;
    }
  }
}

TEST(OrlithPhaseMath, WideAndScalarBinPassesGiveTheSameBits) {
  if (wideLanes().empty())
    GTEST_SKIP() << "no AVX on this processor";
  const std::uint64_t n = 4096, bins = n / 2 + 1;
  std::vector<std::vector<double>> spectra;
  for (std::uint64_t seed = 10; seed < 18; ++seed)
    spectra.push_back(mixedValues(bins, seed, 1.0));
  // A few bins with a vanishing cross spectrum.
  for (auto& s : spectra)
    for (std::uint64_t h = 7; h < bins; h += 97)
      s[h] = 1e-13;
  // Two channels each take one array of real parts, imaginary parts, and the same two for the
  // previous spectrum.
  const double* re[2] = {spectra[0].data(), spectra[1].data()};
  const double* im[2] = {spectra[2].data(), spectra[3].data()};
  const double* prevRe[2] = {spectra[4].data(), spectra[5].data()};
  const double* prevIm[2] = {spectra[6].data(), spectra[7].data()};
  const auto phaseOffset = mixedValues(bins, 20, 3.0);
  std::vector<double> narrow(bins), wide(bins);
  PhaseAdvanceBins pass{re, im, prevRe, prevIm, 2, n, 409.5, 512.0, phaseOffset.data(), nullptr};
  // The pass writes through candidateOffset. Pointing it at narrow now and at wide later keeps all
  // the inputs identical between the two runs.
  pass.candidateOffset = narrow.data();
  phaseAdvanceBins(pass, 0, bins, BinLanes::plain);

  // Runs of equal offsets, zeros of both signs among them.
  std::vector<double> offsets(bins);
  // For example, h = 17 and 18 leave remainders 6 and 7 and both take phaseOffset[2], a run of two
  // equal offsets. Zeros of opposite sign sit side by side because they compare equal but give
  // sines of different sign.
  for (std::uint64_t h = 0; h < bins; ++h)
    offsets[h] = h % 11 < 4 ? -0.0 : h % 11 < 6 ? 0.0 : h % 11 < 8 ? phaseOffset[h / 8] : phaseOffset[h];
  // Long runs too, so that whole groups of lanes repeat the bin before them.
  for (std::uint64_t h = 1000; h < 1100; ++h)
    offsets[h] = h < 1050 ? phaseOffset[3] : -0.0;
  std::vector<double> nc(bins), ns(bins), wc(bins), ws(bins);
  rotationBins(offsets.data(), nc.data(), ns.data(), 0, bins, BinLanes::plain);

  for (BinLanes lanes : wideLanes()) {
    pass.candidateOffset = wide.data();
    inSlices(bins, [&](std::uint64_t from, std::uint64_t to) { phaseAdvanceBins(pass, from, to, lanes); });
    // A slice can begin inside a run of equal offsets, so its first bin may repeat one that an
    // earlier call handled. The result must not depend on where the cut falls.
    inSlices(bins, [&](std::uint64_t from, std::uint64_t to) {
      rotationBins(offsets.data(), wc.data(), ws.data(), from, to, lanes);
    });
    for (std::uint64_t h = 0; h < bins; ++h) {
      ASSERT_TRUE(sameOrBothNan(narrow[h], wide[h])) << static_cast<int>(lanes) << " " << h;
      ASSERT_TRUE(sameOrBothNan(nc[h], wc[h])) << static_cast<int>(lanes) << " " << h;
      ASSERT_TRUE(sameOrBothNan(ns[h], ws[h])) << static_cast<int>(lanes) << " " << h;
    }
  }
}

// A ring of six signals with every kind of slot: of an older generation, of
// this one with weights of 1, 0, tiny and ordinary, negative zeros among the
// values.
struct RingFixture {
  static constexpr std::uint64_t size = 700;
  static constexpr std::uint32_t generation = 9;
  std::vector<std::vector<double>> signals = std::vector<std::vector<double>>(6, std::vector<double>(size));
  std::vector<double> weights = std::vector<double>(size);
  std::vector<std::uint32_t> tags = std::vector<std::uint32_t>(size);
  // These point into this object's own signals, so a copied fixture would still refer to the
  // source's arrays. The tests get equal rings by constructing them again from the same seed.
  double* planes[6];

  explicit RingFixture(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    const double kinds[] = {1.0, 0.0, 1e-13, 3e-12, 0.75, 1.5};
    for (std::uint64_t i = 0; i < size; ++i) {
      // Long runs of this generation, so whole groups of lanes take the vector code.
      tags[i] = (i / 40) % 3 == 0 && random() % 5 == 0 ? generation - 1 : generation;
      weights[i] = random() % 3 == 0 ? kinds[random() % 6] : u(random) + 2.5;
      for (auto& signal : signals)
        signal[i] = random() % 13 == 0 ? -0.0 : u(random);
    }
    for (int q = 0; q < 6; ++q)
      planes[q] = signals[q].data();
  }
  // The view holds pointers, so claimSlots and normaliseSlots change the fixture itself.
  RingSlots slots() { return {planes, 6, weights.data(), tags.data(), generation}; }
  // The comparison is strict about NaNs too: a weight that took in a NaN from the window must have
  // the same bits on both sides.
  bool sameAs(const RingFixture& o) const {
    for (std::uint64_t i = 0; i < size; ++i) {
      if (tags[i] != o.tags[i] || !sameBits(weights[i], o.weights[i]))
        return false;
      for (int q = 0; q < 6; ++q)
        if (!sameBits(signals[q][i], o.signals[q][i]))
          return false;
    }
    return true;
  }
};

TEST(OrlithRingSlots, WideAndPlainBookkeepingGiveTheSameBits) {
  if (wideLanes().empty())
    GTEST_SKIP() << "no AVX on this processor";
  // Claims read window positions 57 to 756 for 700 slots, so the window has to be longer than the
  // ring.
  const auto window = mixedValues(RingFixture::size + 100, 30, 1.0);
  RingFixture plainClaim(4), plainNormalise(4);
  // Claims start at window position 57, as a pass that began mid-frame.
  claimSlots(plainClaim.slots(), window.data(), 57, 0, RingFixture::size, BinLanes::plain);
  normaliseSlots(plainNormalise.slots(), 0, RingFixture::size, BinLanes::plain);
  // Every slot the plain claim saw of an older generation is zeroed and
  // holds the window's square; every one normalised has weight 1.
  RingFixture before(4);
  for (std::uint64_t i = 0; i < RingFixture::size; ++i) {
    // Slot i is paired with window position 57 + i. A current slot adds this square to its weight,
    // while an older one starts again from the square alone.
    const double square = window[57 + i] * window[57 + i];
    const bool current = before.tags[i] == RingFixture::generation;
    ASSERT_TRUE(current ? sameBits(plainClaim.weights[i], before.weights[i] + square)
                        : sameBits(plainClaim.weights[i], square) && plainClaim.signals[2][i] == 0.0)
        << i;
    // The floor keeps tiny weights from blowing up the quotient: a weight of 0 or 1e-13 divides by
    // 1e-12, while 3e-12 divides by itself. Slots that are older or already have weight 1 must
    // keep their values untouched.
    const double divided = before.signals[4][i] / std::max(before.weights[i], 1e-12);
    ASSERT_TRUE(current && before.weights[i] != 1.0
                    ? plainNormalise.weights[i] == 1.0 && sameBits(plainNormalise.signals[4][i], divided)
                    : sameBits(plainNormalise.signals[4][i], before.signals[4][i]))
        << i;
  }
  for (BinLanes lanes : wideLanes()) {
    RingFixture claimed(4), normalised(4);
    inSlices(RingFixture::size, [&](std::uint64_t from, std::uint64_t to) {
      // The window position moves with the slice, and the length is passed rather than the end.
      // The slice [19, 40) reads the window from 76 and claims 21 slots from 19, the same pairing
      // as the whole claim.
      claimSlots(claimed.slots(), window.data(), 57 + from, from, to - from, lanes);
      normaliseSlots(normalised.slots(), from, to - from, lanes);
    });
    EXPECT_TRUE(claimed.sameAs(plainClaim)) << static_cast<int>(lanes);
    EXPECT_TRUE(normalised.sameAs(plainNormalise)) << static_cast<int>(lanes);
  }
}

// Spectrum passes against their formulas written out plainly, for every
// lane choice, whole and in slices, at the smallest and a usual half size.
TEST(OrlithSpectrumPasses, UnpackAndRotateMatchTheFormulasBitForBit) {
  std::vector<BinLanes> kinds = wideLanes();
  kinds.push_back(BinLanes::plain);
  for (std::uint64_t k : {2u, 9u, 2048u}) {
    const auto zr = mixedValues(k, 40 + k, 3.0), zi = mixedValues(k, 41 + k, 3.0);
    const auto tc = mixedValues(k, 42, 1.0), ts = mixedValues(k, 43, 1.0);
    const auto re = mixedValues(k + 1, 44, 2.0), im = mixedValues(k + 1, 45, 2.0);
    const auto rc = mixedValues(k + 1, 46, 1.0), rs = mixedValues(k + 1, 47, 1.0);
    std::vector<double> ur(k + 1), ui(k + 1), xr(k + 1), xi(k + 1);
    // The first and last bins are purely real and both come from element 0; ui keeps its initial 0
    // there.
    ur[0] = zr[0] + zi[0];
    ur[k] = zr[0] - zi[0];
    for (std::uint64_t h = 1; h < k; ++h) {
      // Bins h and k - h are split into a conjugate-symmetric half (er, ei) and the remaining half
      // (dr, di), which is then turned by tc and ts. For k = 2, h = 1 pairs with itself, so finite
      // input gives er = zr[1], di = zi[1] and ei = dr = 0. The grouping of the terms matters
      // because the results are compared by bits.
      const double er = (zr[h] + zr[k - h]) * 0.5, ei = (zi[h] - zi[k - h]) * 0.5;
      const double dr = (zr[h] - zr[k - h]) * 0.5, di = (zi[h] + zi[k - h]) * 0.5;
      ur[h] = er + (tc[h] * di - ts[h] * dr);
      ui[h] = ei - (tc[h] * dr + ts[h] * di);
    }
    for (std::uint64_t h = 0; h <= k; ++h) {
      xr[h] = re[h] * rc[h] - im[h] * rs[h];
      // The turn is a complex product with rc + i rs, except that the end bins are forced to have
      // no imaginary part.
      xi[h] = h == 0 || h == k ? 0.0 : re[h] * rs[h] + im[h] * rc[h];
    }
    for (BinLanes lanes : kinds)
      for (bool sliced : {false, true}) {
        // The outputs start at 7 so that a bin left unwritten shows up, including the imaginary
        // zeros at both ends. The turn works in place, so it gets copies of re and im, and the
        // previous arrays must receive the values from before the turn.
        std::vector<double> gotRe(k + 1, 7.0), gotIm(k + 1, 7.0), turnedRe = re, turnedIm = im;
        std::vector<double> previousRe(k + 1), previousIm(k + 1);
        const UnpackBins unpack{zr.data(), zi.data(), tc.data(), ts.data(), k, gotRe.data(), gotIm.data()};
        const RotateBins rotate{
            turnedRe.data(), turnedIm.data(), previousRe.data(), previousIm.data(), rc.data(), rs.data(), k};
        auto run = [&](std::uint64_t from, std::uint64_t to) {
          unpackBins(unpack, from, to, lanes);
          rotateBins(rotate, from, to, lanes);
        };
        if (sliced)
          inSlices(k + 1, run);
        else
          run(0, k + 1);
        for (std::uint64_t h = 0; h <= k; ++h) {
          ASSERT_TRUE(sameOrBothNan(gotRe[h], ur[h]) && sameOrBothNan(gotIm[h], ui[h]))
              << k << " " << static_cast<int>(lanes) << " " << h;
          ASSERT_TRUE(sameOrBothNan(turnedRe[h], xr[h]) && sameOrBothNan(turnedIm[h], xi[h]) &&
                      sameOrBothNan(previousRe[h], re[h]) && sameOrBothNan(previousIm[h], im[h]))
              << k << " " << static_cast<int>(lanes) << " " << h;
        }
      }
  }
}

// Drum hits at +7 semitones and time ratio 1.25, from 48 kHz (three
// transforms side by side) and 96 kHz (one after another) sources.
struct RenderCase {
  double sourceRate;
  // Sums over both channels and all output frames. They depend on the input from hitsAt and on the
  // arguments of Stream::start, so a change to either needs new values.
  double squares, magnitudes; // of the render with libm's atan2, sin and cos
};
constexpr RenderCase renderCases[] = {{48000.0, 1150.2284328646642, 5656.8230953234106},
                                      {96000.0, 1099.5798818263927, 5603.4165589246413}};

std::unique_ptr<test::Prepared> hitsAt(double rate) {
  // One second of stereo at either rate, with hits at the same times: frames 6000, 24000 and 36000
  // at 48 kHz, and twice those at 96 kHz.
  const auto frames = static_cast<std::size_t>(rate);
  return test::prepare(test::drumHits(frames, rate, {frames / 8, frames / 2, frames * 3 / 4}, 2), 2, rate);
}

TEST(OrlithPhaseMath, RenderStaysWithinRoundingOfTheLibmRender) {
  for (const RenderCase& c : renderCases) {
    auto p = hitsAt(c.sourceRate);
    Stream s(48000.0, 2);
    // The stream is given a raw pointer to the source, so p is declared first and outlives it.
    s.start(p->source.get(), 0, p->frames(), false, 7.0, 1.25, 0.0);
    float left, right;
    double squares = 0.0, magnitudes = 0.0;
    std::size_t frames = 0;
    while (s.renderStereoFrame(left, right)) {
      squares += static_cast<double>(left) * left + static_cast<double>(right) * right;
      magnitudes += std::fabs(left) + std::fabs(right);
      ++frames;
    }
    // One second stretched by 1.25 at an output rate of 48 kHz is 60000 frames, whatever the
    // source rate.
    EXPECT_EQ(frames, 60000u);
    // The tolerance is relative, about 1.2e-6 on a sum of 1150. It leaves room for last-place
    // differences in the phase functions but not for an audible change.
    EXPECT_NEAR(squares, c.squares, 1e-9 * c.squares) << c.sourceRate;
    EXPECT_NEAR(magnitudes, c.magnitudes, 1e-9 * c.magnitudes) << c.sourceRate;
  }
}

TEST(OrlithPhaseMath, ACopyMidFrameContinuesBitForBitAtEitherTransformLayout) {
  for (const RenderCase& c : renderCases) {
    auto p = hitsAt(c.sourceRate);
    Stream a(48000.0, 2);
    std::unique_ptr<Stream> b;
    a.start(p->source.get(), 0, p->frames(), false, 7.0, 1.25, 0.0);
    float frame[2], other[2];
    // A fresh copy is taken every 3001 frames, so copies land in many states
    // of the frame machine; each must continue exactly as the original.
    for (int i = 0; a.renderFrame(frame, 2); ++i) {
      // Frame 0 takes the first copy, so b is set before the other branch uses it. The copy is
      // made after a has rendered frame i, so the next frame from b lines up with frame i + 1 of
      // a.
      if (i % 3001 == 0) {
        b = std::make_unique<Stream>(48000.0, 2);
        ASSERT_TRUE(b->copyFrom(a));
      } else {
        ASSERT_TRUE(b->renderFrame(other, 2) && frame[0] == other[0] && frame[1] == other[1])
            << c.sourceRate << " " << i;
      }
    }
    // The last copy must also end on the same frame as the original.
    EXPECT_FALSE(b->renderFrame(other, 2));
  }
}

} // namespace
} // namespace sorvane::orlith
