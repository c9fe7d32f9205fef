/*
 * Checks the numbers given to the key classifiers against inputs small enough to work out by hand.
 * Per-key and shortlist features are read from one flat evidence vector, two pass sections first
 * and the whitened section after them, while the agreement and phase features start from
 * pitch-class frames. Keys count 0 to 11 for major and 12 to 23 for minor. The literal indices pin
 * the feature order, so moving a feature means changing them here too.
 */
#include "analysis/key/KeyClassifierFeatures.h"
#include "analysis/key/ClassifierEvidence.h"

#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>

namespace sorvane::engine::key_detail {
namespace {

TEST(KeyClassifierFeaturesTest, KeyFeaturesFollowTheirLayout) {
  // Each evidence value is its own position, so every feature names where
  // it came from.
  std::vector<double> set(evidenceSetSize);
  std::iota(set.begin(), set.end(), 0.0);
  KeyProfileEvidence evidence;
  evidence.nativeKey = 2;
  evidence.score = 0.7;
  evidence.margin = 0.1;
  struct Case {
    std::int32_t key;
    double minor, native, third, triad, thirdLead;
  };
  // D major: D + F# + A = 2 + 6 + 9; D minor: D + F + A = 2 + 5 + 9.
  for (const Case c : {Case{2, 0, 1, 6, 17, 1}, Case{14, 1, 0, 5, 16, -1}}) {
    const auto f = keyClassifierFeatures(c.key, evidence, set);
    const std::size_t k = static_cast<std::size_t>(c.key);
    EXPECT_EQ(f[0], c.minor);
    EXPECT_EQ(f[1], c.native);
    EXPECT_EQ(f[2], 0.7);
    EXPECT_EQ(f[3], 0.1);
    EXPECT_EQ(f[4], 1.0);
    for (std::size_t b = 0; b < 2; ++b) {
      // Five shared features come first and each pass takes 155, so the pass blocks start at 5 and
      // 160 and the whitened block at 315.
      const std::size_t at = 5 + 155 * b;
      const double base = static_cast<double>(b * passFeatureSize);
      EXPECT_EQ(f[at], base + 132);
      EXPECT_EQ(f[at + 9], base + 141);
      EXPECT_EQ(f[at + 10], base + 142 + k);
      // The lead is the key's score minus the highest one, so the pass offset cancels: D major
      // gives 2 - 23 = -21.
      EXPECT_EQ(f[at + 11], static_cast<double>(k) - 23.0);
      EXPECT_EQ(f[at + 12], 0.0); // key 23 scores highest
      EXPECT_EQ(f[at + 13], base + 142 + (k + 12) % 24);
      EXPECT_EQ(f[at + 14], base + 2); // profile 0 rotated to the tonic D
      // Degrees wrap round the octave: ten semitones above D is C, position (2 + 10) % 12 = 0, and
      // eleven is C sharp, position 1.
      EXPECT_EQ(f[at + 14 + 10], base + 0);
      EXPECT_EQ(f[at + 14 + 12 * 10 + 11], base + 120 + 1); // profile 10
      // Three values are summed, each carrying the pass offset, hence 3 * base. Profile 1 lies 12
      // positions further on, which adds 36.
      EXPECT_EQ(f[at + 146], 3 * base + c.triad);
      EXPECT_EQ(f[at + 147], base + 2);
      EXPECT_EQ(f[at + 148], c.thirdLead);
      EXPECT_EQ(f[at + 146 + 3], 3 * base + 36 + c.triad); // profile 1
    }
    const double w = 2 * passFeatureSize;
    EXPECT_EQ(f[315], w + 2);
    EXPECT_EQ(f[315 + 12 * 6 + 11], w + 72 + 1);
    EXPECT_EQ(f[399], w + 84 + k);
    EXPECT_EQ(f[399 + 6], w + 84 + 24 * 6 + k);
    EXPECT_EQ(f[406], static_cast<double>(k) - 23.0);
    EXPECT_EQ(f[413], w + 252 + k);
    EXPECT_EQ(f[414], w + 276 + k);
  }
  // The highest score marks its key only when some score is not 0.
  std::vector<double> zeros(evidenceSetSize, 0.0);
  // Index 17 is the best-key mark of the first pass, 5 + 12. With all scores at 0, key 0 would
  // otherwise win the tie by position alone.
  EXPECT_EQ(keyClassifierFeatures(0, evidence, zeros)[17], 0.0);
  zeros[142 + 3] = 0.5;
  EXPECT_EQ(keyClassifierFeatures(3, evidence, zeros)[17], 1.0);
}

TEST(KeyClassifierFeaturesTest, ShortlistFeaturesSitOnAGridAndNameTheRelation) {
  std::vector<double> set(evidenceSetSize, 0.1);
  KeyProfileEvidence evidence;
  evidence.nativeKey = 0;
  evidence.score = 0.7;
  const double grid = std::ldexp(1.0, 40);
  struct Case {
    std::int32_t key, native, relation;
  };
  // The last case passes -1 while the evidence still names key 0, so the relation has to follow
  // the argument.
  for (const Case c : {Case{0, 0, 0}, Case{21, 0, 1}, Case{12, 0, 2}, Case{7, 0, 3}, Case{8, 0, 4}, Case{3, -1, 5}}) {
    const auto f = shortlistFeatures(c.key, c.native, evidence, set);
    // Multiplying by a power of two is exact, so a value on the grid turns into a whole number.
    // Rounding to the grid may move a value by half a step, 2^-41.
    for (std::size_t i = 0; i < keyFeatureCount; ++i)
      ASSERT_EQ(f[i] * grid, std::round(f[i] * grid)) << i;
    EXPECT_NEAR(f[2], 0.7, std::ldexp(1.0, -41));
    for (std::size_t r = 0; r < 6; ++r)
      EXPECT_EQ(f[keyFeatureCount + r], r == static_cast<std::size_t>(c.relation) ? 1.0 : 0.0) << c.key;
  }
}

TEST(KeyClassifierFeaturesTest, ProfileAgreementOfFramesThatAgree) {
  PitchClassFrame triad{};
  triad[0] = triad[4] = triad[7] = 2.0;
  PitchClassFrame flat{};
  flat.fill(1.0);
  const std::vector<PitchClassFrame> frames{triad, triad, triad, flat};
  const auto a = profileAgreementFeatures(frames, nullptr);
  ASSERT_TRUE(a.completed);
  EXPECT_EQ(a.bestKey, 0);
  EXPECT_DOUBLE_EQ(a.features[17], 0.75); // the flat frame casts no vote
  EXPECT_DOUBLE_EQ(a.features[18], 0.75);
  // Indices 0 to 11 and 12 to 16 are sorted separately, so the pair 11 and 12 is not compared.
  for (std::size_t i = 1; i < 17; ++i)
    if (i != 12) {
      EXPECT_LE(a.features[i - 1], a.features[i]) << i; // both parts ascending
    }
  double total = 0.0;
  for (std::size_t i = 0; i < 12; ++i)
    total += a.features[i];
  EXPECT_NEAR(total, 1.0, 1e-15);

  const auto none = profileAgreementFeatures({}, nullptr);
  for (const double v : none.features)
    EXPECT_EQ(v, 0.0);
  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(profileAgreementFeatures(frames, &cancel).completed);
}

TEST(KeyClassifierFeaturesTest, PhaseFeaturesNeedFewWindowsInsideTheSource) {
  const DecodedAudio audio(44100, 1, test::sine(3 * 44100, 44100, 440.0));
  PitchClassFrame a{};
  a[9] = 1.0;
  a[4] = 0.3;
  const std::vector<PitchClassFrame> frames(10, a);
  const auto valid = phaseEvidenceFeatures(audio, {{0, 3 * 44100}}, {1, 0}, frames, nullptr);
  ASSERT_TRUE(valid.valid);
  EXPECT_EQ(valid.phaseKey, profileAgreementFeatures(frames, nullptr).bestKey);
  EXPECT_GT(valid.features[0], 0.9);                       // mean phase-consistent share at 2048
  EXPECT_LE(valid.features[52], valid.features[0]);        // its minimum
  EXPECT_GT(valid.features[104], 0.8);                     // at 4096, with fewer inner frames
  // A holds 1.0 of a frame total of 1.3, and the twelve shares ascend, so the largest is at offset
  // 11.
  EXPECT_NEAR(valid.features[208 + 11], 1.0 / 1.3, 1e-12); // the largest mean share

  const std::vector<DetectionRange> five(5, {0, 44100});
  EXPECT_FALSE(phaseEvidenceFeatures(audio, five, {1, 0}, frames, nullptr).valid);
  EXPECT_FALSE(phaseEvidenceFeatures(audio, {{0, 3 * 44100}}, {1, 0}, {}, nullptr).valid);
  // A window one frame past the end of the source is refused, not shortened.
  EXPECT_FALSE(phaseEvidenceFeatures(audio, {{0, 3 * 44100 + 1}}, {1, 0}, frames, nullptr).valid);
  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(phaseEvidenceFeatures(audio, {{0, 3 * 44100}}, {1, 0}, frames, &cancel).valid);
}

} // namespace
} // namespace sorvane::engine::key_detail
