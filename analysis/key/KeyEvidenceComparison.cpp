/*
 * Gives the key result a second opinion from whitened spectra of the same windows. It first
 * settles whether a review can act or the caller wants classifier evidence, then collects the
 * whitened frames, fills that evidence on request and splits on whether a key exists. With a key,
 * the key classifier can swap it for the whitened best key; without one, the phase classifier can
 * admit that key. Every exit before the final writes leaves the result as it came in.
 */
#include "analysis/key/KeyEvidenceComparison.h"

#include "analysis/key/ClassifierEvidence.h"
#include "analysis/key/KeyClassifierFeatures.h"
#include "analysis/key/KeyEvidenceReview.h"
#include "analysis/key/WhitenedProfiles.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <numeric>

namespace sorvane::engine::key_detail {

void compareKeyEvidence(const DecodedAudio& audio, const KeyProfileEvidence& evidence, KeyDetection& result,
                        const std::atomic<bool>* cancel, KeyDiagnostics* diagnostics, ChannelLayout layout,
                        KeyClassifierEvidence* classifierEvidence, const KeyClassifierModels& models) {
  // A result that has a key is reviewed only when diagnostics are given and the strict test holds,
  // so a null diagnostics pointer rules out the review.
  const bool review =
      !result.hasKey || (diagnostics != nullptr && isReviewableChoice(result, *diagnostics, evidence, true));
  if (!review && classifierEvidence == nullptr)
    return;
  // Without the model a review needs, its evidence would change nothing.
  const bool reviewCanAct =
      review && (result.hasKey ? models.keyClassifier != nullptr : models.phaseClassifier != nullptr);
  if (!reviewCanAct && classifierEvidence == nullptr)
    return;

  const AudioProcessingMemory::Scoped reservation(8388608, "Comparing source key evidence");
  DetectionWindows windows;
  windows.windows = result.windows;
  windows.rangeFrames = result.rangeFrames;
  windows.analysedFrames = result.analysedFrames;
  windows.coversWholeRange = result.coversWholeRange;
  // Goes to both the frame collection and the classifier evidence, so the two are built with the
  // same setting.
  const bool convertLowRates = result.hasKey;
  const auto frames = collectWhitenedFrames(audio, windows, cancel, layout, convertLowRates, 0.0);
  if (!frames.completed || frames.frames.empty() || platform::isCancelled(cancel))
    return;
  const auto whitened = whitenedEvidence(frames.frames);
  if (classifierEvidence != nullptr)
    buildClassifierEvidence(*classifierEvidence, evidence, whitened, frames.frames, audio, result.windows, layout,
                            convertLowRates);
  if (!reviewCanAct)
    return;

  const auto* scores = whitened.data() + whitenedKeyScoresAt;
  // The first maximum wins: equal scores give the lowest key index, which agrees with order[0] of
  // the stable sort further down.
  const auto best = static_cast<std::int32_t>(std::max_element(scores, scores + 24) - scores);
  if (!(scores[best] > 0.0))
    return;

  if (result.hasKey) {
    if (evidence.nativeKey > 23 || best == result.key.index() ||
        hasConfirmedMinorThird(evidence, result.key, MusicalKey::fromIndex(best)))
      return;
    // Filled only when the caller passed no evidence object. The pointer below refers to it, so it
    // has to outlive both probability calls.
    KeyClassifierEvidence local;
    const KeyClassifierEvidence* sets = classifierEvidence;
    if (sets == nullptr) {
      buildClassifierEvidence(local, evidence, whitened, frames.frames, audio, result.windows, layout, convertLowRates);
      sets = &local;
    }
    const auto& model = *models.keyClassifier;
    const double native = keyProbability(model, evidence.nativeKey, evidence, sets->primary, sets->secondary.get());
    const double preferred = keyProbability(model, best, evidence, sets->primary, sets->secondary.get());
    if (!classifierPrefersWhitenedKey(preferred, native) || platform::isCancelled(cancel))
      return;
    // The old key is copied before it is overwritten. The score stays that of the profile choice,
    // and the new reason is no longer "ordinary", so isReviewableChoice turns the result down from
    // here on.
    result.alternativeKey = result.key;
    result.hasAlternativeKey = result.hasKey;
    result.key = MusicalKey::fromIndex(best);
    result.hasKey = true;
    result.margin = 0.0;
    result.uncertain = true;
    if (diagnostics != nullptr)
      diagnostics->reason = "classified profile choice";
    return;
  }

  const auto phase = phaseEvidenceFeatures(audio, result.windows, layout, frames.frames, cancel);
  if (!phase.valid || platform::isCancelled(cancel))
    return;
  // Without a key, reviewCanAct holds only when phaseClassifier is not null, so the pointer can be
  // dereferenced here.
  const double probability = evaluateTreeEnsemble(*models.phaseClassifier, phase.features);
  if (!phaseAdmitsKey(best, phase.phaseKey, probability) || platform::isCancelled(cancel))
    return;
  std::array<std::int32_t, 24> order{};
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return scores[a] > scores[b]; });
  result.status = KeyDetectionStatus::suggestion;
  result.key = MusicalKey::fromIndex(best);
  result.hasKey = true;
  result.alternativeKey = MusicalKey::fromIndex(order[1]);
  result.hasAlternativeKey = true;
  result.score = scores[order[0]];
  // Scores of 0.62 and 0.55 for the first two keys give a margin of 0.07.
  result.margin = scores[order[0]] - scores[order[1]];
  result.uncertain = true;
  if (diagnostics != nullptr) {
    diagnostics->reason = "phase-supported profile";
    // Stands for neither pass; with it, shortlistProfileChoice finds no key eligible but the
    // current one.
    diagnostics->passIndex = -1;
    diagnostics->detail = "whitened profile with recurring phase evidence";
    diagnostics->rankedCount = 24;
    for (std::size_t i = 0; i < 24; ++i)
      diagnostics->ranked[i] = {MusicalKey::fromIndex(order[i]), scores[order[i]]};
  }
}

} // namespace sorvane::engine::key_detail
