#include "analysis/key/KeyEvidenceReview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace sorvane::engine::key_detail {
namespace {

TEST(KeyEvidenceReviewTest, TheClassifiedReviewNeedsAProbabilityAndALead) {
  struct Case {
    double whitened, native;
    bool changes;
  };
  const Case cases[] = {
      {0.39, 0.10, false}, // below 0.4
      {0.41, 0.39, false}, // a lead of 0.02
      {0.41, 0.38, true},  // a lead of 0.03
      {0.41, 0.385, true}, // a lead of 0.025, just short of it in binary
      {0.40, 0.00, true},  {0.4 - 1e-9, 0.0, false}, {0.45, 0.425 + 1e-9, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classifierPrefersWhitenedKey(c.whitened, c.native), c.changes) << c.whitened << " " << c.native;
  EXPECT_FALSE(phaseAdmitsKey(9, 9, 0.849));
  EXPECT_TRUE(phaseAdmitsKey(9, 9, 0.85));
  EXPECT_FALSE(phaseAdmitsKey(9, 21, 0.99));
}

TEST(KeyEvidenceReviewTest, TheStrictReviewNeedsATuningBelowItsBound) {
  KeyDetection result;
  result.hasKey = true;
  result.key = {0, false};
  KeyDiagnostics diagnostics;
  diagnostics.reason = "ordinary";
  diagnostics.passIndex = 0;
  KeyProfileEvidence evidence;
  evidence.nativeKey = 0;
  const double bound = std::exp(-std::numbers::pi * std::numbers::pi / 200.0);
  struct Case {
    double concentration;
    bool strict, loose;
  };
  const Case cases[] = {
      {0.5, true, true},    {std::nextafter(bound, 0.0), true, true},
      {bound, false, true}, {0.951849809, false, true}, // above the bound, below its rounded 0.95184981
      {1.0, false, true},   {-0.1, false, false},
  };
  for (const auto& c : cases) {
    diagnostics.passes[0].tuningConcentration = c.concentration;
    EXPECT_EQ(isReviewableChoice(result, diagnostics, evidence, true), c.strict) << c.concentration;
    EXPECT_EQ(isReviewableChoice(result, diagnostics, evidence, false), c.loose) << c.concentration;
  }
}

TEST(KeyEvidenceReviewTest, ShortlistRelationsAndChoice) {
  EXPECT_EQ(shortlistRelation(3, -1), 5);
  EXPECT_EQ(shortlistRelation(0, 0), 0);
  EXPECT_EQ(shortlistRelation(21, 0), 1); // A minor to C major
  EXPECT_EQ(shortlistRelation(12, 0), 2); // C minor to C major
  EXPECT_EQ(shortlistRelation(7, 0), 3);  // G major to C major
  EXPECT_EQ(shortlistRelation(5, 0), 3);  // F major
  EXPECT_EQ(shortlistRelation(14, 0), 4);

  KeyShortlist shortlist;
  shortlist.nativeKey = 0;
  shortlist.strictReview = true;
  shortlist.candidates[7] = true;
  shortlist.eligible[7] = true;
  std::array<double, 24> average{};
  average[0] = 0.40;
  average[7] = 0.43;
  EXPECT_EQ(chooseShortlistKey(average, shortlist), 7); // strict: a lead of 0.03 is enough
  average[7] = 0.425;
  EXPECT_EQ(chooseShortlistKey(average, shortlist), 7); // and so is 0.025 itself
  average[7] = 0.42;
  EXPECT_EQ(chooseShortlistKey(average, shortlist), -1);
  average[7] = 0.43;
  shortlist.strictReview = false;
  shortlist.openingCandidate = true;
  EXPECT_EQ(chooseShortlistKey(average, shortlist), -1); // an opening candidate needs 0.25
  average[7] = 0.66;
  EXPECT_EQ(chooseShortlistKey(average, shortlist), 7);
  average[0] = 0.45;
  average[7] = 0.7; // a lead of 0.25 exactly
  EXPECT_EQ(chooseShortlistKey(average, shortlist), 7);
  average[7] = 0.69;
  EXPECT_EQ(chooseShortlistKey(average, shortlist), -1);
  average[0] = 0.40;
  average[7] = 0.66;
  shortlist.eligible[7] = false;
  EXPECT_EQ(chooseShortlistKey(average, shortlist), -1);
}

TEST(KeyEvidenceReviewTest, AConfirmedMinorThirdGuardsAMinorKey) {
  KeyProfileEvidence evidence;
  for (auto& pass : evidence.passes) {
    pass.supportedChroma[9] = 1.0;
    pass.supportedChroma[0] = 0.5; // the minor third above A
    pass.supportedChroma[1] = 0.02;
    pass.supportedChroma[4] = 0.6;
  }
  EXPECT_TRUE(hasConfirmedMinorThird(evidence, {9, true}, {9, false}));
  EXPECT_FALSE(hasConfirmedMinorThird(evidence, {9, false}, {9, true}));
  evidence.passes[1].supportedChroma[1] = 0.2; // the major third reaches 3 % in one pass
  EXPECT_FALSE(hasConfirmedMinorThird(evidence, {9, true}, {9, false}));

  // Exactly 3 % is enough for the minor third and too much for the major.
  KeyProfileEvidence shares;
  for (auto& pass : shares.passes) {
    pass.supportedChroma[9] = 15.617;
    pass.supportedChroma[0] = 0.483; // 3 % of 16.1
  }
  EXPECT_TRUE(hasConfirmedMinorThird(shares, {9, true}, {9, false}));
  for (auto& pass : shares.passes) {
    pass.supportedChroma[9] = 14.617;
    pass.supportedChroma[0] = 1.0;
    pass.supportedChroma[1] = 0.483; // 3 % of 16.1 on the major third
  }
  EXPECT_FALSE(hasConfirmedMinorThird(shares, {9, true}, {9, false}));

  // A withdrawn key still guards the shortlist record's parallel key.
  evidence.passes[0].supportedChroma[1] = 0.02;
  evidence.passes[1].supportedChroma[1] = 0.02;
  KeyDetection withdrawn;
  withdrawn.key = {9, true};
  withdrawn.hasKey = false;
  KeyDiagnostics diagnostics;
  diagnostics.passIndex = 0;
  shortlistProfileChoice(evidence, nullptr, true, false, withdrawn, nullptr, diagnostics, nullptr);
  EXPECT_TRUE(diagnostics.shortlistPresent);
  EXPECT_EQ(diagnostics.shortlist.nativeKey, -1);
  EXPECT_TRUE(diagnostics.shortlist.eligible[21]); // A minor
  EXPECT_FALSE(diagnostics.shortlist.eligible[9]); // A major
  EXPECT_FALSE(diagnostics.shortlist.candidates[9]);
}

} // namespace
} // namespace sorvane::engine::key_detail
