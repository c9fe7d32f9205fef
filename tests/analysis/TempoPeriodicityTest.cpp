// Onset peaks, smoothing, octave distance, periodicity and the tempo choice.
#include "analysis/tempo/Periodicity.h"
#include "analysis/tempo/PeriodicityTempo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace sorvane::engine::tempo_detail {
namespace {

// Spikes every `period` frames with a short decay, `frames` long.
std::vector<double> spikeTrain(std::size_t frames, double period, double offset = 5.0) {
  std::vector<double> v(frames, 0.0);
  for (double p = offset; p < static_cast<double>(frames); p += period) {
    const auto i = static_cast<std::size_t>(std::round(p));
    for (std::size_t k = 0; k < 4 && i + k < frames; ++k)
      v[i + k] += 1.0 / static_cast<double>(1 + 2 * k);
  }
  return v;
}

TEST(TempoPeriodicity, OctaveDistanceForgivesOctavesButNotOtherRatios) {
  struct Case {
    double a, b, expected;
  };
  for (const Case& c : {Case{130, 120, 0.0833}, Case{62, 120, 0.0333}, Case{240, 120, 0.0}, Case{60, 120, 0.0},
                        Case{90, 120, 0.25}, Case{160, 100, 0.2}}) {
    SCOPED_TRACE(c.a);
    EXPECT_NEAR(octaveDistance(c.a, c.b), c.expected, 1e-4);
  }
}

TEST(TempoPeriodicity, TriangularSmoothRenormalisesAtTheEnds) {
  const std::vector<double> x = {6.0, 12.0, 18.0, 0.0, 0.0, 0.0};
  const auto out = triangularSmooth(x, 2);
  ASSERT_EQ(out.size(), x.size());
  EXPECT_DOUBLE_EQ(out[0], (3 * 6.0 + 2 * 12.0 + 1 * 18.0) / 6.0);
  EXPECT_DOUBLE_EQ(out[2], (1 * 6.0 + 2 * 12.0 + 3 * 18.0) / 9.0);
}

TEST(TempoPeriodicity, PickOnsetsHonoursTheGapAndRefinesPositions) {
  // Equal spikes 50 ms apart at 200 frames per second: each accepted peak
  // blocks the next 15 frames, so every second one is kept.
  std::vector<double> x(400, 0.0);
  for (std::size_t i = 10; i < 390; i += 10)
    x[i] = 1.0;
  const auto peaks = pickOnsets(x, 200.0);
  ASSERT_FALSE(peaks.empty());
  EXPECT_EQ(peaks.size(), 19u);
  for (std::size_t k = 1; k < peaks.size(); ++k)
    EXPECT_DOUBLE_EQ(peaks[k].position - peaks[k - 1].position, 20.0);
  // An asymmetric peak moves towards its larger neighbour.
  const std::vector<double> y = {0.0, 0.5, 1.0, 0.9, 0.0, 0.0, 0.0, 0.0};
  const auto refined = pickOnsets(y, 200.0);
  ASSERT_EQ(refined.size(), 1u);
  EXPECT_GT(refined[0].position, 2.0);
  EXPECT_LE(refined[0].position, 2.5);
  EXPECT_EQ(countOnsets(y, 200.0), 1u);
  EXPECT_TRUE(pickOnsets(std::vector<double>(50, 1.0), 200.0).empty());
}

TEST(TempoPeriodicity, GatesGiveTheZeroRecord) {
  EXPECT_TRUE(analysePeriodicity(spikeTrain(110, 20), 200.0, nullptr).empty()); // under 0.6 s
  EXPECT_TRUE(analysePeriodicity(std::vector<double>(2000, 0.5), 200.0, nullptr).empty());
  std::vector<double> three(2000, 0.0);
  three[100] = three[700] = three[1300] = 1.0;
  EXPECT_TRUE(analysePeriodicity(three, 200.0, nullptr).empty());
  // Below about 13.4 values per second the first lags would lie before 0.
  const auto slow = analysePeriodicity(spikeTrain(400, 5, 1), 10.0, nullptr);
  EXPECT_TRUE(slow.empty());
  EXPECT_EQ(slow.minLag, 0u);
  const std::atomic<bool> cancelled{true};
  EXPECT_TRUE(analysePeriodicity(spikeTrain(2000, 100), 200.0, &cancelled).empty());
}

TEST(TempoPeriodicity, RecordSizesFollowTheLagBounds) {
  const auto tenSeconds = analysePeriodicity(spikeTrain(2000, 100), 200.0, nullptr);
  ASSERT_FALSE(tenSeconds.empty());
  EXPECT_EQ(tenSeconds.minLag, 30u);
  EXPECT_EQ(tenSeconds.maxLag, 400u);
  EXPECT_EQ(tenSeconds.autocorrelation.size(), 1502u);
  EXPECT_EQ(tenSeconds.salience.size(), 402u);
  EXPECT_EQ(tenSeconds.frames, 2000u);
  EXPECT_EQ(tenSeconds.onsetCount, 20u);
  for (std::size_t k = 0; k < 14; ++k)
    EXPECT_EQ(tenSeconds.autocorrelation[k], 0.0);

  const auto twoSeconds = analysePeriodicity(spikeTrain(400, 50), 200.0, nullptr);
  ASSERT_FALSE(twoSeconds.empty());
  EXPECT_EQ(twoSeconds.maxLag, 133u);
  EXPECT_EQ(twoSeconds.autocorrelation.size(), 335u);
  EXPECT_EQ(twoSeconds.salience.size(), 135u);
  // The autocorrelation of a spike train peaks at its period.
  EXPECT_GT(tenSeconds.autocorrelation[100], 0.8);
  EXPECT_LT(tenSeconds.autocorrelation[50], 0.1);
}

TEST(TempoPeriodicity, PicksTheTrainTempoAndHonoursAReference) {
  // 100 frames at 200 per second is 120 BPM.
  const auto p = analysePeriodicity(spikeTrain(2400, 100), 200.0, nullptr);
  const auto t = pickPeriodicityTempo(p, 0.0, 0.14);
  EXPECT_NEAR(t.bpm, 120.0, 0.5);
  EXPECT_TRUE(t.steady);
  EXPECT_GT(t.strength, 0.8);
  // A reference an octave away still finds it.
  EXPECT_NEAR(octaveDistance(pickPeriodicityTempo(p, 60.0, 0.14).bpm, 60.0), 0.0, 0.01);
  EXPECT_FALSE(pickPeriodicityTempo(Periodicity{}, 0.0, 0.14).hasTempo());
}

// A hand-made record: flat autocorrelation and salience with chosen peaks.
Periodicity record(std::size_t frames, std::size_t onsets) {
  Periodicity p;
  p.frameRate = 200.0;
  p.frames = frames;
  p.minLag = 30;
  p.maxLag = std::min<std::size_t>(frames / 3, 400);
  p.onsetCount = onsets;
  p.autocorrelation.assign(std::min(3 * frames / 4, 8 * p.maxLag) + 2, 0.0);
  p.salience.assign(p.maxLag + 2, 0.0);
  return p;
}

void peak(std::vector<double>& y, std::size_t lag, double height) {
  y[lag - 1] = 0.7 * height;
  y[lag] = height;
  y[lag + 1] = 0.7 * height;
}

TEST(TempoPeriodicity, AReferenceKeepsOnlyTempiNearItsOctaves) {
  // With 120 BPM as reference, 62 BPM passes (distance 0.033) and 100 BPM
  // (distance 0.167) does not.
  for (const auto& [lag, passes] : {std::pair<std::size_t, bool>{194, true}, {120, false}}) {
    SCOPED_TRACE(lag);
    auto p = record(2000, 3);
    peak(p.autocorrelation, lag, 0.6);
    EXPECT_EQ(pickPeriodicityTempo(p, 120.0, 0.14).hasTempo(), passes);
    EXPECT_TRUE(pickPeriodicityTempo(p, 0.0, 0.14).hasTempo());
  }
}

TEST(TempoPeriodicity, AFastStrongPulseIsTakenAtOnce) {
  // 60 frames is 200 BPM; the prior alone would prefer 100 frames.
  auto p = record(2000, 3);
  peak(p.autocorrelation, 60, 0.8);
  peak(p.autocorrelation, 100, 0.85);
  p.autocorrelation[120] = 0.5;
  const auto t = pickPeriodicityTempo(p, 0.0, 0.14);
  EXPECT_NEAR(t.bpm, 200.0, 0.5);
  EXPECT_TRUE(t.ambiguous); // the peak at 100 frames reaches 90 % of it
}

TEST(TempoPeriodicity, CloseScoresKeepTheFasterCandidate) {
  // Lags 96 and 104 lie symmetric in octaves around 120 BPM's 100 frames
  // nearly enough that the slower one's score is within 5 %.
  auto p = record(2000, 3);
  peak(p.autocorrelation, 96, 0.5);
  peak(p.autocorrelation, 104, 0.52);
  const auto t = pickPeriodicityTempo(p, 0.0, 0.14);
  EXPECT_NEAR(t.bpm, 60.0 * 200.0 / 96.0, 0.5);
}

TEST(TempoPeriodicity, ShortEnvelopesNeedAlmostFourPeriods) {
  for (const auto& [lag, passes] : {std::pair<std::size_t, bool>{110, false}, {100, true}}) {
    SCOPED_TRACE(lag);
    auto p = record(400, 3);
    peak(p.autocorrelation, lag, 0.6);
    peak(p.autocorrelation, 2 * lag, 0.3);
    if (3 * lag < p.autocorrelation.size()) // a short record holds no third period at the longer lag
      p.autocorrelation[3 * lag] = 0.3;
    const auto t = pickPeriodicityTempo(p, 0.0, 0.14);
    EXPECT_EQ(t.hasTempo(), passes);
  }
}

TEST(TempoPeriodicity, HalfLagSalienceDoesNotOverruleAStrongerAutocorrelation) {
  auto p = record(2000, 3);
  peak(p.autocorrelation, 100, 0.8);
  peak(p.autocorrelation, 50, 0.5);
  peak(p.salience, 50, 0.9);
  const auto t = pickPeriodicityTempo(p, 0.0, 0.14);
  EXPECT_NEAR(t.bpm, 120.0, 0.5);
}

} // namespace
} // namespace sorvane::engine::tempo_detail
