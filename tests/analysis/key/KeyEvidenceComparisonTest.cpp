/*
 * Checks how classifier models may revise or supply a key after the profile choice.
 * compareKeyEvidence fills the evidence from the audio, then lets the key classifier replace a
 * reviewable choice or the phase classifier admit a key where there was none;
 * shortlistProfileChoice compares a few candidate keys afterwards. Tiny hand-made trees stand in
 * for real models, so each probability is known and the decision thresholds can be probed from
 * both sides. A model left null changes nothing.
 */
#include "analysis/key/KeyEvidenceComparison.h"
#include "analysis/key/ClassifierEvidence.h"
#include "analysis/key/KeyClassifierFeatures.h"
#include "analysis/key/KeyEvidenceReview.h"

#include "tests/analysis/key/KeySignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace sorvane::engine::key_detail {
namespace {

// Inverse of the logistic function. Leaves hold log-odds, so a leaf of logit(0.41), about -0.364,
// comes back as a probability of 0.41. p must lie strictly between 0 and 1, since either end gives
// an infinite leaf.
double logit(double p) {
  return std::log(p / (1.0 - p));
}

// A one-tree model: `below` when the feature is at most 0.5, else `above`.
std::shared_ptr<const TreeEnsemble> splitModel(std::uint32_t features, std::uint16_t feature, double below,
                                               double above) {
  auto model = std::make_shared<TreeEnsemble>();
  model->featureCount = features;
  model->roots = {0};
  TreeNode split;
  split.feature = feature;
  // Halfway between 0 and 1, so a feature that is a yes/no mark picks its side without any
  // rounding risk.
  split.threshold = 0.5;
  split.left = 1;
  split.right = 2;
  TreeNode left;
  left.leaf = true;
  left.leafValue = logit(below);
  // Copied to keep the leaf flag set; only the value differs.
  TreeNode right = left;
  right.leafValue = logit(above);
  // The order must match the indices above: the root is node 0 and its children are nodes 1 and 2.
  model->nodes = {split, left, right};
  return model;
}

std::shared_ptr<const TreeEnsemble> constantModel(std::uint32_t features, double p) {
  // Both leaves hold the same value, so the feature tested does not matter and every key gets
  // probability p.
  return splitModel(features, 0, p, p);
}

// C major sounding while the profile choice said F# major.
struct Fixture {
  DecodedAudio audio;
  KeyProfileEvidence evidence;
  KeyDetection result;
  KeyDiagnostics diagnostics;

  explicit Fixture(bool withKey) : audio(44100, 1, chord()) {
    DetectionRange range;
    // Taking the windows from the same audio keeps them inside the source; the phase features are
    // invalid for a window that runs past its end.
    const auto windows = musicDetectionWindows(audio, range);
    result.windows = windows.windows;
    result.rangeFrames = windows.rangeFrames;
    result.analysedFrames = windows.analysedFrames;
    result.coversWholeRange = windows.coversWholeRange;
    result.score = 0.6;
    result.tuningCents = 3.0;
    if (withKey) {
      result.status = KeyDetectionStatus::suggestion;
      result.key = {6, false};
      result.hasKey = true;
      result.margin = 0.2;
      evidence.nativeKey = 6;
      // This reason, a valid pass index and a tuning concentration below the strict bound of about
      // 0.952 together make the choice reviewable.
      diagnostics.reason = "ordinary";
      diagnostics.passIndex = 0;
      diagnostics.passes[0].tuningConcentration = 0.5;
    }
  }

  static std::vector<float> chord() {
    std::vector<float> mono(4 * 44100, 0.0f);
    // C4, E4 and G4 as MIDI notes, a plain C major triad held for the full 4 s.
    for (const int note : {60, 64, 67})
      test::addNote(mono, 44100, 0.0, 4.0, note, 0.15, 1);
    return mono;
  }
};

bool sameResult(const KeyDetection& a, const KeyDetection& b) {
  // Score and margin are compared as bytes, so a change in the last bit or in the sign of zero
  // counts as a difference. Windows are compared by number only.
  return a.status == b.status && a.key == b.key && a.hasKey == b.hasKey && a.alternativeKey == b.alternativeKey &&
         a.hasAlternativeKey == b.hasAlternativeKey && std::memcmp(&a.score, &b.score, sizeof a.score) == 0 &&
         std::memcmp(&a.margin, &b.margin, sizeof a.margin) == 0 && a.uncertain == b.uncertain &&
         a.windows.size() == b.windows.size();
}

TEST(KeyEvidenceComparisonTest, TheKeyClassifierMayPreferTheWhitenedBestKey) {
  struct Case {
    double whitened, native;
    bool changes;
  };
  // Feature 1 is 1 for the native key only.
  for (const Case c : {Case{0.41, 0.38, true}, Case{0.41, 0.39, false}, Case{0.39, 0.10, false}}) {
    Fixture f(true);
    KeyClassifierModels models;
    models.keyClassifier = splitModel(keyFeatureCount, 1, c.whitened, c.native);
    compareKeyEvidence(f.audio, f.evidence, f.result, nullptr, &f.diagnostics, {1, 0}, nullptr, models);
    if (!c.changes) {
      EXPECT_EQ(f.result.key, (MusicalKey{6, false})) << c.whitened << " " << c.native;
      EXPECT_STREQ(f.diagnostics.reason, "ordinary");
      continue;
    }
    EXPECT_EQ(f.result.key, (MusicalKey{0, false}));
    EXPECT_TRUE(f.result.hasKey);
    EXPECT_EQ(f.result.alternativeKey, (MusicalKey{6, false}));
    EXPECT_TRUE(f.result.hasAlternativeKey);
    // The margin of 0.2 belonged to the replaced key and is reset, while the score and tuning
    // below are carried over unchanged.
    EXPECT_EQ(f.result.margin, 0.0);
    EXPECT_TRUE(f.result.uncertain);
    EXPECT_EQ(f.result.score, 0.6);
    EXPECT_EQ(f.result.tuningCents, 3.0);
    EXPECT_STREQ(f.diagnostics.reason, "classified profile choice");
  }
}

TEST(KeyEvidenceComparisonTest, AnUnreviewableChoiceStillFillsTheClassifierEvidence) {
  Fixture f(true);
  // This reason rules out a review, so the key must stay, yet a caller that passes a record still
  // needs it filled for the shortlist step.
  f.diagnostics.reason = "relative boundary";
  KeyClassifierModels models;
  models.keyClassifier = constantModel(keyFeatureCount, 0.99);
  KeyClassifierEvidence record;
  compareKeyEvidence(f.audio, f.evidence, f.result, nullptr, &f.diagnostics, {1, 0}, &record, models);
  EXPECT_EQ(f.result.key, (MusicalKey{6, false}));
  ASSERT_TRUE(record.present);
  ASSERT_EQ(record.primary.size(), evidenceSetSize);
  EXPECT_EQ(record.secondary, nullptr);
  // The whitened section follows the two pass sections, and its 24 key scores start at
  // whitenedKeyScoresAt within it. The highest is at index 0, C major, although the choice was F
  // sharp major.
  const double* scores = record.primary.data() + 2 * passFeatureSize + whitenedKeyScoresAt;
  EXPECT_EQ(std::max_element(scores, scores + 24) - scores, 0);
}

TEST(KeyEvidenceComparisonTest, WithoutModelsTheResultStaysBitForBit) {
  for (const bool withKey : {true, false}) {
    Fixture f(withKey);
    // Copied first because compareKeyEvidence works on the result in place.
    const KeyDetection before = f.result;
    compareKeyEvidence(f.audio, f.evidence, f.result, nullptr, &f.diagnostics, {1, 0}, nullptr, {});
    EXPECT_TRUE(sameResult(f.result, before)) << withKey;
    EXPECT_STREQ(f.diagnostics.reason, withKey ? "ordinary" : "abstention");
  }
}

TEST(KeyEvidenceComparisonTest, ThePhaseClassifierAdmitsAKeyWithoutAChoice) {
  struct Case {
    double probability;
    bool admits;
  };
  // The bound is 0.85. The cases stay 0.01 away from it because a probability that passes through
  // logit and back may land on either side of an exact bound. The key must also be the one the
  // phase evidence favours, which holds for this steady triad.
  for (const Case c : {Case{0.84, false}, Case{0.86, true}}) {
    Fixture f(false);
    KeyClassifierModels models;
    models.phaseClassifier = constantModel(phaseFeatureCount, c.probability);
    compareKeyEvidence(f.audio, f.evidence, f.result, nullptr, &f.diagnostics, {1, 0}, nullptr, models);
    if (!c.admits) {
      EXPECT_EQ(f.result.status, KeyDetectionStatus::noClearKey);
      EXPECT_FALSE(f.result.hasKey);
      continue;
    }
    EXPECT_EQ(f.result.status, KeyDetectionStatus::suggestion);
    EXPECT_EQ(f.result.key, (MusicalKey{0, false}));
    EXPECT_TRUE(f.result.uncertain);
    EXPECT_TRUE(f.result.hasAlternativeKey);
    EXPECT_STREQ(f.diagnostics.reason, "phase-supported profile");
    EXPECT_STREQ(f.diagnostics.detail, "whitened profile with recurring phase evidence");
    // The key comes from the whitened evidence and from neither of the two passes, so no pass
    // index applies.
    EXPECT_EQ(f.diagnostics.passIndex, -1);
    ASSERT_EQ(f.diagnostics.rankedCount, 24u);
    EXPECT_EQ(f.diagnostics.ranked[0].key, f.result.key);
    EXPECT_EQ(f.diagnostics.ranked[1].key, f.result.alternativeKey);
    EXPECT_DOUBLE_EQ(f.result.score, f.diagnostics.ranked[0].score);
    // The margin is rebuilt from the top two of the 24 ranked keys, so result and diagnostics must
    // describe the same ranking.
    EXPECT_DOUBLE_EQ(f.result.margin, f.diagnostics.ranked[0].score - f.diagnostics.ranked[1].score);
  }
}

TEST(KeyEvidenceComparisonTest, TheShortlistMovesToAClearlyMoreProbableKey) {
  // Every tonic has transient support; the whitened scores put A minor first.
  KeyProfileEvidence evidence;
  evidence.nativeKey = 0;
  for (auto& pass : evidence.passes)
    pass.supportedChroma.fill(1.0);
  KeyClassifierEvidence record;
  record.present = true;
  record.primary.assign(evidenceSetSize, 0.0);
  // Index 21 is A minor, 12 + 9. The other 23 scores tie at 0, so keys 0 and 1 fill the remaining
  // places of the best three.
  record.primary[2 * passFeatureSize + whitenedKeyScoresAt + 21] = 1.0;
  struct Case {
    bool strict, opening;
    double relative, others;
    bool moves;
  };
  const Case cases[] = {
      {true, false, 0.45, 0.42, true},  // a lead of 0.03 is enough for the strict review
      {false, true, 0.45, 0.42, false}, // the opening review needs 0.25
      {false, true, 0.70, 0.40, true},   {true, false, 0.39, 0.10, false}, // below 0.4
      {false, false, 0.99, 0.01, false},                                   // no review asked
  };
  for (const auto& c : cases) {
    KeyDetection result;
    result.status = KeyDetectionStatus::suggestion;
    result.hasKey = true;
    result.key = {0, false};
    KeyDiagnostics diagnostics;
    diagnostics.reason = "ordinary";
    diagnostics.passIndex = 0;
    // Feature 416 marks the relative key of the native one.
    const auto model = splitModel(shortlistFeatureCount, 416, c.others, c.relative);
    shortlistProfileChoice(evidence, &record, c.strict, c.opening, result, nullptr, diagnostics, model.get());
    EXPECT_EQ(result.key, c.moves ? (MusicalKey{9, true}) : (MusicalKey{0, false})) << c.relative;
    EXPECT_STREQ(diagnostics.reason, c.moves ? "shortlist profile choice" : "ordinary");
    if (c.moves) {
      EXPECT_EQ(result.alternativeKey, (MusicalKey{0, false}));
      EXPECT_TRUE(result.uncertain);
    }
    // Without a requested review the function must return before scoring, so the arrays checked
    // below would hold nothing to compare.
    if (!c.strict && !c.opening) {
      EXPECT_FALSE(diagnostics.shortlistEvaluated);
      continue;
    }
    ASSERT_TRUE(diagnostics.shortlistEvaluated);
    // The native key and the whitened best three (ties keep the lower index).
    for (std::size_t i = 0; i < 24; ++i) {
      const bool listed = i == 0 || i == 1 || i == 21;
      EXPECT_EQ(diagnostics.shortlisted[i], listed) << i;
      if (!listed) {
        // A value of -1 lies outside the range of probabilities, so a key that was not scored
        // cannot be mistaken for one rated at 0.
        EXPECT_EQ(diagnostics.averageProbability[i], -1.0) << i;
      }
    }
    // The record has no secondary evidence, so the average is simply the primary probability.
    EXPECT_NEAR(diagnostics.averageProbability[21], c.relative, 1e-12);
    EXPECT_NEAR(diagnostics.primaryProbability[0], c.others, 1e-12);
  }

  // Without the model nothing is evaluated.
  KeyDetection result;
  result.status = KeyDetectionStatus::suggestion;
  result.hasKey = true;
  KeyDiagnostics diagnostics;
  diagnostics.reason = "ordinary";
  shortlistProfileChoice(evidence, &record, true, false, result, nullptr, diagnostics, nullptr);
  // The candidate list is recorded even without a model; only the scoring is left out.
  EXPECT_TRUE(diagnostics.shortlistPresent);
  EXPECT_FALSE(diagnostics.shortlistEvaluated);
}

} // namespace
} // namespace sorvane::engine::key_detail
