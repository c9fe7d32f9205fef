#include "analysis/key/ProfileEvidence.h"

#include <gtest/gtest.h>

#include <memory>

namespace sorvane::engine::key_detail {
namespace {

struct Collected {
  std::unique_ptr<ProfileEvidence> evidence = std::make_unique<ProfileEvidence>();
  KeyPassCertificate certificate;
};

// One observation per frame slot, each of power 1 and supported.
Collected collect(std::vector<double> midis) {
  std::vector<PitchObservation> observations;
  std::array<double, keyFrameSlots> framePower{};
  for (std::size_t i = 0; i < midis.size(); ++i) {
    observations.push_back({midis[i], 1.0, 0, i % keyFrameSlots, 1.0});
    framePower[i % keyFrameSlots] += 1.0;
  }
  Collected c;
  EXPECT_TRUE(
      collectProfileEvidence(*c.evidence, observations, framePower, true, &c.certificate, nullptr, nullptr, {}));
  return c;
}

TEST(ProfileEvidenceTest, OnGridPitchesHaveZeroOffsetAndFullConcentration) {
  const auto c = collect({60, 64, 67, 60, 64, 67});
  EXPECT_NEAR(c.evidence->tuningOffset, 0.0, 1e-12);
  EXPECT_NEAR(c.evidence->tuningConcentration, 1.0, 1e-12);
  EXPECT_FALSE(c.evidence->localTuning);
  EXPECT_DOUBLE_EQ(c.evidence->ordinaryChroma[0], 2.0);
  EXPECT_DOUBLE_EQ(c.evidence->ordinaryChroma[4], 2.0);
  EXPECT_DOUBLE_EQ(c.evidence->ordinaryChroma[7], 2.0);
  EXPECT_DOUBLE_EQ(c.evidence->noteHistogram[64], 2.0);
  EXPECT_EQ(c.certificate.tunedObservations, 6u);
}

TEST(ProfileEvidenceTest, ASharpTuningIsEstimatedAndItsNotesKeepTheirPitchClasses) {
  const auto c = collect({60.3, 64.3, 67.3, 69.3});
  EXPECT_NEAR(c.evidence->tuningOffset, 0.3, 1e-9);
  EXPECT_NEAR(c.evidence->acceptedOffsetSum / c.evidence->acceptedPower, 0.3, 1e-9);
  for (const std::size_t k : {0, 4, 7, 9})
    EXPECT_NEAR(c.evidence->ordinaryChroma[k], 1.0, 1e-9) << k;
}

TEST(ProfileEvidenceTest, AnObservationFarOffTheGridIsAcceptedButAddsNoChroma) {
  // Nine on the grid keep the estimate near 0; the tenth sits 0.31 off it.
  auto c = collect({60, 62, 64, 65, 67, 69, 71, 72, 74, 76.35});
  const double offset = c.evidence->tuningOffset;
  ASSERT_LT(std::abs(offset), 0.02);
  ASSERT_GT(std::abs(76.35 - offset - 76.0), 0.3);
  EXPECT_DOUBLE_EQ(c.evidence->acceptedPower, 10.0);
  EXPECT_EQ(c.certificate.tunedObservations, 9u);
  EXPECT_DOUBLE_EQ(c.evidence->noteHistogram[76], 0.0);
}

TEST(ProfileEvidenceTest, PitchesOnTwoGridsHalfASemitoneApartTakeTheHalfSemitoneRule) {
  // R1 is weak and R2 is 1. Pairs a half semitone apart round together under
  // the shifted offset, which is clearly more peaked: it stays.
  const auto paired = collect({60, 60.5, 62, 62.5, 64, 64.5, 65, 65.5});
  EXPECT_TRUE(paired.evidence->tuningAmbiguous);
  EXPECT_NEAR(paired.evidence->tuningOffset, 0.25, 1e-12);
  EXPECT_NEAR(paired.evidence->tuningConcentration, 1.0, 1e-12);
  // Neither rounding is more peaked: the concentration drops to 0.
  const auto even = collect({60, 60.5, 61, 60, 60.5, 61});
  EXPECT_TRUE(even.evidence->tuningAmbiguous);
  EXPECT_EQ(even.evidence->tuningConcentration, 0.0);
  EXPECT_TRUE(even.evidence->localTuning);

  TuningEstimate estimate;
  estimateTuning({0.0, 0.0, 4.0, 4.0, 0.0}, estimate); // first moment 0, second 1
  EXPECT_TRUE(estimate.halfSemitone);
  EXPECT_DOUBLE_EQ(estimate.concentration, 1.0);
  EXPECT_DOUBLE_EQ(estimate.offset, 0.25);
  TuningEstimate untouched{0.1, 0.5, false};
  estimateTuning({}, untouched);
  EXPECT_DOUBLE_EQ(untouched.offset, 0.1);
}

TEST(ProfileEvidenceTest, WeakGlobalTuningFallsBackToEachFrameSlot) {
  // Deviations spread evenly round the circle: no global estimate, and a
  // slot with one observation is its own offset.
  std::vector<double> midis;
  for (int i = 0; i < 40; ++i)
    midis.push_back(60 + i % 7 + 0.25 * (i % 4));
  const auto c = collect(midis);
  EXPECT_TRUE(c.evidence->localTuning);
  EXPECT_GT(c.evidence->acceptedPower, 0.0);
  double chroma = 0.0;
  for (const double v : c.evidence->ordinaryChroma)
    chroma += v;
  EXPECT_NEAR(chroma, c.evidence->acceptedPower, 1e-9); // every slot's offset puts its pitch on the grid
}

} // namespace
} // namespace sorvane::engine::key_detail
