/*
 * Runs key detection from audio to a final suggestion. A range that qualifies for conversion is
 * resampled and sent through the entry function again, where its new rate leads to the native
 * path; the outcome is then mapped back to the caller's source and checked again. The native path
 * makes a first choice from the profiles and lets later stages confirm, replace or withdraw it.
 * All stages share one result and one diagnostics object, so each depends on what the earlier ones
 * left there.
 */
#include "analysis/key/KeyDetector.h"

#include "analysis/key/ChannelLayout.h"
#include "analysis/key/IndependentSourcePitches.h"
#include "analysis/key/KeyAnalysisInput.h"
#include "analysis/key/KeyEvidenceComparison.h"
#include "analysis/key/KeyEvidenceReview.h"
#include "analysis/key/KeyProfileChoice.h"
#include "analysis/key/OpeningChord.h"
#include "analysis/key/SourceKeyRecovery.h"
#include "platform/Cancellation.h"

#include <cstring>
#include <memory>

namespace sorvane::engine {
namespace {

using namespace key_detail;

void record(KeyDetectionTrace* trace, const KeyDiagnostics& diagnostics, const KeyDetection& result,
            const char* label) {
  if (trace == nullptr)
    return;
  // The event keeps its own copy of the reason text, so later stages can change diagnostics
  // without altering the recorded route.
  trace->route.push_back({label, result.status, result.key, result.hasKey, diagnostics.reason, diagnostics.passIndex});
}

// Replaces the whole result, so no key or window from a partly finished run survives; only the
// range length is carried over.
KeyDetection& cancelledResult(KeyDetection& result, std::uint64_t rangeFrames, KeyDiagnostics& diagnostics) {
  result = cancelledKeyDetection(rangeFrames);
  diagnostics.reason = "cancelled";
  return result;
}

void vetoSingleSource(KeyDetection& result, KeyDiagnostics& diagnostics) {
  withdrawKey(result);
  diagnostics.reason = "inconclusive single harmonic source";
}

KeyDetection& convertedPath(KeyDetection& result, const DecodedAudio& audio, DetectionRange range,
                            const std::atomic<bool>* cancel, KeyDiagnostics& diagnostics, KeyDetectionTrace* trace) {
  DetectionRange resolved = range;
  const DetectionWindows windows = musicDetectionWindows(audio, resolved);
  if (platform::isCancelled(cancel))
    return cancelledResult(result, windows.rangeFrames, diagnostics);
  const KeyAnalysisInput input(audio, range, cancel);
  if (platform::isCancelled(cancel))
    return cancelledResult(result, windows.rangeFrames, diagnostics);
  const DecodedAudio& analysed = input.converted() != nullptr ? *input.converted() : audio;
  // The converted audio holds just the requested range, so it is analysed in full with a default
  // range. The nested call can't convert again because 44100 is not one of the conversion rates.
  detectKey(result, analysed, DetectionRange{}, cancel, &diagnostics, trace);
  if (result.status == KeyDetectionStatus::cancelled || platform::isCancelled(cancel))
    return cancelledResult(result, windows.rangeFrames, diagnostics);
  const auto& own = input.windows();
  // The nested call reported windows and counts in 44100 Hz frames, while callers expect frames of
  // their own source.
  result.windows = own.windows;
  result.rangeFrames = own.rangeFrames;
  result.analysedFrames = own.analysedFrames;
  result.coversWholeRange = own.coversWholeRange;
  // The converted audio starts at the range's start: its frame times are
  // moved back onto the caller's source.
  if (trace != nullptr && range.startFrame > 0) {
    // A range starting at frame 96000 of a 48000 Hz source shifts the trace by 2 seconds.
    const double shift = static_cast<double>(range.startFrame) / static_cast<double>(audio.sampleRate());
    for (auto& frame : trace->frames) {
      frame.startSeconds += shift;
      frame.endSeconds += shift;
    }
  }
  if (!result.hasKey && platform::isCancelled(cancel))
    return cancelledResult(result, windows.rangeFrames, diagnostics);
  if (result.hasKey) {
    const auto layout = assessChannelLayout(audio, own.windows, cancel);
    if (!layout.completed)
      return cancelledResult(result, windows.rangeFrames, diagnostics);
    const auto check = checkIndependentSourcePitches(audio, own.windows, cancel, layout.layout);
    if (platform::isCancelled(cancel))
      return cancelledResult(result, windows.rangeFrames, diagnostics);
    if (check.check.singleSource) {
      vetoSingleSource(result, diagnostics);
      // With the key withdrawn, the opening and shortlist findings no longer describe the result.
      // They are replaced by an empty shortlist carrying the veto's reason.
      diagnostics.openingPresent = false;
      diagnostics.shortlistEvaluated = false;
      // The strict flag is read before the shortlist is overwritten, as it is the one finding that
      // must outlive the veto.
      const bool strict = diagnostics.shortlistPresent && diagnostics.shortlist.strictReview;
      diagnostics.shortlist = KeyShortlist{};
      diagnostics.shortlist.reason = diagnostics.reason;
      diagnostics.shortlist.strictReview = strict;
      diagnostics.shortlistPresent = true;
    }
  }
  record(trace, diagnostics, result, "source_veto");
  return result;
}

KeyDetection& nativePath(KeyDetection& result, const DecodedAudio& audio, DetectionRange range,
                         const std::atomic<bool>* cancel, KeyDiagnostics& diagnostics, KeyDetectionTrace* trace) {
  // Clears what an earlier run left in the caller's objects. On the converted path this happens
  // inside the nested call, so the source veto is added after it and is kept.
  diagnostics.reset();
  if (trace != nullptr)
    trace->clear();
  DetectionRange resolved = range;
  const DetectionWindows windows = musicDetectionWindows(audio, resolved);
  const auto layout = assessChannelLayout(audio, windows.windows, cancel);
  if (!layout.completed)
    return cancelledResult(result, windows.rangeFrames, diagnostics);

  std::array<double, 12> independentProfile{};
  auto evidence = std::make_unique<KeyProfileEvidence>();
  chooseKeyProfile(result, audio, range, cancel, diagnostics, trace, independentProfile, layout.layout, *evidence);
  if (result.status == KeyDetectionStatus::cancelled) {
    diagnostics.reason = "cancelled";
    return result;
  }
  record(trace, diagnostics, result, "native_choice");

  // Freezes the native choice for the later reviews, which may change result. nativeKey is -1 when
  // no key was chosen.
  evidence->nativeKey = result.keyIndex();
  evidence->score = result.score;
  evidence->margin = result.margin;
  for (std::size_t p = 0; p < 2; ++p) {
    const auto& certificate = diagnostics.passes[p];
    auto& pass = evidence->passes[p];
    // Turns a best-first ranking into scores addressed by key index: an entry for tonic 9 minor
    // goes to slot 21. Keys beyond rankedCount keep a score of 0.
    for (std::uint32_t i = 0; i < certificate.rankedCount; ++i)
      pass.keyScores[static_cast<std::size_t>(certificate.ranked[i].key.index())] = certificate.ranked[i].score;
    pass.supportShare = certificate.supportShare;
    pass.supportState = certificate.supportState;
  }

  compareOpeningChord(audio, result, cancel, diagnostics, layout.layout);

  // Both reviews are judged here, before the comparison below can change result, and are used
  // again by the shortlist.
  const bool strictReview = isReviewableChoice(result, diagnostics, *evidence, true);
  const bool looseReview = isReviewableChoice(result, diagnostics, *evidence, false);
  // The opening review covers choices that pass only the loose test, and is skipped when the
  // opening chord already has the key's tonic as its root.
  const bool openingReview =
      !strictReview && looseReview &&
      !(result.hasKey && diagnostics.openingPresent && diagnostics.openingRoot == result.key.tonic);
  // The classifier reviews act only with trained models; the classifier
  // evidence is read by the shortlist alone, so it is built only for it.
  const auto installed = installedKeyClassifierModels();
  const KeyClassifierModels models = installed != nullptr ? *installed : KeyClassifierModels{};
  std::unique_ptr<KeyClassifierEvidence> classifierEvidence;
  if ((strictReview || openingReview) && models.shortlistClassifier != nullptr)
    classifierEvidence = std::make_unique<KeyClassifierEvidence>();
  compareKeyEvidence(audio, *evidence, result, cancel, &diagnostics, layout.layout, classifierEvidence.get(), models);
  record(trace, diagnostics, result, "router");
  // Recovery runs only when nothing has been found so far, so it can't displace an existing key.
  if (!result.hasKey && !platform::isCancelled(cancel))
    recoverSourceKey(audio, independentProfile, result, cancel, &diagnostics, layout.layout);
  record(trace, diagnostics, result, "harmonic_recovery");

  // Only keys taken from a profile pass for one of these two reasons need transient support; a key
  // with another reason is left alone. The passIndex test also keeps the array access below in
  // range. The reasons are C strings, so their text is compared and not their addresses.
  if (result.hasKey && (diagnostics.passIndex == 0 || diagnostics.passIndex == 1) &&
      (std::strcmp(diagnostics.reason, "ordinary") == 0 ||
       std::strcmp(diagnostics.reason, "classified profile choice") == 0) &&
      !hasTransientPitchSupport(evidence->passes[static_cast<std::size_t>(diagnostics.passIndex)], result.key.tonic)) {
    withdrawKey(result);
    diagnostics.reason = "inconclusive transient pitch support";
  }
  record(trace, diagnostics, result, "transient_guard");

  if (result.hasKey && !platform::isCancelled(cancel)) {
    const auto check = checkIndependentSourcePitches(audio, result.windows, cancel, layout.layout);
    // An incomplete check vetoes nothing.
    if (check.completed && check.check.singleSource)
      vetoSingleSource(result, diagnostics);
  }
  record(trace, diagnostics, result, "single_source_guard");

  // The opening evidence has to match the key as it now stands. It is dropped when the key has
  // been withdrawn, and looked up now when a key exists without it, for instance after a recovery.
  if (!result.hasKey)
    diagnostics.openingPresent = false;
  else if (!diagnostics.openingPresent)
    compareOpeningChord(audio, result, cancel, diagnostics, layout.layout);
  shortlistProfileChoice(*evidence, classifierEvidence.get(), strictReview, openingReview, result, cancel, diagnostics,
                         models.shortlistClassifier.get());
  record(trace, diagnostics, result, "shortlist");

  if (result.hasKey && diagnostics.openingPresent && diagnostics.openingRoot >= 0) {
    // d is the number of semitones up from the tonic to the opening root, and adding 12 keeps it
    // from going negative: root 0 over tonic 7 gives 5. A major key yields to a minor opening root
    // 2 or 9 semitones up, a minor key to one 5 up. With tonic 0 major and root 9, the result
    // becomes tonic 9 minor.
    const std::int32_t d = (diagnostics.openingRoot - result.key.tonic + 12) % 12;
    const bool applies = result.key.minor ? d == 5 : (d == 2 || d == 9);
    if (applies) {
      diagnostics.openingReplacedKey = result.key;
      diagnostics.openingReplacedHasKey = result.hasKey;
      diagnostics.openingReplacedReason = diagnostics.reason;
      // The old key is saved as the alternative before it is overwritten. Its score stays in
      // place, but the margin is set to 0 and the result marked uncertain, since the new key did
      // not win the ranking.
      result.alternativeKey = result.key;
      result.hasAlternativeKey = result.hasKey;
      result.key = {diagnostics.openingRoot, true};
      result.hasKey = true;
      result.margin = 0.0;
      result.uncertain = true;
      diagnostics.reason = "opening chord";
    }
  }
  record(trace, diagnostics, result, "opening");

  // A cancellation noticed this late also discards the diagnostics and trace, so a
  // finished-looking route never accompanies a cancelled status.
  if (platform::isCancelled(cancel)) {
    const std::uint64_t frames = result.rangeFrames;
    diagnostics.reset();
    if (trace != nullptr)
      trace->clear();
    return cancelledResult(result, frames, diagnostics);
  }
  return result;
}

} // namespace

KeyDetection& detectKey(KeyDetection& result, const DecodedAudio& audio, DetectionRange range,
                        const std::atomic<bool>* cancel, KeyDiagnostics* diagnostics, KeyDetectionTrace* trace) {
  std::unique_ptr<KeyDiagnostics> own;
  if (diagnostics == nullptr) {
    // The stages write to diagnostics without testing for null, so a caller that passes none gets
    // a private object that lives until this call returns.
    own = std::make_unique<KeyDiagnostics>();
    diagnostics = own.get();
  }
  if (takesConversionPath(audio, range))
    return convertedPath(result, audio, range, cancel, *diagnostics, trace);
  return nativePath(result, audio, range, cancel, *diagnostics, trace);
}

} // namespace sorvane::engine
