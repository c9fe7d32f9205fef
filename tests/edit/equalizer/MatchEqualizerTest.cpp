/*
 * Builds synthetic spectra whose difference is known in advance and checks the equalizer settings
 * derived from it, then repeats the check on filtered noise. A pair of spectra goes through
 * cleaning, interpolation on a log-frequency grid and the shared-content check to a target curve,
 * which is fitted with bands and limited to 12 dB. matchTargetCurve exposes the curve before the
 * fit and computeMatchEqualizer gives the finished settings, so a test can tell an error in the
 * curve from one in the fit. Both return an empty optional for input that cannot be matched, which
 * is why the tests assert the result before reading it.
 */
#include "edit/equalizer/MatchEqualizer.h"
#include "edit/EqualizerResponse.h"
#include "edit/LiveEqualizer.h"
#include "edit/equalizer/EqualizerCurveFit.h"
#include "edit/equalizer/SpectrumAnalyzer.h"
#include "tests/edit/EqualizerTestBands.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace sorvane::engine {
namespace {

using domain::SampleEqualizerSettings;
using test::band;

// A spectrum of 384 points from 20 Hz to 20 kHz with the given level curve.
std::vector<SpectrumPoint> spectrum(const std::function<double(double)>& level, double top = 20000.0) {
  std::vector<SpectrumPoint> points;
  for (int j = 0; j < 384; ++j) {
    // Dividing by 383 rather than 384 puts the last point exactly on top. With the default top the
    // points lie about 0.026 octave apart, far below the half octave at which interpolation gives
    // up.
    const double f = 20.0 * std::pow(top / 20.0, j / 383.0);
    points.push_back({f, level(f)});
  }
  return points;
}

// Falls 3 dB per octave through -20 dB at 1 kHz: -17 dB at 500 Hz, -23 dB at 2 kHz.
double pinkish(double f) {
  return -20.0 - 3.0 * std::log2(f / 1000.0);
}

SampleEqualizerSettings defaultsWithAutoGain() {
  SampleEqualizerSettings s;
  s.autoGain = true;
  return s;
}

TEST(MatchEqualizer, EqualBalanceGivesTheDefaultsWithAutoGainWhateverTheLoudness) {
  const auto sound = spectrum(pinkish);
  EXPECT_EQ(computeMatchEqualizer(sound, sound, 48000, 1.0, 12), defaultsWithAutoGain());
  // A uniform 20 dB offset is a matter of loudness, not balance, so it must leave no trace in the
  // bands or in the target curve below.
  const auto quieter = spectrum([](double f) { return pinkish(f) - 20.0; });
  EXPECT_EQ(computeMatchEqualizer(quieter, sound, 48000, 1.0, 12), defaultsWithAutoGain());
  const auto target = matchTargetCurve(quieter, sound, 48000, 1.0);
  ASSERT_TRUE(target);
  for (const auto& point : *target)
    EXPECT_NEAR(point.level, 0.0, 1e-9);
}

TEST(MatchEqualizer, RefusesWhatCannotBeMatched) {
  const auto sound = spectrum(pinkish);
  const auto silence = spectrum([](double) { return -120.0; });
  // The -160 dB side lies under the -105 dB floor and so counts as absent. Together with above2k
  // this leaves no frequency where both sounds have content.
  const auto below1k = spectrum([](double f) { return f < 1000.0 ? -20.0 : -160.0; });
  const auto above2k = spectrum([](double f) { return f > 2000.0 ? -20.0 : -160.0; });
  // 1000 to 3500 Hz is log2(3.5), about 1.81 octaves, just short of the two that are required.
  const auto narrow = spectrum([](double f) { return f > 1000.0 && f < 3500.0 ? -20.0 : -160.0; });
  // Points 0.6 octave apart: every bin between them falls in a gap.
  std::vector<SpectrumPoint> sparse;
  // The factor is about 1.52, giving 20, 30.3, 46 Hz and so on. The sparse points cover the full
  // range, so it is their spacing and not their extent that gets them refused.
  for (double f = 20.0; f < 20000.0; f *= std::exp2(0.6))
    sparse.push_back({f, -20.0});
  const std::vector<SpectrumPoint> seven(sound.begin(), sound.begin() + 7);
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<SpectrumPoint> sound;
    std::vector<SpectrumPoint> reference;
    double rate;
    double amount;
    std::size_t maxBands;
  };
  // Most rows spoil a single argument and keep the others usable, so a refusal can be traced to
  // its cause. HUGE_VAL is infinity, so the amount row covers a non-finite value other than the
  // NaN used for the rate.
  const Case cases[] = {
      {"an empty sound", {}, sound, 48000, 1.0, 12},
      {"an empty reference", sound, {}, 48000, 1.0, 12},
      {"no band allowed", sound, sound, 48000, 1.0, 0},
      {"a rate that is not a number", sound, sound, nan, 1.0, 12},
      {"an amount that is not a number", sound, sound, 48000, HUGE_VAL, 12},
      {"seven points", seven, sound, 48000, 1.0, 12},
      {"nothing above -105 dB", silence, sound, 48000, 1.0, 12},
      {"disjoint content", below1k, above2k, 48000, 1.0, 12},
      {"less than two octaves shared", narrow, narrow, 48000, 1.0, 12},
      {"gaps wider than half an octave", sparse, sparse, 48000, 1.0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(computeMatchEqualizer(c.sound, c.reference, c.rate, c.amount, c.maxBands));
  }
  // Shared content over more than two octaves is enough.
  const auto wide = spectrum([](double f) { return f > 500.0 && f < 4000.0 ? -20.0 : -160.0; });
  // 500 to 4000 Hz is three octaves. This counterpart to the narrow case shows that the -160 dB
  // surroundings alone are no ground for refusal.
  EXPECT_TRUE(computeMatchEqualizer(wide, wide, 48000, 1.0, 12));
}

TEST(MatchEqualizer, TheAmountScalesAClampedCorrection) {
  // The reference is brighter by up to 30 dB: more than the 12 dB hold.
  const auto sound = spectrum(pinkish);
  // The added tilt is 10 dB per octave around 1 kHz, for example +10 dB at 2 kHz, and levels off
  // at +30 dB from 8 kHz up and -30 dB from 125 Hz down.
  const auto reference = spectrum([](double f) {
    const double octaves = std::log2(f / 1000.0);
    return pinkish(f) + std::clamp(10.0 * octaves, -30.0, 30.0);
  });
  const auto full = matchTargetCurve(sound, reference, 48000, 1.0);
  ASSERT_TRUE(full);
  // The starting values lie outside the -12 to 12 dB range, so the first point replaces both.
  double highest = -100.0;
  double lowest = 100.0;
  for (const auto& point : *full) {
    highest = std::max(highest, point.level);
    lowest = std::min(lowest, point.level);
  }
  EXPECT_NEAR(highest, 12.0, 1e-9);
  EXPECT_NEAR(lowest, -12.0, 1e-9);

  struct Case {
    double amount;
    double share;
  };
  // Amounts outside 0 to 1 are pulled to the nearer end, so 1.7 acts as 1.0 and -0.5 as 0.0.
  // Scaling follows the 12 dB clamp: at 0.25 the curve peaks at 3 dB, whereas scaling first would
  // let a 30 dB difference through as 7.5 dB.
  for (const Case& c :
       {Case{0.0, 0.0}, Case{0.25, 0.25}, Case{0.6, 0.6}, Case{1.0, 1.0}, Case{1.7, 1.0}, Case{-0.5, 0.0}}) {
    SCOPED_TRACE(c.amount);
    const auto scaled = matchTargetCurve(sound, reference, 48000, c.amount);
    ASSERT_TRUE(scaled);
    for (std::size_t i = 0; i < scaled->size(); ++i) {
      EXPECT_DOUBLE_EQ((*scaled)[i].frequency, (*full)[i].frequency);
      EXPECT_NEAR((*scaled)[i].level, c.share * (*full)[i].level, 1e-9);
    }
  }
  // An amount of zero is a valid request for no correction. It yields the default settings, not
  // the empty optional that stands for a refusal.
  EXPECT_EQ(computeMatchEqualizer(sound, reference, 48000, 0.0, 12), defaultsWithAutoGain());
  const auto quarter = computeMatchEqualizer(sound, reference, 48000, 0.25, 12);
  ASSERT_TRUE(quarter);
  EXPECT_TRUE(quarter->autoGain);
  EXPECT_GE(std::count_if(quarter->bands.begin(), quarter->bands.end(), [](const auto& b) { return b.enabled; }), 1);
  EXPECT_EQ(computeMatchEqualizer(sound, reference, 48000, 1.7, 12),
            computeMatchEqualizer(sound, reference, 48000, 1.0, 12));
}

TEST(MatchEqualizer, TheGridEndsAtTheRatesTopFrequency) {
  const auto sound = spectrum(pinkish);
  // The 4 dB step makes the target differ from zero inside the grid. With equal spectra the zero
  // levels expected at both ends would hold even without a taper.
  const auto reference = spectrum([](double f) { return pinkish(f) + (f > 1000.0 ? 4.0 : 0.0); });
  struct Case {
    double rate;
    double top;
  };
  // The tops follow 0.49 times the rate, capped at 20 kHz: 40000 gives 19600, while 40817 gives
  // 20000.33 and is cut to 20000. Rates under 8000 count as 8000, so 4000 also ends at 3920.
  for (const Case& c : {Case{8000, 3920}, Case{4000, 3920}, Case{40000, 19600}, Case{40817, 20000}, Case{48000, 20000},
                        Case{192000, 20000}, Case{384000, 20000}}) {
    SCOPED_TRACE(c.rate);
    const auto target = matchTargetCurve(sound, reference, c.rate, 1.0);
    ASSERT_TRUE(target);
    // The bin count stays the same at any of these rates; a lower top packs the bins closer
    // together. Asserting it here also keeps front() and back() valid.
    ASSERT_EQ(target->size(), matchBinCount);
    EXPECT_NEAR(target->front().frequency, 20.0, 1e-9);
    EXPECT_NEAR(target->back().frequency, c.top, 1e-6);
    // Bins just inside the ends lie in the taper: the ends themselves hold nothing.
    EXPECT_EQ(target->front().level, 0.0);
    EXPECT_EQ(target->back().level, 0.0);
  }
}

TEST(MatchEqualizer, CleansItsInputSpectra) {
  const double nan = std::nan("");
  // The points at 5 Hz and 30 kHz lie outside the range, and the NaN frequency and infinite level
  // are unusable, so these four drop out. The -200 dB level is raised to -180, and of the two
  // points at 1000 Hz the later one, -12 dB, stays.
  const std::vector<SpectrumPoint> points = {{1000, -10.0}, {5, -3.0},   {nan, 0.0},    {500, HUGE_VAL},
                                             {30000, -1.0}, {250, -200}, {1000, -12.0}, {2000, -100.0}};
  const MatchSpectrum cleaned = makeMatchSpectrum(points, 20000);
  const std::vector<std::pair<double, double>> expected = {
      {std::log2(250.0), -180.0}, {std::log2(1000.0), -12.0}, {std::log2(2000.0), -100.0}};
  EXPECT_EQ(cleaned.points, expected);
  // The dropped points were louder, at -3 and -1 dB, so the peak has to be taken after filtering.
  EXPECT_EQ(cleaned.peakDb, -12.0);
  // The peak never reads below -105 dB, even when the loudest point is at -150.
  EXPECT_EQ(makeMatchSpectrum(std::vector<SpectrumPoint>{{100, -150.0}}, 20000).peakDb, -105.0);

  // More than 1024 points are thinned evenly, the last one kept.
  std::vector<SpectrumPoint> many;
  for (int i = 0; i < 3000; ++i)
    many.push_back({20.0 + i, -static_cast<double>(i % 5)});
  const MatchSpectrum thinned = makeMatchSpectrum(many, 20000);
  // The 3000 frequencies are distinct, so the reduction comes from thinning and not from merging
  // duplicates.
  EXPECT_EQ(thinned.points.size(), 1024u);
  EXPECT_DOUBLE_EQ(thinned.points.back().first, std::log2(20.0 + 2999));

  // Linear in log frequency between neighbours at most half an octave apart.
  MatchSpectrum s;
  // The first pair is exactly half an octave apart and the second a full octave, so the limit
  // itself is still bridged and the wider gap is not.
  s.points = {{10.0, -10.0}, {10.5, -20.0}, {11.5, -30.0}};
  struct Case {
    double key;
    std::optional<double> level;
  };
  // Halfway between the first two points the level is -15 dB. Key 11.0 falls in the wide gap and
  // reads nothing, yet the points bordering it still return their own levels. Keys outside the
  // first and last point are not extrapolated.
  for (const Case& c : {Case{9.99, std::nullopt}, Case{10.0, -10.0}, Case{10.25, -15.0}, Case{10.5, -20.0},
                        Case{11.0, std::nullopt}, Case{11.5, -30.0}, Case{11.51, std::nullopt}}) {
    SCOPED_TRACE(c.key);
    const auto level = interpolateMatchSpectrum(s, c.key);
    ASSERT_EQ(level.has_value(), c.level.has_value());
    if (level) {
      EXPECT_NEAR(*level, *c.level, 1e-12);
    }
  }
  EXPECT_FALSE(interpolateMatchSpectrum(MatchSpectrum{}, 10.0));
}

TEST(MatchEqualizer, SharedContentMustSpanTwoOctaves) {
  // The width of one bin in octaves, about 0.052: 192 bins have 191 steps between them over the 20
  // Hz to 20 kHz range.
  const double w = std::log2(20000.0 / 20.0) / 191.0;
  // Sets count flags from first on, step bins apart. The last index, first + (count - 1) * step,
  // must stay inside the array; the largest used here is 56.
  const auto flags = [](std::size_t first, std::size_t count, std::size_t step = 1) {
    MatchBinFlags f{};
    for (std::size_t i = 0; i < count; ++i)
      f[first + i * step] = true;
    return f;
  };
  EXPECT_FALSE(hasEnoughSharedBins(MatchBinFlags{}, w));
  EXPECT_FALSE(hasEnoughSharedBins(flags(10, 23, 2), w)); // 23 bins over 2.3 octaves
  // Two conditions are separated here. With a step of 2, 23 bins already span more than two
  // octaves but are too few, and 24 suffice. Below, 38 adjacent bins are numerous enough but too
  // narrow, while 40 span 39 steps, about 2.04 octaves.
  EXPECT_TRUE(hasEnoughSharedBins(flags(10, 24, 2), w));
  EXPECT_FALSE(hasEnoughSharedBins(flags(10, 38), w)); // 37 bins wide: 1.93 octaves
  EXPECT_TRUE(hasEnoughSharedBins(flags(10, 40), w));
}

TEST(MatchEqualizer, PeakResponseCountsOutputAutoGainAndNarrowBands) {
  SampleEqualizerSettings s;
  EXPECT_EQ(peakResponseDb(s, 48000), 0.0);
  s.outputGain = -4000;
  // Gains are in thousandths of a decibel, and the peak is a magnitude: a cut of 4 dB counts as 4,
  // not as -4.
  EXPECT_NEAR(peakResponseDb(s, 48000), 4.0, 1e-9);
  s.outputGain = 0;
  s.bands[0] = band(0, 1234, 9000, 30000); // too narrow for the sweep alone
  EXPECT_NEAR(peakResponseDb(s, 48000), 9.0, 0.01);
  s.bands[0].bypass = true;
  EXPECT_NEAR(peakResponseDb(s, 48000), 0.0, 1e-9);
}

// Bright against dark by 15 dB each way: the fitted curve and its auto gain
// reach beyond 12 dB, and the limit brings them back.
TEST(MatchEqualizer, TheFittedResponseIsLimitedTo12Decibels) {
  const auto sound = spectrum(pinkish);
  const auto reference = spectrum([](double f) { return pinkish(f) + (f < 300.0 ? -15.0 : f > 3000.0 ? 15.0 : 0.0); });
  const auto target = matchTargetCurve(sound, reference, 48000, 1.0);
  ASSERT_TRUE(target);
  // Repeats the steps before the limit, which are the fit, the auto gain and the clamp of each
  // band to 12000, to have something to compare the limited result with.
  SampleEqualizerSettings unlimited = fitEqualizerToCurve(*target, 48000, 12);
  unlimited.autoGain = true;
  for (auto& b : unlimited.bands)
    b.gain = std::clamp(b.gain, -12000, 12000);
  const double before = peakResponseDb(unlimited, 48000);
  // Without an excess here the limiter would have nothing to do and the checks below would prove
  // nothing.
  ASSERT_GT(before, 12.0);

  const auto limited = computeMatchEqualizer(sound, reference, 48000, 1.0, 12);
  ASSERT_TRUE(limited);
  EXPECT_LE(peakResponseDb(*limited, 48000), 12.0);
  // The lower bound catches a limiter that overshoots and takes away far more of the correction
  // than it must.
  EXPECT_GT(peakResponseDb(*limited, 48000), 9.0);
  for (std::size_t i = 0; i < limited->bands.size(); ++i) {
    // The limit may shrink a band's gain but not move its frequency. A gain that was not zero must
    // not become zero either, so no band drops out of the curve.
    EXPECT_LE(std::abs(limited->bands[i].gain), std::abs(unlimited.bands[i].gain));
    EXPECT_EQ(limited->bands[i].frequency, unlimited.bands[i].frequency);
    EXPECT_EQ(limited->bands[i].gain == 0, unlimited.bands[i].gain == 0);
  }
}

// Pink noise from white noise (a sum of first-order sections).
std::vector<float> pinkNoise(std::size_t frames, std::uint64_t seed) {
  const std::vector<float> white = test::noise(frames, seed, 1.0f);
  std::vector<float> pink(frames);
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double w = white[i];
    // Each section keeps a running state that starts at zero. The slowest, with factor 0.99886,
    // settles over roughly 900 samples, which is little against the eight seconds used below.
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520;
    b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.0168980;
    pink[i] = static_cast<float>((b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.05);
    // Set after the output is formed, so that b6 contributes the white sample of the previous
    // frame. Moving it up would remove that one-sample delay and change the colour of the noise.
    b6 = w * 0.115926;
  }
  return pink;
}

std::vector<SpectrumPoint> staticSpectrum(const std::vector<float>& samples, std::uint32_t rate) {
  auto analyzer = std::make_unique<SpectrumAnalyzer>();
  analyzer->setSource(std::make_shared<const DecodedAudio>(rate, 1, samples), 0, 0, false);
  // Each call adds one window to the static average, and false means there is none left, so the
  // loop body stays empty.
  while (analyzer->update(std::nullopt, 0.0)) {
  }
  std::vector<SpectrumPoint> points;
  for (const auto& point : analyzer->display())
    points.push_back({point.frequency, point.level});
  return points;
}

TEST(MatchEqualizer, MatchesAnEqualizedSoundBackToItsOriginal) {
  const std::uint32_t rate = 48000;
  const std::vector<float> original = pinkNoise(8 * rate, 2026);
  SampleEqualizerSettings colouring;
  colouring.bands[0] = band(0, 300, 5000, 1000);
  colouring.bands[1] = band(0, 2500, -4000, 1400);
  colouring.bands[2] = band(2, 7000, 3000, 707);
  // The equalizer works in place, so it gets a copy and the original stays available as the
  // reference.
  std::vector<float> coloured = original;
  applySampleEqualizer(coloured.data(), coloured.size(), 1, rate, colouring, nullptr);

  // The sounds have the same length and rate, so their windows fall on the same frames and the
  // random shape of the noise largely cancels when the spectra are compared.
  const auto reference = staticSpectrum(original, rate);
  const auto match = computeMatchEqualizer(staticSpectrum(coloured, rate), reference, rate, 1.0, 12);
  ASSERT_TRUE(match);
  EXPECT_TRUE(match->autoGain);
  std::vector<float> matched = coloured;
  applySampleEqualizer(matched.data(), matched.size(), 1, rate, *match, nullptr);
  const auto result = staticSpectrum(matched, rate);

  std::vector<double> differences;
  std::vector<double> frequencies;
  // Comparing by index works because the display frequencies are the same for each of these
  // spectra. The outer ranges are left out of the judgement.
  for (std::size_t j = 0; j < result.size(); ++j)
    if (result[j].frequency >= 100.0 && result[j].frequency <= 10000.0) {
      differences.push_back(result[j].level - reference[j].level);
      frequencies.push_back(result[j].frequency);
    }
  std::vector<double> sorted = differences;
  std::sort(sorted.begin(), sorted.end());
  // The median is the overall level shift, which auto gain may introduce and which is no error in
  // balance. The two indices meet for an odd count, 2 and 2 of five, and take the middle pair for
  // an even one, 1 and 2 of four.
  const double median = (sorted[(sorted.size() - 1) / 2] + sorted[sorted.size() / 2]) / 2.0;
  double worst = 0.0;
  for (std::size_t j = 0; j < differences.size(); ++j) {
    EXPECT_LT(std::fabs(differences[j] - median), 1.5) << frequencies[j] << " Hz";
    worst = std::max(worst, std::fabs(differences[j] - median));
  }
  // Before matching, the colouring is plainly there.
  const auto before = staticSpectrum(coloured, rate);
  double colouredWorst = 0.0;
  for (std::size_t j = 0; j < before.size(); ++j)
    if (before[j].frequency >= 100.0 && before[j].frequency <= 10000.0)
      colouredWorst = std::max(colouredWorst, std::fabs(before[j].level - reference[j].level));
  // Makes sure there was something to correct; otherwise a match that did nothing could pass the
  // 1.5 dB test above.
  EXPECT_GT(colouredWorst, 4.0);
  RecordProperty("worst_matched_difference_db", std::to_string(worst));
}

} // namespace
} // namespace sorvane::engine
