/*
 * Holds the rules that decide whether a chosen key may be questioned and whether a classifier's
 * answer is strong enough to replace it. The small predicates work on probabilities, chroma shares
 * and pass certificates and change nothing. shortlistProfileChoice ties several of them together:
 * it records which keys are eligible, scores a few shortlisted keys with the model, and lets
 * chooseShortlistKey pick one. It reads the reason and pass index in the diagnostics, so it has to
 * run after the steps that set them.
 */
#include "analysis/key/KeyEvidenceReview.h"

#include "analysis/key/ChannelLayout.h"
#include "analysis/key/ClassifierEvidence.h"
#include "analysis/key/KeyClassifierFeatures.h"
#include "platform/Cancellation.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

namespace sorvane::engine::key_detail {

namespace {

// Thresholds and leads are decimal: 0.41 - 0.385 comes out 3e-17 short of
// 0.025 in binary, and 3 % of 16.1 a little above 0.483. A value counts as
// reaching its threshold when it falls short by rounding alone.
constexpr double decimalSlack = 1e-12;

bool reaches(double value, double threshold) {
  return value >= threshold - decimalSlack;
}

// The slack is applied to the share and so grows with the sum. This test and belowShare split at
// the same limit, so a finite part never satisfies both.
bool holdsShare(double part, double sum, double share) {
  return part >= (share - decimalSlack) * sum;
}

bool belowShare(double part, double sum, double share) {
  return part < (share - decimalSlack) * sum;
}

} // namespace

// Answers true only for a minor key against the major key on the same tonic. For tonic 9 the
// thirds are bins (9+3)%12 = 0 and (9+4)%12 = 1. With a sum of 2.0, a minor third of 0.08 (4 %)
// and a major third of 0.03 (1.5 %) confirm the key. A single pass that fails, or has no supported
// chroma, is enough for false.
bool hasConfirmedMinorThird(const KeyProfileEvidence& evidence, MusicalKey current, MusicalKey candidate) {
  if (!current.minor || candidate.minor || current.tonic != candidate.tonic)
    return false;
  for (const auto& pass : evidence.passes) {
    double sum = 0.0;
    for (const double v : pass.supportedChroma)
      sum += v;
    if (!(sum > 0.0))
      return false;
    const double minorThird = pass.supportedChroma[static_cast<std::size_t>((current.tonic + 3) % 12)];
    const double majorThird = pass.supportedChroma[static_cast<std::size_t>((current.tonic + 4) % 12)];
    if (!holdsShare(minorThird, sum, 0.03) || !belowShare(majorThird, sum, 0.03))
      return false;
  }
  return true;
}

bool isReviewableChoice(const KeyDetection& result, const KeyDiagnostics& diagnostics,
                        const KeyProfileEvidence& evidence, bool strict) {
  // The whole string is compared, so "balanced dynamics ordinary" does not qualify. The reason
  // must not be null, because strcmp reads it.
  if (evidence.nativeKey < 0 || evidence.nativeKey > 23 || std::strcmp(diagnostics.reason, "ordinary") != 0)
    return false;
  // Has to come before the pass index is used to address the certificates.
  if (diagnostics.passIndex != 0 && diagnostics.passIndex != 1)
    return false;
  const auto& certificate = diagnostics.passes[static_cast<std::size_t>(diagnostics.passIndex)];
  // Only the tonic is compared, so a cue also protects the minor key on its tonic.
  if (certificate.boundaryCueConfidence > 0.0 && certificate.boundaryCueKey.tonic == result.key.tonic)
    return false;
  const double concentration = certificate.tuningConcentration;
  // NaN would slip through the comparison with 0, and in the non-strict case through the whole
  // function, hence the separate finite test.
  if (!std::isfinite(concentration) || concentration < 0.0)
    return false;
  // e^(-pi^2/200) itself: the rounded 0.95184981 lies a little above it.
  static const double strictConcentration = std::exp(-std::numbers::pi * std::numbers::pi / 200.0);
  if (strict && !(concentration < strictConcentration))
    return false;
  // Ambiguous tuning in either pass blocks the review, also in the pass that did not supply the
  // key.
  return !diagnostics.passes[0].tuningAmbiguous && !diagnostics.passes[1].tuningAmbiguous;
}

// A pair of 0.41 and 0.385 is accepted; 0.45 against 0.43 is not, because the lead is only 0.02.
bool classifierPrefersWhitenedKey(double whitenedProbability, double nativeProbability) {
  return reaches(whitenedProbability, 0.4) && reaches(whitenedProbability - nativeProbability, 0.025);
}

bool phaseAdmitsKey(std::int32_t whitenedBest, std::int32_t phaseKey, double probability) {
  return whitenedBest == phaseKey && reaches(probability, 0.85);
}

int shortlistRelation(std::int32_t candidate, std::int32_t native) {
  if (native < 0)
    return 5;
  if (candidate == native)
    return 0;
  const auto i = MusicalKey::fromIndex(candidate);
  const auto n = MusicalKey::fromIndex(native);
  if (i == relativeKey(n))
    return 1;
  if (i.tonic == n.tonic)
    return 2;
  // Adding 12 keeps the remainder from going negative: tonic 2 against tonic 9 gives (2-9+12)%12 =
  // 5.
  const int up = (i.tonic - n.tonic + 12) % 12;
  if (i.minor == n.minor && (up == 5 || up == 7))
    return 3;
  return 4;
}

// Only the single most probable key is tested; if it is not allowed, the runner-up is not tried.
// Averages of 0.60 against 0.40 pass the lead of 0.025 but fail the opening lead of 0.25. When the
// native key itself is best, its lead is 0 and the answer is -1.
std::int32_t chooseShortlistKey(const std::array<double, 24>& average, const KeyShortlist& shortlist) {
  const std::int32_t native = shortlist.nativeKey;
  if (native < 0 || (!shortlist.strictReview && !shortlist.openingCandidate))
    return -1;
  std::size_t best = 0;
  for (std::size_t i = 1; i < 24; ++i)
    if (average[i] > average[best])
      best = i;
  const double lead = shortlist.openingCandidate ? 0.25 : 0.025;
  const bool allowed = shortlist.openingCandidate ? shortlist.eligible[best] : shortlist.candidates[best];
  if (reaches(average[best], 0.4) && reaches(average[best] - average[static_cast<std::size_t>(native)], lead) &&
      allowed)
    return static_cast<std::int32_t>(best);
  return -1;
}

void shortlistProfileChoice(const KeyProfileEvidence& evidence, const KeyClassifierEvidence* classifierEvidence,
                            bool strictReview, bool openingReview, KeyDetection& result,
                            const std::atomic<bool>* cancel, KeyDiagnostics& diagnostics, const TreeEnsemble* model) {
  auto& shortlist = diagnostics.shortlist;
  shortlist = KeyShortlist{};
  // This is the key the result holds now, which an earlier review may have moved away from
  // evidence.nativeKey. The lead in chooseShortlistKey is measured from it.
  shortlist.nativeKey = result.keyIndex();
  shortlist.reason = diagnostics.reason;
  shortlist.passIndex = diagnostics.passIndex;
  shortlist.strictReview = strictReview;
  // A strict review takes precedence when both flags are set, so the smaller lead applies.
  shortlist.openingCandidate = openingReview && !strictReview && result.hasKey;
  const bool passKnown = diagnostics.passIndex == 0 || diagnostics.passIndex == 1;
  for (std::int32_t i = 0; i < 24; ++i) {
    const auto key = MusicalKey::fromIndex(i);
    bool eligible = result.hasKey && i == shortlist.nativeKey;
    if (!eligible && passKnown)
      eligible =
          hasTransientPitchSupport(evidence.passes[static_cast<std::size_t>(diagnostics.passIndex)], key.tonic) &&
          !hasConfirmedMinorThird(evidence, result.key, key);
    shortlist.eligible[static_cast<std::size_t>(i)] = eligible;
    // In a strict review the candidates equal the eligible keys; otherwise only the current key
    // remains one.
    shortlist.candidates[static_cast<std::size_t>(i)] = eligible && (strictReview || i == shortlist.nativeKey);
  }
  diagnostics.shortlistPresent = true;
  // The shortlist classifier reads the classifier evidence of the evidence
  // comparison; without both there is nothing to review.
  if (!result.hasKey || (!strictReview && !openingReview) || classifierEvidence == nullptr ||
      !classifierEvidence->present || platform::isCancelled(cancel) || model == nullptr)
    return;
  diagnostics.shortlisted.fill(false);
  diagnostics.primaryProbability.fill(-1.0);
  diagnostics.secondaryProbability.fill(-1.0);
  // Keys that are not evaluated keep -1, which can never reach the 0.4 that chooseShortlistKey
  // asks for.
  diagnostics.averageProbability.fill(-1.0);
  diagnostics.shortlistEvaluated = true;

  // The whitened scores lie behind two blocks of passFeatureSize values in the primary features.
  const double* scores = classifierEvidence->primary.data() + 2 * passFeatureSize + whitenedKeyScoresAt;
  std::array<std::int32_t, 24> order{};
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return scores[a] > scores[b]; });
  // Ignores indices outside 0 to 23. Duplicates set the same flag again, so a current key that
  // also leads the whitened scores is evaluated once.
  const auto list = [&](std::int32_t i) {
    if (i >= 0 && i <= 23)
      diagnostics.shortlisted[static_cast<std::size_t>(i)] = true;
  };
  list(evidence.nativeKey);
  list(shortlist.nativeKey);
  for (std::size_t i = 0; i < 3; ++i)
    list(order[i]);
  for (std::int32_t i = 0; i < 24; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (!diagnostics.shortlisted[at])
      continue;
    const double p1 =
        evaluateTreeEnsemble(*model, shortlistFeatures(i, shortlist.nativeKey, evidence, classifierEvidence->primary));
    // Without secondary features the average equals the primary probability.
    double p2 = p1;
    if (classifierEvidence->secondary != nullptr)
      p2 = evaluateTreeEnsemble(*model,
                                shortlistFeatures(i, shortlist.nativeKey, evidence, *classifierEvidence->secondary));
    diagnostics.primaryProbability[at] = p1;
    diagnostics.secondaryProbability[at] = p2;
    diagnostics.averageProbability[at] = (p1 + p2) / 2.0;
  }
  // The probabilities are already recorded, so a result that is not a suggestion still gets its
  // diagnostics but keeps its key.
  if (!result.hasKey || result.status != KeyDetectionStatus::suggestion || platform::isCancelled(cancel))
    return;
  const std::int32_t chosen = chooseShortlistKey(diagnostics.averageProbability, shortlist);
  if (chosen < 0 || chosen == shortlist.nativeKey)
    return;
  result.alternativeKey = result.key;
  result.hasAlternativeKey = result.hasKey;
  result.key = MusicalKey::fromIndex(chosen);
  result.hasKey = true;
  result.margin = 0.0;
  result.uncertain = true;
  diagnostics.reason = "shortlist profile choice";
}

} // namespace sorvane::engine::key_detail
