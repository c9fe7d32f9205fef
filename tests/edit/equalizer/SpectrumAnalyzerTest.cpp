/*
 * Feeds sines, noise, constants and silence to the analyzer and compares its display, peaks and
 * levels with values worked out by hand or by a direct transform. A source is set first; then
 * update() without a position adds one window at a time to a stored average until it returns
 * false, while update() with a position and a time shows a live window instead. Changing the view
 * or the range starts the average again. The live display is kept apart from that average, so
 * leaving live mode brings it back unchanged.
 */
#include "edit/equalizer/SpectrumAnalyzer.h"
#include "tests/edit/EqualizerTestBands.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace sorvane::engine {
namespace {

std::shared_ptr<const DecodedAudio> sound(std::uint32_t rate, std::uint16_t channels, std::vector<float> samples) {
  return std::make_shared<const DecodedAudio>(rate, channels, std::move(samples));
}

// Hands over an analyzer with a source but nothing averaged yet. An end of 0 means the end of the
// sound. The view codes used in these tests are 0 for both channels, 1 left, 2 right, 3 mid and 4
// side.
std::unique_ptr<SpectrumAnalyzer> analyzerOf(std::shared_ptr<const DecodedAudio> audio, unsigned view = 0) {
  auto analyzer = std::make_unique<SpectrumAnalyzer>();
  analyzer->setChannelView(view);
  analyzer->setSource(std::move(audio), 0, 0, false);
  return analyzer;
}

// Runs update() until the static windows are used up; true means that another one was added.
void averageAll(SpectrumAnalyzer& analyzer) {
  while (analyzer.update(std::nullopt, 0.0)) {
  }
}

// The display level at the point closest to a frequency.
float levelNear(const SpectrumAnalyzer& analyzer, double frequency) {
  const auto& display = analyzer.display();
  std::size_t best = 0;
  // Distance is measured in log frequency, so 500 and 2000 Hz are equally far from 1000 Hz. On a
  // tie the lower point stays.
  for (std::size_t j = 1; j < display.size(); ++j)
    if (std::fabs(std::log(display[j].frequency / frequency)) <
        std::fabs(std::log(display[best].frequency / frequency)))
      best = j;
  return display[best].level;
}

TEST(SpectrumAnalyzer, StartsEmptyAndDoesNothingWithoutASoundOrRange) {
  auto analyzer = std::make_unique<SpectrumAnalyzer>();
  EXPECT_FALSE(analyzer->update(std::nullopt, 0.0));
  EXPECT_FALSE(analyzer->update(100, 1.0));
  EXPECT_EQ(analyzer->nyquist(), 0.0f);
  EXPECT_EQ(analyzer->peakCount(), 0u);
  EXPECT_FLOAT_EQ(analyzer->display().front().frequency, 20.0f);
  EXPECT_NEAR(analyzer->display().back().frequency, 20000.0f, 0.01f);
  for (const auto& point : analyzer->display())
    EXPECT_EQ(point.level, -120.0f);
  for (const auto& peak : analyzer->peaks()) {
    EXPECT_EQ(peak.frequency, 0.0f);
    EXPECT_EQ(peak.level, -120.0f);
  }
  // An empty range: start at the end.
  analyzer->setSource(sound(48000, 1, test::sine(1000, 48000, 440)), 1000, 0, false);
  EXPECT_FALSE(analyzer->update(std::nullopt, 0.0));
  // The rate is taken from the source even though its range holds no frame to analyze.
  EXPECT_EQ(analyzer->nyquist(), 24000.0f);
}

TEST(SpectrumAnalyzer, ShortSoundsGiveOneZeroPaddedWindowAndTinyOnesKeepTheirMean) {
  struct Case {
    std::size_t frames;
    bool visible; // a constant signal shows only when its mean stays in
  };
  // The mean is removed from 32 frames on. A constant then leaves nothing to show, while at 31
  // frames it is kept and stays visible.
  const Case cases[] = {{20, true}, {31, true}, {32, false}, {5000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    auto analyzer = analyzerOf(sound(48000, 1, std::vector<float>(c.frames, 0.5f)), 1);
    EXPECT_EQ(analyzer->segmentCount(), 1u);
    // The window covers the frames that exist, not the padded length, so the padding does not
    // dilute the levels below.
    EXPECT_EQ(analyzer->windowLength(), c.frames);
    EXPECT_TRUE(analyzer->update(std::nullopt, 0.0));
    EXPECT_FALSE(analyzer->update(std::nullopt, 0.0));
    EXPECT_EQ(analyzer->hasVisibleContent(), c.visible);
    // About -6.02 dB in each case, including those with no visible content: peak and RMS are
    // measured on the samples with their mean still in.
    EXPECT_NEAR(analyzer->peakDb(), 20.0 * std::log10(0.5), 1e-4);
    EXPECT_NEAR(analyzer->rmsDb(), 20.0 * std::log10(0.5), 1e-4);
  }
}

// The transform against a direct sum, for a full window and a short one.
TEST(SpectrumAnalyzer, PowerSpectrumEqualsADirectTransformOfTheWindowedWindow) {
  for (std::size_t frames : {std::size_t{8192}, std::size_t{3000}}) {
    SCOPED_TRACE(frames);
    const std::vector<float> samples = test::noise(frames, 17);
    auto analyzer = analyzerOf(sound(44100, 1, samples), 1);
    ASSERT_TRUE(analyzer->update(std::nullopt, 0.0));
    double mean = 0.0;
    for (float x : samples)
      mean += x;
    mean /= static_cast<double>(frames);
    std::vector<double> windowed(frames);
    double windowSum = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      // A Hann window sampled at half-frame offsets, which makes it symmetric and keeps both end
      // values above zero. It spans the real frames, so 3000 frames get a 3000-frame window before
      // the padding.
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / static_cast<double>(frames));
      windowSum += w;
      windowed[i] = w * (samples[i] - mean);
    }
    // A sine of amplitude 1 on a bin centre has a transform magnitude of half the window sum.
    // Squared and multiplied by 4 / sum² that gives 1, which is 0 dB.
    const double scale = 4.0 / (windowSum * windowSum);
    for (std::size_t k : {std::size_t{1}, std::size_t{17}, std::size_t{1000}, std::size_t{2049}, std::size_t{4096}}) {
      // Bins are spaced by 44100 / 8192 Hz for the short window too, since it is padded to 8192;
      // bin 1000 lies at about 5383 Hz. Bin 4096 is half the rate.
      const double expected = std::norm(test::dft(windowed, k * 44100.0 / 8192.0, 44100.0)) * scale;
      EXPECT_NEAR(analyzer->smoothed()[k], expected, 1e-9 * (1.0 + expected)) << k;
    }
    // Removing the mean before windowing does not make the windowed sum exactly zero, so this
    // holds because bin 0 is cleared on its own.
    EXPECT_EQ(analyzer->smoothed()[0], 0.0);
  }
}

TEST(SpectrumAnalyzer, AFullScaleSineReadsZeroDecibelsWithItsPeakWithinABin) {
  const double binWidth = 48000.0 / 8192.0;
  auto analyzer = analyzerOf(sound(48000, 1, test::sine(48000, 48000, 1000, 1.0f)), 1);
  averageAll(*analyzer);
  EXPECT_NEAR(levelNear(*analyzer, 1000), 0.0, 1.0);
  EXPECT_LT(levelNear(*analyzer, 250), -60.0);
  ASSERT_GE(analyzer->peakCount(), 1u);
  // The tone lies at bin 170.67, and the nearest bin centre is 1001.95 Hz. That is further off
  // than the 1.46 Hz allowed here, so the peak frequency has to be interpolated between bins.
  EXPECT_NEAR(analyzer->peaks()[0].frequency, 1000.0, 0.25 * binWidth);
  EXPECT_NEAR(analyzer->peaks()[0].level, 0.0, 1.5); // the bin's level, 0.3 bin off the tone
  EXPECT_GT(analyzer->peaks()[0].prominence, 20.0f);
  // Peaks are ordered from loudest to quietest, which is why the tone can be looked up at index 0.
  for (std::size_t k = 1; k < analyzer->peakCount(); ++k)
    EXPECT_LE(analyzer->peaks()[k].level, analyzer->peaks()[k - 1].level);
  EXPECT_NEAR(analyzer->peakDb(), 0.0, 1e-3);
  // A full-scale sine has half the power of a full-scale constant, and 10 * log10(0.5) is -3.0103
  // dB.
  EXPECT_NEAR(analyzer->rmsDb(), -3.0103, 0.01);
  EXPECT_TRUE(analyzer->hasVisibleContent());
}

TEST(SpectrumAnalyzer, ChannelViewsOfStereoAndMonoSounds) {
  // Left carries the sine, right is silent.
  std::vector<float> stereo(2 * 48000, 0.0f);
  const auto left = test::sine(48000, 48000, 1000, 1.0f);
  for (std::size_t i = 0; i < left.size(); ++i)
    stereo[2 * i] = left[i];
  const auto stereoSound = sound(48000, 2, stereo);
  auto both = analyzerOf(stereoSound, 0);
  auto leftOnly = analyzerOf(stereoSound, 1);
  auto rightOnly = analyzerOf(stereoSound, 2);
  averageAll(*both);
  averageAll(*leftOnly);
  averageAll(*rightOnly);
  // The both-channels view averages power: (1 + 0) / 2 is 3.01 dB down. Averaging the samples
  // first would halve the amplitude and read 6.02 dB down.
  EXPECT_NEAR(levelNear(*both, 1000), levelNear(*leftOnly, 1000) - 3.0103, 0.05);
  EXPECT_FALSE(rightOnly->hasVisibleContent());

  // Mid and side of mono: the mid is the sound, the side is nothing.
  const auto mono = sound(48000, 1, test::sine(48000, 48000, 1000, 1.0f));
  auto mid = analyzerOf(mono, 3);
  auto side = analyzerOf(mono, 4);
  averageAll(*mid);
  averageAll(*side);
  EXPECT_NEAR(levelNear(*mid, 1000), levelNear(*leftOnly, 1000), 1e-3);
  for (const auto& point : side->display())
    EXPECT_EQ(point.level, -120.0f);
  EXPECT_FALSE(side->hasVisibleContent());
  EXPECT_EQ(side->peakCount(), 0u);

  // Unknown codes mean Stereo; changing the view starts the average again.
  mid->setChannelView(9);
  // The view was 3 before, so falling back to 0 is a real change and discards the finished
  // average. An unknown speed falls back to 1 instead.
  EXPECT_EQ(mid->channelView(), 0);
  EXPECT_EQ(mid->averagedSegments(), 0u);
  mid->setSpeed(7);
  EXPECT_EQ(mid->speed(), 1);
}

TEST(SpectrumAnalyzer, StaticWindowsGoFromTheEndsInwardsAndStopAfterEight) {
  const std::uint64_t frames = 480000; // 10 s at 48 kHz
  const auto audio = sound(48000, 1, test::noise(frames, 7));
  // Eight starts spread evenly over the sound. Multiplying before dividing makes index 7 land
  // exactly on 471808, the last possible start; dividing first would give 67401 * 7 = 471807.
  const auto startOf = [&](std::uint64_t index) { return (frames - 8192) * index / 7; };
  struct Case {
    bool reversed;
    std::vector<std::uint64_t> order;
  };
  // The order alternates between the ends so that even a few windows cover the whole range.
  // Reversed playback begins with the last window, and each pair is swapped.
  const Case cases[] = {{false, {0, 7, 1, 6, 2, 5, 3, 4}}, {true, {7, 0, 6, 1, 5, 2, 4, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reversed);
    auto analyzer = std::make_unique<SpectrumAnalyzer>();
    analyzer->setSource(audio, 0, 0, c.reversed);
    EXPECT_EQ(analyzer->segmentCount(), 8u);
    for (std::uint64_t index : c.order) {
      EXPECT_TRUE(analyzer->update(std::nullopt, 0.0));
      EXPECT_EQ(analyzer->lastWindowStart(), startOf(index));
    }
    EXPECT_FALSE(analyzer->update(std::nullopt, 0.0));
    // The same source again keeps the average; another range restarts it.
    analyzer->setSource(audio, 0, frames, c.reversed);
    EXPECT_EQ(analyzer->averagedSegments(), 8u);
    analyzer->setSource(audio, 1000, 20000, c.reversed);
    // The range of 19000 frames is covered by three windows, and both the first and the last have
    // to stay inside it: forward starts at 1000, reversed at 11808.
    EXPECT_EQ(analyzer->segmentCount(), 3u);
    EXPECT_TRUE(analyzer->update(std::nullopt, 0.0));
    EXPECT_EQ(analyzer->lastWindowStart(), c.reversed ? 20000u - 8192u : 1000u);
  }
}

TEST(SpectrumAnalyzer, LiveUpdatesAreRateLimitedAndNeedMovement) {
  const auto audio = sound(48000, 1, test::noise(480000, 3));
  auto analyzer = analyzerOf(audio, 1);
  averageAll(*analyzer);
  // A copy, taken before live windows replace what smoothed() returns.
  const auto average = analyzer->smoothed();

  // Times are in seconds. A refused update leaves the reference time and place alone, so the one
  // at 1.030 is measured from 1.000 and not from the attempts between.
  EXPECT_TRUE(analyzer->update(100000, 1.000));
  EXPECT_TRUE(analyzer->live());
  EXPECT_FALSE(analyzer->update(101000, 1.005)); // 5 ms later
  EXPECT_FALSE(analyzer->update(100000, 1.020)); // 20 ms later, same place
  EXPECT_TRUE(analyzer->update(102000, 1.030));
  // A position past the end is held at the last frame.
  EXPECT_TRUE(analyzer->update(10'000'000, 1.060));
  // The window is pushed back until it ends with the sound, starting at 471808.
  EXPECT_EQ(analyzer->lastWindowStart(), 480000u - 8192u);
  // Frame 479999 is where the previous position was held, so nothing has moved although 30 ms have
  // passed.
  EXPECT_FALSE(analyzer->update(480000 - 1, 1.090));
  // A time that is not a time means now.
  EXPECT_TRUE(analyzer->update(200000, std::nan("")));

  // Back to the stored average, once.
  EXPECT_TRUE(analyzer->update(std::nullopt, 0.0));
  EXPECT_FALSE(analyzer->live());
  EXPECT_EQ(analyzer->smoothed(), average);
  EXPECT_FALSE(analyzer->update(std::nullopt, 0.0));
}

TEST(SpectrumAnalyzer, LiveBallisticsJumpFirstThenRiseFasterThanTheyFall) {
  // Loud first half, silent second half.
  std::vector<float> samples = test::sine(96000, 48000, 1000, 1.0f);
  // Silence begins at frame 48000. A window of 8192 frames at position 80000 lies wholly inside
  // it, and one at 20000 wholly inside the tone.
  std::fill(samples.begin() + 48000, samples.end(), 0.0f);
  for (unsigned speed : {0u, 1u, 2u}) {
    SCOPED_TRACE(speed);
    auto analyzer = analyzerOf(sound(48000, 1, samples), 1);
    analyzer->setSpeed(speed);
    EXPECT_TRUE(analyzer->update(20000, 1.0));
    EXPECT_NEAR(levelNear(*analyzer, 1000), 0.0, 1.0); // the first live window jumps
    EXPECT_TRUE(analyzer->update(80000, 1.1));         // into the silence
    const float fallen = levelNear(*analyzer, 1000);
    EXPECT_LT(fallen, 0.0f);
    // After 0.1 s the level has started to fall but is still far from the -120 dB floor, so the
    // drop is smoothed at each speed rather than taken at once.
    EXPECT_GT(fallen, -30.0f);
  }
}

TEST(SpectrumAnalyzer, PointsAboveHalfTheRateReadSilence) {
  auto analyzer = analyzerOf(sound(8000, 1, test::noise(16000, 5)), 1);
  averageAll(*analyzer);
  EXPECT_EQ(analyzer->nyquist(), 4000.0f);
  // The display grid runs to 20 kHz whatever the rate, so at 8 kHz its upper points have no bins
  // behind them and hold the floor level.
  for (const auto& point : analyzer->display()) {
    if (point.frequency >= 4000.0f)
      EXPECT_EQ(point.level, -120.0f) << point.frequency;
    else
      EXPECT_GT(point.level, -100.0f) << point.frequency;
  }
  for (std::size_t k = 0; k < analyzer->peakCount(); ++k)
    EXPECT_LT(analyzer->peaks()[k].frequency, 4000.0f);
}

TEST(SpectrumAnalyzer, NearestPeakFindsTheClosestWithinReach) {
  auto empty = std::make_unique<SpectrumAnalyzer>();
  EXPECT_FALSE(empty->nearestPeak(1000, 1.0));

  // Two tones an octave and a half apart.
  auto low = test::sine(48000, 48000, 500, 0.5f);
  const auto high = test::sine(48000, 48000, 1414, 0.5f);
  for (std::size_t i = 0; i < low.size(); ++i)
    low[i] += high[i];
  auto analyzer = analyzerOf(sound(48000, 1, low), 1);
  averageAll(*analyzer);
  ASSERT_GE(analyzer->peakCount(), 2u);
  struct Case {
    double frequency;
    double reach;
    std::optional<double> expected;
  };
  // Reach is in octaves: 560 Hz is 0.16 octave from 500 and is found within 0.35, while 2600 Hz is
  // 0.88 octave from 1414 and is not. From 900 Hz the tone at 1414 wins at 0.65 octave against
  // 0.85, although 500 is closer in hertz.
  const Case cases[] = {
      {0.0, 1.0, std::nullopt},     {-5.0, 1.0, std::nullopt}, {std::nan(""), 1.0, std::nullopt},
      {1000.0, -0.1, std::nullopt}, {560.0, 0.35, 500.0},      {1300.0, 0.35, 1414.0},
      {2600.0, 0.35, std::nullopt}, {900.0, 2.0, 1414.0},      {500.0, 0.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frequency << " reach " << c.reach);
    const auto peak = analyzer->nearestPeak(c.frequency, c.reach);
    ASSERT_EQ(peak.has_value(), c.expected.has_value());
    if (peak) {
      // About half a bin, since a bin is 5.86 Hz wide at this rate and transform length.
      EXPECT_NEAR(peak->frequency, *c.expected, 3.0);
    }
  }
}

} // namespace
} // namespace sorvane::engine
