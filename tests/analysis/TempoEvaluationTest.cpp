// Length arithmetic, loop checks, candidate evaluation, the single-event and
// steady-noise rejections, the feature cache and the rescue.
#include "analysis/TempoDetection.h"
#include "analysis/tempo/CandidateEvaluation.h"
#include "analysis/tempo/EventRejection.h"
#include "analysis/tempo/LoopChecks.h"
#include "analysis/tempo/TempoFeatureCache.h"
#include "analysis/tempo/TempoPass.h"
#include "analysis/tempo/TempoRescue.h"
#include "tests/analysis/TempoFixtures.h"

#include <gtest/gtest.h>

namespace sorvane::engine::tempo_detail {
namespace {

using namespace sorvane::test::tempo;

// A candidate as the analysis phase leaves it for a whole source.
TempoDetection candidateFor(const DecodedAudio& audio, double bpm) {
  TempoDetection d;
  // One window over the full length, as for an accepted suggestion; tests that need a candidate
  // without a tempo call withdraw afterwards.
  d.windows = {{0, audio.frameCount()}};
  d.rangeFrames = d.analysedFrames = audio.frameCount();
  d.coversWholeRange = true;
  d.status = TempoDetectionStatus::suggestion;
  d.strength = 0.5;
  d.agreement = 1.0;
  d.setTempo(bpm);
  return d;
}

TEST(TempoLength, BarsAndIntegerTempi) {
  // Eight seconds at 120 BPM are 16 beats, or 4 bars of four; at 123.7 they are 16.49 beats. A
  // tempo that does not fit gives a bar count of 0: 97 BPM makes 12.93 beats.
  EXPECT_TRUE(fitsWholeBars(120.0, 8.0));
  EXPECT_FALSE(fitsWholeBars(123.7, 8.0));
  EXPECT_EQ(barCountForTempo(120.0, 352800, 44100), 4.0);
  EXPECT_EQ(barCountForTempo(97.0, 352800, 44100), 0.0);
  EXPECT_TRUE(hasIntegerBarTempo(441000.0, 44100));  // 10 s: 96 BPM at 4 bars
  EXPECT_FALSE(hasIntegerBarTempo(445410.0, 44100)); // 10.1 s
}

TEST(TempoLength, ShortestRepetitionHalvesIdenticalHalvesOnly) {
  const auto once = drumSamples(44100, 120, 8.0);
  std::vector<float> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  const auto doubled = audioOf(44100, 1, twice);
  DetectionRange range{0, doubled->frameCount()};
  // The shortened range is both returned and written back to the argument, so a caller that needs
  // the full range must keep a copy.
  EXPECT_EQ(shortestRepetition(*doubled, range).endFrame, once.size());
  EXPECT_EQ(range.endFrame, once.size());

  std::vector<float> three = drumSamples(44100, 120, 3.0);
  std::vector<float> six = three;
  six.insert(six.end(), three.begin(), three.end());
  const auto sixSeconds = audioOf(44100, 1, six);
  DetectionRange six6{0, sixSeconds->frameCount()};
  EXPECT_EQ(shortestRepetition(*sixSeconds, six6).endFrame, three.size());

  // Changing one sample by 0.001 ten frames before the end is enough to make the halves differ,
  // and the range stays at full length.
  twice[twice.size() - 10] += 0.001f;
  const auto differing = audioOf(44100, 1, twice);
  DetectionRange unchanged{0, differing->frameCount()};
  EXPECT_EQ(shortestRepetition(*differing, unchanged).endFrame, twice.size());
}

TEST(TempoEvaluation, SnapToLengthPrefersWholeBarsThenWholeBeats) {
  const auto audio = drumLoop(44100, 96, 10.0);
  EnvelopeCache none;
  // The cache is tied to one source, so another audio needs its own. It takes over the entries of
  // the envelope cache passed in; an empty one means the features have to be computed.
  TempoFeatureCache cache(*audio, nullptr, none);
  TempoDetection d = candidateFor(*audio, 95.5);
  // 441000 frames are 10 s. 95.5 BPM would be 15.92 beats and moves to 96, which is 16 beats or 4
  // bars. 90 BPM is already 15 whole beats and stays, and the call returns true there too, so the
  // return value does not report a change.
  ASSERT_TRUE(snapTempoToLength(*audio, nullptr, d, cache, 441000));
  EXPECT_EQ(d.bpm, 96.0);
  EXPECT_EQ(d.alternatives, (std::vector<double>{48.0, 192.0}));
  TempoDetection ninety = candidateFor(*audio, 90.0);
  ASSERT_TRUE(snapTempoToLength(*audio, nullptr, ninety, cache, 441000));
  EXPECT_EQ(ninety.bpm, 90.0);
}

TEST(TempoEvaluation, BarAndBeatStrengthReadTheAutocorrelation) {
  Periodicity p;
  p.autocorrelation.assign(500, 0.0);
  p.autocorrelation[400] = 0.7; // 4 beats at 120 BPM and 200 values per second
  p.autocorrelation[101] = 0.4;
  EXPECT_DOUBLE_EQ(barStrength(200.0, p, 120.0), 0.7);
  // Four beats at 90 BPM last 2.67 s, which is lag 533 and past the 500 entries; -1 stands for no
  // reading. For the beat at 120 BPM, lag 100 is expected and the peak at 101 is still found.
  EXPECT_EQ(barStrength(200.0, p, 90.0), -1.0);
  EXPECT_DOUBLE_EQ(beatPeakStrength(200.0, p, 120.0), 0.4);
}

TEST(TempoEvaluation, FastAndSlowCandidatesAreFolded) {
  // Each on a steady train at the expected tempo, so that pulse evidence
  // holds at every octave of it.
  struct Case {
    double in, out;
  };
  for (const Case& c : {Case{320.0, 160.0}, Case{600.0, 150.0}, Case{50.0, 100.0}, Case{180.0, 90.0}}) {
    SCOPED_TRACE(c.in);
    const auto audio = burstTrain(48000, c.out, 32 * 60.0 / c.out, true);
    EnvelopeCache none;
    TempoFeatureCache cache(*audio, nullptr, none);
    TempoDetection d = candidateFor(*audio, c.in);
    d.windows = {{0, audio->frameCount() / 2 * 2}};
    const TempoDetection out = evaluateTempoCandidate(*audio, {0, 0}, nullptr, cache, d);
    ASSERT_TRUE(out.hasBpm);
    // Any octave of the expected tempo passes, but to within 1e-9, so the result has to be the
    // input doubled or halved and not a fresh estimate. 600 halves twice to reach 150.
    EXPECT_NEAR(octaveDistance(out.bpm, c.out), 0.0, 1e-9);
    EXPECT_TRUE(out.ambiguous);
  }
}

TEST(TempoEvaluation, NoPulseEvidenceWithdrawsAndKeepsTheWindows) {
  const auto audio = whiteNoise(44100, 10.0);
  EnvelopeCache none;
  TempoFeatureCache cache(*audio, nullptr, none);
  const TempoDetection out = evaluateTempoCandidate(*audio, {0, 0}, nullptr, cache, candidateFor(*audio, 120.0));
  EXPECT_EQ(out.status, TempoDetectionStatus::noClearTempo);
  EXPECT_FALSE(out.hasBpm);
  // Unlike a cancelled detection, a withdrawn one still tells which windows were analysed.
  EXPECT_EQ(out.windows.size(), 1u);
}

TEST(TempoEvaluation, ALoopFourBarsLongIsTakenAtItsLoopTempo) {
  // An 8-second loop at 120 BPM that the analysis put at 123.7.
  const auto audio = drumLoop(44100, 120, 8.0);
  EnvelopeCache none;
  TempoFeatureCache cache(*audio, nullptr, none);
  TempoDetection d = candidateFor(*audio, 123.7);
  // The length decides here: 8 s hold 16 beats at 120 BPM and 16.49 at 123.7. The change of tempo
  // is marked ambiguous.
  ASSERT_TRUE(checkLoopCandidates(*audio, {0, 0}, nullptr, d, cache));
  EXPECT_NEAR(d.bpm, 120.0, 1e-9);
  EXPECT_TRUE(d.ambiguous);
  EXPECT_EQ(d.agreement, 1.0);
  EXPECT_EQ(d.status, TempoDetectionStatus::suggestion);
  // Nothing is looked at beyond 36 seconds.
  const auto longer = drumLoop(44100, 120, 37.0);
  EnvelopeCache none2;
  TempoFeatureCache longCache(*longer, nullptr, none2);
  TempoDetection far = candidateFor(*longer, 123.7);
  ASSERT_TRUE(checkLoopCandidates(*longer, {0, 0}, nullptr, far, longCache));
  EXPECT_EQ(far.bpm, 123.7);
}

TEST(TempoRejection, ASingleHitIsOneEventAndTwoHitsAreNot) {
  const auto hit = singleHit(44100, 3.0);
  EnvelopeCache none;
  TempoFeatureCache cache(*hit, nullptr, none);
  EXPECT_TRUE(isSingleEvent(*hit, 120.0, nullptr, cache));
  auto two = samplesOf(hit);
  const auto again = samplesOf(singleHit(44100, 2.0));
  for (std::size_t i = 0; i < again.size(); ++i)
    two[44100 + i] += again[i];
  const auto twoHits = audioOf(44100, 1, two);
  TempoFeatureCache cache2(*twoHits, nullptr, none);
  EXPECT_FALSE(isSingleEvent(*twoHits, 120.0, nullptr, cache2));
  // A source of two identical 1.9-second halves reduces below 2 seconds and
  // is not tested.
  auto half = samplesOf(singleHit(44100, 1.9));
  std::vector<float> doubled = half;
  doubled.insert(doubled.end(), half.begin(), half.end());
  const auto halves = audioOf(44100, 1, doubled);
  TempoFeatureCache cache3(*halves, nullptr, none);
  EXPECT_FALSE(isSingleEvent(*halves, 120.0, nullptr, cache3));
}

TEST(TempoRejection, SteadyNoiseIsFlatLevelAndCorrelated) {
  EXPECT_TRUE(isSteadyNoise(*whiteNoise(44100, 5.0), nullptr));
  EXPECT_FALSE(isSteadyNoise(*tone(44100, 5.0, {440.0}), nullptr));
  auto varying = samplesOf(whiteNoise(44100, 5.0));
  // The gain swings between 0.5 and 1.5 about every 2.1 s, so the signal is still noise and its
  // level is what disqualifies it.
  for (std::size_t i = 0; i < varying.size(); ++i)
    varying[i] *= static_cast<float>(1.0 + 0.5 * std::sin(static_cast<double>(i) / 44100.0 * 3.0));
  EXPECT_FALSE(isSteadyNoise(*audioOf(44100, 1, varying), nullptr));
  const auto mono = samplesOf(whiteNoise(44100, 5.0));
  std::vector<float> inverted;
  // Either channel taken alone is steady noise; with the second negated, the correlation between
  // them is -1.
  for (float x : mono) {
    inverted.push_back(x);
    inverted.push_back(-x);
  }
  EXPECT_FALSE(isSteadyNoise(*audioOf(44100, 2, inverted), nullptr));
}

TEST(TempoFeatureCacheTest, EntriesAreComputedOnceAndStayPut) {
  const auto audio = drumLoop(44100, 120, 4.0);
  // Three made-up values cannot be the real envelope of 4 s of audio, so finding them under
  // plainOnset proves that the entry was taken over and not computed.
  EnvelopeCache analysis{{{0, audio->frameCount()}, {1.0, 2.0, 3.0}}};
  TempoFeatureCache cache(*audio, nullptr, analysis);
  EXPECT_TRUE(analysis.empty());
  const DetectionRange all{0, audio->frameCount()};
  TempoFeature& plain = cache.envelope(TempoFeatureKind::plainOnset, all);
  EXPECT_EQ(plain.envelope, (std::vector<double>{1.0, 2.0, 3.0}));
  TempoFeature& band = cache.envelope(TempoFeatureKind::bandFluxOnset, all);
  EXPECT_EQ(cache.size(), 2u);
  // References handed out earlier must survive later insertions. These five ranges differ in their
  // end and so are separate entries: 2 + 5 = 7, with the repeated lookups adding none.
  for (int i = 0; i < 5; ++i)
    cache.envelope(TempoFeatureKind::circularOnset, {0, audio->frameCount() - 100u * (i + 1)});
  EXPECT_EQ(&cache.envelope(TempoFeatureKind::bandFluxOnset, all), &band);
  EXPECT_EQ(&cache.envelope(TempoFeatureKind::plainOnset, all), &plain);
  EXPECT_EQ(cache.size(), 7u);
}

TEST(TempoRescue, GatesLeaveTheCandidateAlone) {
  for (const double seconds : {8.9, 31.0}) {
    SCOPED_TRACE(seconds);
    const auto audio = drumLoop(44100, 120, seconds);
    EnvelopeCache none;
    TempoFeatureCache cache(*audio, nullptr, none);
    TempoDetection d = candidateFor(*audio, 120.0);
    // The rescue acts on candidates without a tempo, so this one has to be withdrawn first. Both
    // lengths, 8.9 s and 31 s, lie outside what the rescue takes.
    d.withdraw();
    const TempoDetection out = rescueNoClearTempo(*audio, {0, 0}, nullptr, cache, d);
    EXPECT_FALSE(out.hasBpm);
  }
  // An exact repetition is not rescued; a result with a tempo passes through.
  auto once = drumSamples(44100, 120, 8.0);
  std::vector<float> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  const auto repeated = audioOf(44100, 1, twice);
  EnvelopeCache none;
  TempoFeatureCache cache(*repeated, nullptr, none);
  TempoDetection d = candidateFor(*repeated, 120.0);
  d.withdraw();
  EXPECT_FALSE(rescueNoClearTempo(*repeated, {0, 0}, nullptr, cache, d).hasBpm);
  EXPECT_EQ(rescueNoClearTempo(*repeated, {0, 0}, nullptr, cache, candidateFor(*repeated, 77.0)).bpm, 77.0);
}

TEST(TempoPassTest, WindowsWithoutPeriodicityEndThePass) {
  const auto audio = whiteNoise(44100, 10.0);
  EnvelopeCache cache;
  bool change = false;
  const TempoDetection d = tempoPass(*audio, {0, 0}, nullptr, 0, cache, change, nullptr, false);
  EXPECT_EQ(d.status, TempoDetectionStatus::noClearTempo);
  // The envelope of the one window stays in the cache even though no tempo came of it, so a
  // TempoFeatureCache can take it over.
  EXPECT_EQ(cache.size(), 1u);
}

TEST(TempoPassTest, ShortSourcesGetTheOnsetGridEstimate) {
  // A 1.2-second loop with hits every 0.25 s.
  const auto loop = burstTrain(44100, 240, 1.2, true);
  const TempoDetection d = detectTempo(*loop, {}, nullptr);
  ASSERT_TRUE(d.hasBpm);
  // 240 BPM spaces the hits 60 / 240 = 0.25 s apart, which gives five in 1.2 s. The same pulse can
  // be read as 120 or 60 BPM, so the check accepts any octave.
  EXPECT_NEAR(octaveDistance(d.bpm, 120.0), 0.0, 0.01);
}

} // namespace
} // namespace sorvane::engine::tempo_detail
