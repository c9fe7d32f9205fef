#include "analysis/key/IndependentSourceRecovery.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sorvane::engine::key_detail {
namespace {

constexpr double rate = 11025.0; // bins of 2.7 Hz

KeyDetection candidate(MusicalKey key, double score) {
  KeyDetection c;
  c.status = KeyDetectionStatus::suggestion;
  c.key = key;
  c.hasKey = true;
  c.score = score;
  return c;
}

// Segment 0 of channel 0: A2 and E3 each held over 5 frames (two distinct
// sustained tones, both harmonics of A1), and C4, the third of A minor, as a
// secondary tone 10 frames apart.
NarrowbandTones aMinorTones() {
  NarrowbandTones tones;
  tones.totalPower = 1.0;
  tones.dominant = {{45.0, 0.2, 0, 0}, {45.0, 0.2, 5, 0}, {52.0, 0.2, 10, 0}, {52.0, 0.2, 15, 0}};
  tones.secondary = {{60.0, 0.1, 20, 0}, {60.0, 0.1, 30, 0}};
  return tones;
}

TEST(IndependentSourceRecoveryTest, AThirdHeardApartConfirmsTheCandidateAndIsRecorded) {
  std::array<std::optional<KeyDetection>, 4> candidates;
  candidates[1] = candidate({9, true}, 0.60);
  candidates[3] = candidate({9, true}, 0.62); // 0.58 after the second pass's penalty
  KeyDiagnostics diagnostics;
  const auto taken = recoverIndependentSourceKey(aMinorTones(), rate, candidates, nullptr, &diagnostics);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->key, (MusicalKey{9, true}));
  EXPECT_EQ(taken->score, 0.60);
  EXPECT_TRUE(taken->uncertain);
  EXPECT_EQ(diagnostics.passIndex, 0);
  EXPECT_EQ(diagnostics.independentEvaluated, checkPassed);
  EXPECT_EQ(diagnostics.independentTonesState, checkPassed);
  EXPECT_EQ(diagnostics.independentPowerState, checkPassed);
  EXPECT_EQ(diagnostics.independentTuningState, checkPassed);
  EXPECT_DOUBLE_EQ(diagnostics.independentConcentration, 1.0);
  EXPECT_EQ(diagnostics.independentVarietyState, checkPassed);
  for (const std::size_t k : {1u, 3u}) {
    EXPECT_EQ(diagnostics.independentCandidateKeys[k], (MusicalKey{9, true}));
    EXPECT_TRUE(diagnostics.independentCandidateHasKey[k]);
    EXPECT_TRUE(diagnostics.candidateConfirmed[k]);
    EXPECT_EQ(diagnostics.distinctTonesState[k], checkPassed);
    EXPECT_EQ(diagnostics.toneEnergyState[k], checkPassed);
    EXPECT_EQ(diagnostics.degreeSeparationState[k], checkPassed);
  }
  EXPECT_FALSE(diagnostics.candidateConfirmed[0]);
  EXPECT_EQ(diagnostics.distinctTonesState[0], checkNotEvaluated);
}

TEST(IndependentSourceRecoveryTest, ACandidateWithoutItsDegreesIsRefused) {
  // C major's third E4 is absent (C4 is its tonic) and its sixth A is not a
  // secondary tone: the segment passes its tone checks but not the degrees.
  std::array<std::optional<KeyDetection>, 4> candidates;
  candidates[0] = candidate({0, false}, 0.7);
  KeyDiagnostics diagnostics;
  EXPECT_FALSE(recoverIndependentSourceKey(aMinorTones(), rate, candidates, nullptr, &diagnostics).has_value());
  EXPECT_FALSE(diagnostics.candidateConfirmed[0]);
  EXPECT_EQ(diagnostics.distinctTonesState[0], checkPassed);
  EXPECT_EQ(diagnostics.toneEnergyState[0], checkPassed);
  EXPECT_EQ(diagnostics.degreeSeparationState[0], checkFailed);

  // E4 sounding only as the 5th harmonic of the sustained C2 is no third of
  // C major; the same E4 in tune is.
  auto tones = aMinorTones();
  tones.dominant = {{36.0, 0.2, 0, 0}, {36.0, 0.2, 5, 0}, {48.0, 0.2, 10, 0}, {48.0, 0.2, 15, 0}};
  const double fifthHarmonic = 36.0 + 12.0 * std::log2(5.0); // 14 cents flat of E4
  tones.secondary = {{fifthHarmonic, 0.1, 20, 0}, {fifthHarmonic, 0.1, 30, 0}};
  EXPECT_FALSE(hasIndependentModeDegrees(tones, rate, 0.0, {0, false}, nullptr));
  tones.secondary = {{64.0, 0.1, 20, 0}, {64.0, 0.1, 30, 0}};
  EXPECT_TRUE(hasIndependentModeDegrees(tones, rate, 0.0, {0, false}, nullptr));
}

TEST(IndependentSourceRecoveryTest, NoSecondaryTonesOrSpreadTuningGiveNoResult) {
  std::array<std::optional<KeyDetection>, 4> candidates;
  candidates[1] = candidate({9, true}, 0.6);
  auto tones = aMinorTones();
  tones.secondary.clear();
  KeyDiagnostics diagnostics;
  EXPECT_FALSE(recoverIndependentSourceKey(tones, rate, candidates, nullptr, &diagnostics).has_value());
  EXPECT_EQ(diagnostics.independentEvaluated, checkPassed);
  EXPECT_EQ(diagnostics.independentTonesState, checkFailed);
  EXPECT_EQ(diagnostics.independentTuningState, checkNotEvaluated);

  tones = aMinorTones();
  tones.secondary = {{60.0, 0.1, 20, 0}, {60.25, 0.1, 22, 0}, {60.5, 0.1, 24, 0}, {60.75, 0.1, 26, 0}};
  diagnostics = KeyDiagnostics{};
  EXPECT_FALSE(recoverIndependentSourceKey(tones, rate, candidates, nullptr, &diagnostics).has_value());
  EXPECT_EQ(diagnostics.independentTuningState, checkFailed);
  EXPECT_LT(diagnostics.independentConcentration, 0.4);
}

} // namespace
} // namespace sorvane::engine::key_detail
