/*
 * Tests the fit of equalizer bands to a measured or wanted curve, both as a whole through
 * fitEqualizerToCurve and in its steps: cleaning the target, resampling it onto a log-spaced grid,
 * building candidate bands, refining their shapes and solving for gains. targetOf makes curves
 * from known bands, so a fit can be judged against an answer that is known to exist.
 * expectCompacted states the form that fitted settings must have. Gains are in thousandths of a
 * decibel and Q in thousandths, while curves are in decibels.
 */
#include "edit/equalizer/EqualizerCurveFit.h"
#include "edit/EqualizerResponse.h"
#include "tests/edit/EqualizerTestBands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace sorvane::engine {
namespace {

using domain::SampleEqualizerBand;
using domain::SampleEqualizerSettings;
using test::band;

// The curve of some bands as a target, on 200 log-spaced points.
std::vector<SpectrumPoint> targetOf(const std::vector<SampleEqualizerBand>& bands, double rate = 48000.0,
                                    double offsetDb = 0.0) {
  SampleEqualizerSettings s;
  for (std::size_t i = 0; i < bands.size(); ++i)
    s.bands[i] = bands[i];
  const EqualizerResponse response(s, rate, 0.0, 2);
  std::vector<SpectrumPoint> points;
  for (int j = 0; j < 200; ++j) {
    // Runs from 10 Hz at j = 0 to 0.49 of the sample rate at j = 199, which is 23520 Hz at 48000.
    const double f = 10.0 * std::pow(0.49 * rate / 10.0, j / 199.0);
    // Bands work one after another, so their responses in decibels simply add up.
    double sum = offsetDb;
    for (std::size_t i = 0; i < bands.size(); ++i)
      sum += response.bandResponseDb(i, f);
    points.push_back({f, sum});
  }
  return points;
}

std::size_t enabledBands(const SampleEqualizerSettings& s) {
  return static_cast<std::size_t>(
      std::count_if(s.bands.begin(), s.bands.end(), [](const auto& b) { return b.enabled; }));
}

// Chosen bands come first, none nearly flat, the rest default.
void expectCompacted(const SampleEqualizerSettings& s) {
  // The number of enabled bands doubles as the boundary: a gap would leave a disabled band below n
  // and fail the check. The smallest gain allowed is 100, or 0.1 dB, and shapes 0 to 2 are the
  // bell and the two shelves.
  const std::size_t n = enabledBands(s);
  for (std::size_t i = 0; i < s.bands.size(); ++i) {
    if (i < n) {
      EXPECT_TRUE(s.bands[i].enabled) << i;
      EXPECT_GE(std::abs(s.bands[i].gain), 100) << i;
      EXPECT_LE(s.bands[i].shape, 2) << i;
    } else {
      EXPECT_EQ(s.bands[i], SampleEqualizerBand{}) << i;
    }
  }
  EXPECT_NO_THROW(s.validate());
}

TEST(EqualizerCurveFit, FlatTargetsGiveNoBands) {
  const std::vector<SpectrumPoint> zero = {{100, 0.0}, {1000, 0.0}, {10000, 0.0}};
  EXPECT_EQ(fitEqualizerToCurve(zero, 48000, 12), SampleEqualizerSettings{});
  EXPECT_EQ(fitEqualizerToCurve({}, 48000, 12), SampleEqualizerSettings{});
  // A limit of zero bands gives the default record even when the target has a clear peak.
  EXPECT_EQ(fitEqualizerToCurve(targetOf({band(0, 1000, 6000)}), 48000, 0), SampleEqualizerSettings{});
  // An RMS below 0.1 dB is nothing to fit.
  const std::vector<SpectrumPoint> faint = {{10, 0.09}, {30000, 0.09}};
  EXPECT_EQ(fitEqualizerToCurve(faint, 48000, 12), SampleEqualizerSettings{});

  struct Case {
    double level;
    std::int32_t output;
  };
  // A level that is the same everywhere needs no band and goes wholly into the output gain, so
  // -7.25 dB becomes -7250.
  for (const Case& c : {Case{3.0, 3000}, Case{-7.25, -7250}, Case{24.0, 24000}}) {
    SCOPED_TRACE(c.level);
    const std::vector<SpectrumPoint> flat = {{50, c.level}, {5000, c.level}, {15000, c.level}};
    SampleEqualizerSettings expected;
    expected.outputGain = c.output;
    EXPECT_EQ(fitEqualizerToCurve(flat, 48000, 12), expected);
  }
}

TEST(EqualizerCurveFit, FitsAKnownThreeBandCurveWithinHalfADecibel) {
  // The target is made at 48000 Hz but fitted at three rates, so the bands found must allow for
  // how filter shapes change near the top of each rate's range.
  const auto target = targetOf({band(0, 200, 4000, 1000), band(0, 3000, -3000, 2000), band(2, 8000, 3000, 707)});
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    const SampleEqualizerSettings fitted = fitEqualizerToCurve(target, rate, 12);
    expectCompacted(fitted);
    EXPECT_GE(enabledBands(fitted), 2u);
    EXPECT_LE(enabledBands(fitted), 12u);
    const FitGrid grid = makeFitGrid(target, rate);
    // What remains between target and fit is checked at each grid point, so a narrow miss cannot
    // hide in an average.
    const FitCurve r = fitResidual(fitted, 24, grid);
    for (std::size_t k = 0; k < fitGridSize; ++k)
      EXPECT_LT(std::fabs(r[k]), 0.5) << grid.frequencies[k] << " Hz";
  }
}

TEST(EqualizerCurveFit, KeepsToTheBandLimit) {
  // A ragged curve that would take many bands.
  std::vector<SpectrumPoint> ragged;
  for (int j = 0; j < 300; ++j) {
    const double f = 20.0 * std::pow(1000.0, j / 299.0);
    ragged.push_back({f, 8.0 * std::sin(j * 0.21) + 4.0 * std::cos(j * 0.047)});
  }
  struct Case {
    std::size_t maxBands;
    std::size_t atMost;
  };
  // A request for 30 is held to the 24 bands used elsewhere as the full count.
  for (const Case& c : {Case{1, 1}, Case{3, 3}, Case{30, 24}}) {
    SCOPED_TRACE(c.maxBands);
    const SampleEqualizerSettings fitted = fitEqualizerToCurve(ragged, 48000, c.maxBands);
    EXPECT_GE(enabledBands(fitted), 1u);
    EXPECT_LE(enabledBands(fitted), c.atMost);
    expectCompacted(fitted);
  }
}

TEST(EqualizerCurveFit, CandidatesRunFromLowToHighWithTheWidestBellFirst) {
  // The single point is there just to get a grid; the candidates are checked for their own layout,
  // not for how they match a target.
  const FitGrid grid = makeFitGrid(std::vector<SpectrumPoint>{{1000, 1.0}}, 48000);
  const auto candidates = makeFitCandidates(grid);
  ASSERT_EQ(candidates.size(), 640u);
  const std::uint16_t widths[] = {350, 600, 1000, 1700, 3000, 5500, 10000, 20000};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& b = candidates[i].band;
    // Candidates come in groups of ten for each of 64 frequencies: eight bells from Q 0.35 to 20,
    // then a low shelf and a high shelf. Code that finds a candidate by index depends on this
    // order.
    const std::size_t at = i % 10;
    EXPECT_EQ(b.shape, at < 8 ? 0 : at == 8 ? 1 : 2) << i;
    EXPECT_EQ(b.q, at < 8 ? widths[at] : 707) << i;
    EXPECT_EQ(b.gain, 6000);
    EXPECT_TRUE(b.enabled);
    // Ten entries back is the same shape at the previous frequency, so each step must go up.
    if (i >= 10) {
      EXPECT_GT(b.frequency, candidates[i - 10].band.frequency) << i;
    }
    EXPECT_FALSE(candidates[i].used);
    // The energy is the curve multiplied by itself and summed, stored ahead so the search need not
    // work it out for each comparison.
    EXPECT_NEAR(
        candidates[i].energy,
        std::inner_product(candidates[i].curve.begin(), candidates[i].curve.end(), candidates[i].curve.begin(), 0.0),
        1e-9);
  }
  EXPECT_EQ(candidates.front().band.frequency, 10u);
  EXPECT_EQ(candidates.back().band.frequency, 23520u);
}

// When the target is one candidate's own shape the pursuit takes that
// candidate first.
TEST(EqualizerCurveFit, PicksTheCandidateThatExplainsTheTarget) {
  const FitGrid grid = makeFitGrid(std::vector<SpectrumPoint>{{1000, 1.0}}, 48000);
  const auto candidates = makeFitCandidates(grid);
  // Index 20 * 10 + 1 is the second bell at the 21st frequency.
  const SampleEqualizerBand wide = candidates[20 * 10 + 1].band; // a Bell of Q 0.6
  SampleEqualizerBand exact = wide;
  // Candidates are drawn at 6 dB, so the fit has to find the right shape and also scale its gain
  // by one and a half.
  exact.gain = 9000;
  const SampleEqualizerSettings one = fitEqualizerToCurve(targetOf({exact}), 48000, 1);
  ASSERT_EQ(enabledBands(one), 1u);
  EXPECT_EQ(one.bands[0].shape, 0);
  EXPECT_NEAR(one.bands[0].gain, 9000, 300);
  // The log of the ratio measures the distance in octaves; 0.12 leaves room for the refinement to
  // shift the band slightly.
  EXPECT_NEAR(std::log2(one.bands[0].frequency / static_cast<double>(wide.frequency)), 0.0, 0.12);

  // Entry 8 of a group is the low shelf. The negative gain shows that a candidate drawn as a boost
  // also serves for a cut.
  SampleEqualizerBand low = candidates[20 * 10 + 8].band;
  low.gain = -8000;
  const SampleEqualizerSettings shelf = fitEqualizerToCurve(targetOf({low}), 48000, 1);
  ASSERT_EQ(enabledBands(shelf), 1u);
  EXPECT_EQ(shelf.bands[0].shape, 1);
}

TEST(EqualizerCurveFit, ShapeTrialsStayInsideTheirRanges) {
  // Each target asks for more of a change than the range allows: a wider,
  // narrower, lower or higher band than the limit.
  struct Case {
    const char* name;
    SampleEqualizerBand start;
    std::int32_t targetGain;
    bool holdsQ; // else the frequency
    std::uint32_t held;
  };
  // Each start lies on a limit and its gain differs from the target, so a change of shape past the
  // limit would lower the error. A 6 dB bell facing a 9 dB one, for example, would come closer by
  // being wider than Q 0.1 permits.
  const Case cases[] = {{"Q 0.1", band(0, 1000, 6000, 100), 9000, true, 100},
                        {"Q 30", band(0, 1000, 6000, 30000), 3000, true, 30000},
                        {"10 Hz", band(1, 10, 6000, 707), 3000, false, 10},
                        {"grid top", band(2, 3920, 6000, 707), 3000, false, 3920}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleEqualizerBand wanted = c.start;
    wanted.gain = c.targetGain;
    // At 8000 Hz the grid ends at 0.49 * 8000 = 3920 Hz, which is the held value of the last case.
    const FitGrid grid = makeFitGrid(targetOf({wanted}, 8000), 8000);
    SampleEqualizerSettings s;
    s.bands[0] = c.start;
    refineBandShapes(s, 1, grid);
    EXPECT_EQ(c.holdsQ ? s.bands[0].q : s.bands[0].frequency, c.held);
    EXPECT_NO_THROW(s.validate());
  }
  // Trials never leave 10 Hz .. top, whatever the target asks.
  const auto target = targetOf({band(2, 3900, 12000, 707), band(1, 12, -9000, 707), band(0, 200, 6000, 29000)}, 8000);
  const SampleEqualizerSettings fitted = fitEqualizerToCurve(target, 8000, 24);
  for (const auto& b : fitted.bands) {
    if (!b.enabled)
      continue;
    EXPECT_GE(b.frequency, 10u);
    EXPECT_LE(b.frequency, 3920u);
    EXPECT_GE(b.q, 100);
    EXPECT_LE(b.q, 30000);
  }
  expectCompacted(fitted);
}

TEST(EqualizerCurveFit, NearlyFlatBandsAreDroppedAndTheRestMoveUp) {
  // The fixed seed repeats the same bands on each run with the same standard library. Frequencies
  // span ten octaves from 20 Hz, up to 20480.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> gain(-9.0, 9.0);
  std::uniform_real_distribution<double> octave(0.0, 10.0);
  for (int round = 0; round < 12; ++round) {
    std::vector<SampleEqualizerBand> bands;
    for (int i = 0; i < 4; ++i)
      bands.push_back(band(0, static_cast<std::uint32_t>(20.0 * std::exp2(octave(random))),
                           static_cast<std::int32_t>(gain(random) * 1000.0), 1400));
    expectCompacted(fitEqualizerToCurve(targetOf(bands), 48000, 12));
  }
}

TEST(EqualizerCurveFit, CleansAndResamplesTheTarget) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const std::vector<SpectrumPoint> messy = {{2000, 4.0},   {nan, 3.0},  {500, 50.0}, {1000, inf},
                                            {60000, -2.0}, {2000, 6.0}, {5, 1.0},    {40000, -40.0}};
  // Points with a NaN or infinite value go, and the rest are sorted. Frequencies are held to 10
  // and 23520 Hz and levels to 30 dB either way. Where two points share a frequency the later
  // input wins: 2000 Hz keeps 6, and 60000 and 40000 both land on 23520, where -40 replaces -2 and
  // is held to -30.
  const auto cleaned = cleanFitTarget(messy, 23520);
  const std::vector<std::pair<double, double>> expected = {{10, 1.0}, {500, 30.0}, {2000, 6.0}, {23520, -30.0}};
  EXPECT_EQ(cleaned, expected);

  const FitGrid grid = makeFitGrid(messy, 48000);
  EXPECT_DOUBLE_EQ(grid.frequencies.front(), 10.0);
  EXPECT_NEAR(grid.frequencies.back(), 23520.0, 1e-9);
  EXPECT_DOUBLE_EQ(grid.target.front(), 1.0); // ends held flat
  EXPECT_DOUBLE_EQ(grid.target.back(), -30.0);
  for (std::size_t k = 0; k < fitGridSize; ++k)
    if (grid.frequencies[k] > 500 && grid.frequencies[k] < 2000) {
      // Between points the level is linear in the logarithm of frequency: 1000 Hz lies halfway
      // from 500 to 2000 in octaves, so it gets 18 dB.
      const double expectedValue = 30.0 + std::log(grid.frequencies[k] / 500.0) / std::log(4.0) * (6.0 - 30.0);
      EXPECT_NEAR(grid.target[k], expectedValue, 1e-9);
    }
  // Long inputs are thinned to at most 512 points, from the first.
  std::vector<SpectrumPoint> many;
  for (int i = 0; i < 2000; ++i)
    many.push_back({20.0 + i, static_cast<double>(i % 7)});
  // To fit 2000 points into 512, every fourth one is kept, which leaves 500. The second one kept
  // is therefore 20 + 4 = 24 Hz.
  const auto thinned = cleanFitTarget(many, 23520);
  EXPECT_EQ(thinned.size(), 500u);
  EXPECT_EQ(thinned[1].first, 24.0);
  // An empty target yields a flat zero curve instead of failing.
  EXPECT_TRUE(makeFitGrid({}, 48000).target == FitCurve{});
}

TEST(EqualizerCurveFit, BandResponseMatchesTheEqualizerResponse) {
  // The fit has its own way to get a band's curve, so it must agree with the response the
  // equalizer reports, or bands that fit well here would be wrong in use. The cut, shape 3, is
  // included because it has a response even at zero gain.
  const FitGrid grid = makeFitGrid(std::vector<SpectrumPoint>{{1000, 1.0}}, 44100);
  for (const SampleEqualizerBand& b :
       {band(0, 1234, 5000, 3000), band(1, 80, -6000, 707), band(2, 12000, 4000, 500), band(3, 100, 0, 1000)}) {
    SampleEqualizerSettings s;
    s.bands[0] = b;
    const EqualizerResponse response(s, grid.sampleRate, 0.0, 2);
    const FitCurve curve = bandResponseOnGrid(b, grid);
    for (std::size_t k = 0; k < fitGridSize; ++k)
      EXPECT_DOUBLE_EQ(curve[k], response.bandResponseDb(0, grid.frequencies[k]));
  }
  SampleEqualizerBand off = band(0, 1000, 6000);
  // A disabled band must add nothing, even though it still carries 6 dB of gain.
  off.enabled = false;
  EXPECT_TRUE(bandResponseOnGrid(off, grid) == FitCurve{});
}

TEST(EqualizerCurveFit, SolvesLinearSystemsAndSkipsVanishingPivots) {
  // Each row holds the coefficients with the right-hand side in the column after them, and the
  // solution replaces that column in place.
  FitMatrix m{};
  // 2x + y = 5, x + 3y = 10  ->  x = 1, y = 3
  m[0][0] = 2;
  m[0][1] = 1;
  m[0][2] = 5;
  m[1][0] = 1;
  m[1][1] = 3;
  m[1][2] = 10;
  // The second argument is the number of unknowns, so it also tells which column holds the
  // right-hand side.
  solveLinearSystem(m, 2);
  EXPECT_NEAR(m[0][2], 1.0, 1e-12);
  EXPECT_NEAR(m[1][2], 3.0, 1e-12);

  // A pivot that needs a row swap, and a column of zeros left alone.
  FitMatrix s{};
  s[0][0] = 0;
  s[0][1] = 0;
  s[0][2] = 2;
  s[0][3] = 4;
  s[1][0] = 3;
  s[1][1] = 0;
  s[1][2] = 0;
  s[1][3] = 6;
  s[2][0] = 0;
  s[2][1] = 0;
  s[2][2] = 0;
  s[2][3] = 0;
  solveLinearSystem(s, 3);
  // Swapping rows 0 and 1 brings the 3 up, and 6 / 3 = 2. The row moved down then has zero in
  // column 1, so that step is skipped and its 4 stays undivided.
  EXPECT_NEAR(s[0][3], 2.0, 1e-12);
  EXPECT_EQ(s[1][3], 4.0); // its pivot vanished: left as it was
  EXPECT_EQ(s[2][3], 0.0);
  // Dividing by a vanished pivot would leave infinity or NaN here, and that would spread into the
  // gains.
  for (int row = 0; row < 3; ++row)
    EXPECT_TRUE(std::isfinite(s[row][3]));
}

} // namespace
} // namespace sorvane::engine
