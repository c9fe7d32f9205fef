/*
 * Ranks the 24 keys for an audio range in two passes over the same windows and settles on one
 * result. Each pass gathers pitch observations, condenses them into chroma evidence and runs it
 * through admission, diversity and support tests before the ordinary ranking can set the key.
 * Weaker outcomes are parked as candidates: melodic and deferred ones from balanced chroma, and
 * recovery proposals from passes that failed diversity or support. They are consulted only after
 * both passes, in a fixed order. Pass 0 leaves behind its total power, boundary cue, close ranking
 * and tones, so the passes cannot be swapped.
 */
#include "analysis/key/KeyProfileChoice.h"

#include "analysis/key/IndependentSourceRecovery.h"
#include "analysis/key/KeyRanking.h"
#include "analysis/key/ProfileEvidence.h"
#include "analysis/key/SpectralPitchObservations.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Cancellation.h"

#include <cmath>
#include <memory>
#include <optional>

namespace sorvane::engine::key_detail {
namespace {

// A complete result that is held back together with the pass and ranking it came from, so that the
// diagnostics can be made to match it if it is taken later. The other fields mean nothing while
// present is false.
struct Candidate {
  bool present = false;
  KeyDetection result;
  std::int32_t pass = -1;
  KeyRanking ranking{};
};

double sum(const Chroma& c) {
  double s = 0.0;
  for (const double v : c)
    s += v;
  return s;
}

// Starts from a copy of the base so that the windows and frame counts come along; only the key,
// its scores and its tuning are replaced.
KeyDetection candidateFrom(const KeyDetection& base, MusicalKey key, MusicalKey alternative, double score,
                           double margin, double tuningCents) {
  KeyDetection c = base;
  c.status = KeyDetectionStatus::suggestion;
  c.key = key;
  c.hasKey = true;
  c.alternativeKey = alternative;
  c.hasAlternativeKey = true;
  c.uncertain = true;
  c.score = score;
  c.margin = margin;
  c.tuningCents = tuningCents;
  return c;
}

// Overwrites whatever has been found so far, so a cancelled run never hands back a half-finished
// key. The diagnostics keep what was already written.
KeyDetection& cancelled(KeyDetection& result, std::uint64_t rangeFrames) {
  result = cancelledKeyDetection(rangeFrames);
  return result;
}

void setRanking(KeyPassCertificate& certificate, const KeyRanking& ranking) {
  certificate.ranked = ranking;
  certificate.rankedCount = 24;
}

} // namespace

// Fills and returns the caller's result object. It ends with hasKey false when neither the passes
// nor the fallbacks yield a key.
KeyDetection& chooseKeyProfile(KeyDetection& result, const DecodedAudio& audio, DetectionRange range,
                               const std::atomic<bool>* cancel, KeyDiagnostics& diagnostics, KeyDetectionTrace* trace,
                               std::array<double, 12>& independentProfile, ChannelLayout layout,
                               KeyProfileEvidence& passEvidence) {
  const DetectionWindows windows = musicDetectionWindows(audio, range);
  result = KeyDetection{};
  result.windows = windows.windows;
  result.rangeFrames = windows.rangeFrames;
  result.analysedFrames = windows.analysedFrames;
  result.coversWholeRange = windows.coversWholeRange;
  if (platform::isCancelled(cancel))
    return cancelled(result, windows.rangeFrames);
  AudioProcessingMemory::Scoped reservation(10485760, "Analyzing source key");

  const std::uint32_t sampleRate = audio.sampleRate();
  // Rounds up, so the reduced rate never exceeds 12000: 44100 gives factor 4 and rate 11025, 48000
  // gives factor 4 and 12000, and 8000 gives factor 1.
  const std::uint32_t factor = (sampleRate + 11999) / 12000;
  const double rate = static_cast<double>(sampleRate) / factor;
  const auto taps = designDecimationFilter(factor);

  const std::size_t channelCount = layout.analysedChannels;
  // The trace wants every frame of both passes, so it goes without caches.
  std::vector<SpectrumCache> caches(trace == nullptr ? windows.windows.size() * channelCount : 0);
  std::vector<std::uint64_t> firstSegments;
  {
    // Numbers the six-second segments through all windows, counting a partial one as whole.
    // Windows of 10 s and 13 s hold 2 and 3 segments, so their first numbers are 0 and 2.
    std::uint64_t segments = 0;
    const std::uint64_t span = 6 * static_cast<std::uint64_t>(sampleRate);
    for (const auto& w : windows.windows) {
      firstSegments.push_back(segments);
      segments += (w.endFrame - w.startFrame + span - 1) / span;
    }
  }

  // The starting value lies below every score threshold, so the first qualifying candidate of each
  // kind is taken.
  double bestAdjusted = -1.0;
  double bestMelodic = -1.0;
  double bestDeferred = -1.0;
  BoundaryCue savedCue;
  std::optional<KeyRanking> savedRanking;
  // Collected over both passes: once a key is marked, it stays marked.
  std::array<bool, 24> melodicMarks{};
  std::array<bool, 2> melodicPass{};
  double totalPower0 = 0.0;
  Candidate melodicCandidate;
  Candidate deferredCandidate;
  std::optional<KeyDetection> profileCandidate;
  std::array<Candidate, 4> recovery;
  NarrowbandTones tones;
  tones.dominant.reserve(852);
  tones.secondary.reserve(51120);

  std::vector<PitchObservation> observations;
  observations.reserve(52000);
  std::vector<double> decimated;
  auto evidence = std::make_unique<ProfileEvidence>();

  for (int pass = 0; pass < 2; ++pass) {
    auto& certificate = diagnostics.passes[static_cast<std::size_t>(pass)];
    auto& passRecord = passEvidence.passes[static_cast<std::size_t>(pass)];
    observations.clear();
    std::array<double, keyFrameSlots> framePower{};
    double totalPower = 0.0;
    std::vector<WindowObservationRange> ranges;
    std::vector<std::size_t> traceIndices;
    for (std::size_t w = 0; w < windows.windows.size(); ++w)
      for (std::size_t ci = 0; ci < channelCount; ++ci) {
        const unsigned channel = layout.firstChannel + static_cast<unsigned>(ci);
        // The same cache slot serves a window and channel in both passes, so the second pass can
        // skip decimation once the slot is complete.
        SpectrumCache* cache = caches.empty() ? nullptr : &caches[w * channelCount + ci];
        if ((cache == nullptr || !cache->complete) &&
            !decimateChannel(audio, windows.windows[w], channel, factor, taps, decimated, cancel))
          return cancelled(result, windows.rangeFrames);
        const std::size_t before = observations.size();
        // The start and end are seconds in the source, hence the division by the original rate and
        // not the reduced one.
        const KeyFrameTraceContext context{trace,
                                           pass,
                                           w,
                                           static_cast<double>(windows.windows[w].startFrame) / sampleRate,
                                           static_cast<double>(windows.windows[w].endFrame) / sampleRate,
                                           &traceIndices};
        // Pass 0 uses the limit 60.0 and pass 1 uses 160.0; only pass 0 collects the tones that
        // the recovery at the end needs.
        if (!classifyHarmonicSeries(decimated, rate, firstSegments[w], observations, pass == 0 ? 60.0 : 160.0,
                                    totalPower, framePower, pass == 0 ? &tones : nullptr, channel, cancel, cache,
                                    trace != nullptr ? &context : nullptr))
          return cancelled(result, windows.rangeFrames);
        // When decimation was skipped, the buffer may still hold another window's samples, so the
        // count has to come from the cache.
        const std::uint64_t n = cache != nullptr ? cache->sampleCount : decimated.size();
        // One row for each 4096-sample frame at steps of 1024: 10240 samples give
        // (10240-4096)/1024+1 = 7. The test for short input keeps the unsigned subtraction from
        // wrapping.
        const std::size_t rows = n < 4096 ? 0 : static_cast<std::size_t>((n - 4096) / 1024 + 1);
        // The row offset is the size before the resize below, so it points at the first row of
        // this window and channel.
        ranges.push_back(
            {before, observations.size(), keySegmentFrames * firstSegments[w], passRecord.frameChromaRows.size()});
        passRecord.frameChromaRows.resize(passRecord.frameChromaRows.size() + rows, Chroma{});
      }
    if (platform::isCancelled(cancel))
      return cancelled(result, windows.rangeFrames);
    if (pass == 0) {
      totalPower0 = totalPower;
      tones.totalPower = totalPower;
      if (trace != nullptr) {
        trace->dominantTones = tones.dominant;
        trace->secondaryTones = tones.secondary;
      }
    }
    // Both passes measure their shares against the total power of pass 0.
    const double t = totalPower0;
    KeyTracePassSummary* summary = nullptr;
    if (trace != nullptr) {
      trace->passes.push_back({});
      summary = &trace->passes.back();
      summary->pass = pass;
      summary->totalPower = totalPower;
    }
    const auto propose = [&](const char* label, const KeyRanking& ranking) {
      if (trace != nullptr)
        trace->proposals.push_back({pass, label, ranking});
    };
    certificate.observationCount = observations.size();
    certificate.observationsState = observations.empty() ? checkFailed : checkPassed;
    // An empty pass is skipped, not fatal; the other one can still supply a key.
    if (observations.empty())
      continue;

    *evidence = ProfileEvidence{};
    if (!collectProfileEvidence(*evidence, observations, framePower, windows.coversWholeRange, &certificate, cancel,
                                &passRecord, ranges, trace, &traceIndices))
      return cancelled(result, windows.rangeFrames);
    const auto& e = *evidence;
    // Multiplying by the largest observation power brings the accepted power to the same scale as
    // the total.
    const double accepted = e.acceptedPower * e.maxObservationPower;
    // Stored before the admission test, so the profile is available even if pass 0 is then
    // rejected.
    if (pass == 0)
      independentProfile = e.supportedChroma;
    if (summary != nullptr) {
      summary->maxObservationPower = e.maxObservationPower;
      summary->tuningOffset = e.tuningOffset;
      summary->tuningConcentration = e.tuningConcentration;
      summary->localTuning = e.localTuning;
      summary->acceptedPower = accepted;
      summary->ordinaryChroma = e.ordinaryChroma;
      summary->supportedChroma = e.supportedChroma;
      summary->balancedChroma = e.balancedChroma;
    }
    certificate.acceptedShare = t == 0.0 ? 0.0 : accepted / t;
    // At least 1 % of the reference power has to be accepted: with a total of 200, that is 2.
    certificate.admissionState = accepted >= 0.01 * t ? checkPassed : checkFailed;
    certificate.detail = "raw diagnostic before admission";
    setRanking(certificate, scoreKeys(e.ordinaryChroma, 0));
    propose("raw_profile", certificate.ranked);
    if (0.01 * t > accepted)
      continue;

    // The power-weighted mean offset; 0.12 is reported as 12 cents.
    const double offset = e.acceptedOffsetSum / e.acceptedPower;
    if (pass == 0)
      result.tuningCents = 100.0 * offset;

    BoundaryCue cue;
    if (windows.coversWholeRange)
      cue = computeBoundaryCue(e.frameChroma, e.framePowerRatio);
    // A cue with confidence from pass 0 overrides the one pass 1 computed. It is saved only when
    // pass 0 was not tuned locally.
    if (pass == 1 && savedCue.confidence > 0.0)
      cue = savedCue;
    if (pass == 0 && !e.localTuning)
      savedCue = cue;
    certificate.boundaryCueKey = {cue.tonic, false};
    certificate.boundaryCueConfidence = cue.confidence;

    // Local tuning asks for more: 0.72 against a runner-up at 0.65 fails on its margin of 0.07,
    // while without local tuning 0.60 against 0.58 is enough.
    const double scoreThreshold = e.localTuning ? 0.7 : 0.55;
    const double marginThreshold = e.localTuning ? 0.12 : 0.0;
    const auto reaches = [&](double s, double m) { return s >= scoreThreshold && (!e.localTuning || m >= 0.12); };
    const auto fillProposal = [&](std::size_t slot, MusicalKey key, double s, double m) {
      // Two slots per pass, numbered as in the recovery array: pass 1 with slot 1 is entry 3.
      auto& record = diagnostics.recoveryProposals[static_cast<std::size_t>(pass) * 2 + slot];
      record = {key,
                true,
                s,
                m,
                scoreThreshold,
                marginThreshold,
                s >= scoreThreshold ? checkPassed : checkFailed,
                e.localTuning ? (m >= 0.12 ? checkPassed : checkFailed) : checkNotEvaluated,
                reaches(s, m) ? checkPassed : checkFailed};
    };

    const bool diverse = isChromaDiverse(e.ordinaryChroma);
    certificate.diversityState = diverse ? checkPassed : checkFailed;
    // Too few distinct pitches for an ordinary choice. The pass only proposes both modes of the
    // leading tonic and leaves the mode to the later recovery.
    if (!diverse) {
      KeyRanking q = scoreKeys(e.ordinaryChroma, 0);
      propose("recovery_diversity_profile", q);
      disambiguateRelative(q, e.noteHistogram);
      propose("recovery_diversity_relative", q);
      applyBoundaryCue(q, cue);
      propose("recovery_diversity_cue", q);
      certificate.detail = "recovery proposals: insufficient ordinary diversity";
      setRanking(certificate, q);
      for (std::size_t slot = 0; slot < 2; ++slot) {
        const MusicalKey key{q[0].key.tonic, slot == 1};
        double s = 0.0;
        for (const auto& entry : q)
          if (entry.key == key)
            s = entry.score;
        // Measured against the second place, so a mode ranked lower is clamped to 0. With 0.66 and
        // 0.60 on top, the leader gets 0.06 and its other mode at 0.50 gets 0.
        const double m = std::max(0.0, s - q[1].score);
        fillProposal(slot, key, s, m);
        if (reaches(s, m)) {
          auto& c = recovery[static_cast<std::size_t>(pass) * 2 + slot];
          c.present = true;
          c.pass = pass;
          c.ranking = q;
          c.result = candidateFrom(result, key, key == q[0].key ? q[1].key : q[0].key, s, m, 100.0 * offset);
        }
      }
      continue;
    }

    const double supported = sum(e.supportedChroma);
    bool support = false;
    // With concentrated tuning the supported chroma must be diverse. Otherwise three bins must
    // each carry a third of 1 % of the reference power, which is 1 for a total of 300.
    if (e.tuningConcentration >= 0.65) {
      support = isChromaDiverse(e.supportedChroma);
    } else {
      int bins = 0;
      for (const double v : e.supportedChroma)
        if (e.maxObservationPower * v >= 0.01 * t / 3.0)
          ++bins;
      support = bins >= 3;
    }
    certificate.supportState = support ? checkPassed : checkFailed;
    certificate.supportShare = t == 0.0 ? 0.0 : supported * e.maxObservationPower / t;
    const bool enoughPower = supported * e.maxObservationPower >= 0.01 * t;
    if (support)
      certificate.supportPowerState = enoughPower ? checkPassed : checkFailed;
    // Here the mode is not left open: only the leading key is proposed, in the first slot of the
    // pass.
    if (!support || !enoughPower) {
      KeyRanking q = scoreKeys(e.ordinaryChroma, 0);
      propose("recovery_support_profile", q);
      disambiguateRelative(q, e.noteHistogram);
      propose("recovery_support_relative", q);
      applyBoundaryCue(q, cue);
      propose("recovery_support_cue", q);
      certificate.detail = "recovery proposal: insufficient independent support";
      setRanking(certificate, q);
      const double s = q[0].score;
      const double m = s - q[1].score;
      fillProposal(0, q[0].key, s, m);
      if (reaches(s, m)) {
        auto& c = recovery[static_cast<std::size_t>(pass) * 2];
        c.present = true;
        c.pass = pass;
        c.ranking = q;
        c.result = candidateFrom(result, q[0].key, q[1].key, s, m, 100.0 * offset);
      }
      continue;
    }

    // The ordinary path.
    KeyRanking q = scoreKeys(e.ordinaryChroma, 0);
    bool registerChanged = false;
    // Register agreement needs both passes. Pass 0 saves its ranking before the relative and cue
    // steps touch it, and pass 1 compares its own untouched ranking with that copy.
    if (!e.localTuning && cue.confidence == 0.0) {
      if (pass == 0 && isCloseContest(q))
        savedRanking = q;
      if (pass == 1 && savedRanking)
        registerChanged = applyRegisterAgreement(q, *savedRanking, e.frameChroma, e.framePowerRatio);
    }
    certificate.registerAgreement = registerChanged;
    propose("register_agreement", q);
    bool relativeAdjusted = false;
    // When register agreement has changed the ranking, the relative step is left out and cannot
    // reverse it.
    if (!registerChanged) {
      relativeAdjusted = disambiguateRelative(q, e.noteHistogram);
      propose("relative_disambiguation", q);
    }
    applyBoundaryCue(q, cue);
    propose("boundary_cue", q);
    // A pass that ended early leaves its flag false, which later blocks the melodic candidate.
    melodicPass[static_cast<std::size_t>(pass)] = isMelodic(e.frameChroma);
    for (std::int32_t k = 0; k < 24; ++k)
      if (!melodicMarks[static_cast<std::size_t>(k)])
        melodicMarks[static_cast<std::size_t>(k)] =
            hasBoundaryTriad(e.frameChroma, e.framePowerRatio, MusicalKey::fromIndex(k));

    // Covers a close race between relative keys whose leader has no boundary triad. The balanced
    // chroma may then speak for the runner-up, but the ordinary ranking is not altered here.
    if (!registerChanged && !e.localTuning && e.tuningConcentration >= 0.65 && cue.confidence == 0.0 &&
        melodicPass[static_cast<std::size_t>(pass)] && isCloseContest(q) && q[1].key == relativeKey(q[0].key) &&
        !hasBoundaryTriad(e.frameChroma, e.framePowerRatio, q[0].key)) {
      KeyRanking b = scoreKeys(e.balancedChroma, 0);
      propose("melodic_balanced_profile", b);
      disambiguateRelative(b, e.balancedNoteHistogram);
      propose("melodic_balanced_relative", b);
      if (b[0].key == q[1].key && b[0].score >= 0.55) {
        // Pass 1 carries a handicap of 0.04: its 0.63 counts as 0.59 and does not displace 0.60
        // from pass 0.
        const double s = b[0].score - (pass == 1 ? 0.04 : 0.0);
        if (s > bestMelodic) {
          bestMelodic = s;
          melodicCandidate.present = true;
          melodicCandidate.pass = pass;
          melodicCandidate.ranking = b;
          melodicCandidate.result =
              candidateFrom(result, b[0].key, q[0].key, b[0].score, b[0].score - b[1].score, 100.0 * offset);
        }
      }
    }

    bool balancedUsed = false;
    // A last attempt to lift a weak leader. If the balanced ranking agrees and scores higher, say
    // 0.58 instead of 0.52, it replaces the ordinary one and passes the threshold; if it favours
    // the runner-up, the choice is deferred.
    if (!result.hasKey && q[0].score < 0.55 && !e.localTuning && e.tuningConcentration >= 0.65) {
      KeyRanking b = scoreKeys(e.balancedChroma, 0);
      propose("balanced_profile", b);
      applyBoundaryCue(b, cue);
      propose("balanced_cue", b);
      if (b[0].key == q[0].key && b[0].score > q[0].score) {
        q = b;
        balancedUsed = true;
      } else if (b[0].key == q[1].key && b[0].score >= 0.55) {
        const double s = b[0].score - (pass == 1 ? 0.04 : 0.0);
        if (s > bestDeferred) {
          bestDeferred = s;
          deferredCandidate.present = true;
          deferredCandidate.pass = pass;
          deferredCandidate.ranking = b;
          deferredCandidate.result =
              candidateFrom(result, b[0].key, b[1].key, b[0].score, b[0].score - b[1].score, 100.0 * offset);
        }
      }
    }

    const double a = q[0].score;
    const double m = a - q[1].score;
    propose("final_band", q);
    certificate.detail = balancedUsed ? "balanced ordinary" : "ordinary after register relative and boundary cues";
    setRanking(certificate, q);
    certificate.balancedUsed = balancedUsed;
    certificate.scoreThreshold = scoreThreshold;
    certificate.marginThreshold = marginThreshold;
    certificate.scoreState = a >= scoreThreshold ? checkPassed : checkFailed;
    if (e.localTuning)
      certificate.marginState = m >= 0.12 ? checkPassed : checkFailed;
    // While there is no key, the result shows the best score seen even if it fails the threshold
    // below.
    if (!result.hasKey && a > result.score) {
      result.score = a;
      result.margin = m;
      result.tuningCents = 100.0 * offset;
    }
    if (a < scoreThreshold || (e.localTuning && m < 0.12))
      continue;

    const double adjusted = a - (pass == 1 ? 0.04 : 0.0);
    // Lets pass 1 switch to the relative key despite the handicap. At 0.72 against 0.70 the
    // adjusted 0.68 would lose, but a boundary triad for the new key and none for the old one in
    // either pass decide.
    const bool relativeBoundary = pass == 1 && result.hasKey && !e.localTuning && e.tuningConcentration >= 0.65 &&
                                  a >= result.score && q[0].key == relativeKey(result.key) &&
                                  hasBoundaryTriad(e.frameChroma, e.framePowerRatio, q[0].key) &&
                                  !melodicMarks[static_cast<std::size_t>(result.key.index())];
    certificate.adjustedScore = adjusted;
    // The comparison is strict, so on equal adjusted scores the earlier choice stays. A register
    // change replaces it whatever the scores.
    const bool replaces = !result.hasKey || registerChanged || relativeBoundary || adjusted > bestAdjusted;
    certificate.choiceState = replaces ? checkPassed : checkFailed;
    if (!replaces)
      continue;
    // Has to be read before the key is overwritten, because a relative boundary switch offers the
    // old key as the alternative.
    const MusicalKey replacedKey = result.key;
    const bool replacedHasKey = result.hasKey;
    bestAdjusted = adjusted;
    result.status = KeyDetectionStatus::suggestion;
    result.key = q[0].key;
    result.hasKey = true;
    result.score = a;
    result.margin = m;
    result.tuningCents = 100.0 * offset;
    bool uncertain = balancedUsed || relativeAdjusted || e.tuningAmbiguous || m < 0.08 ||
                     e.tuningConcentration < 0.65 || pass == 1 || e.localTuning;
    // One diverse segment that clearly ranks another key first, above 0.65 and more than 0.08
    // ahead, is enough to make the result uncertain.
    for (const auto& row : e.segmentChroma) {
      if (!isChromaDiverse(row))
        continue;
      const KeyRanking r = scoreKeys(row, 0);
      if (r[0].score > 0.65 && r[0].score - r[1].score > 0.08 && !(r[0].key == q[0].key))
        uncertain = true;
    }
    result.uncertain = uncertain;
    if (relativeBoundary) {
      result.alternativeKey = replacedKey;
      result.hasAlternativeKey = replacedHasKey;
    } else if (!uncertain && m >= 0.18) {
      result.hasAlternativeKey = false;
    } else {
      result.alternativeKey = q[1].key;
      result.hasAlternativeKey = true;
    }
    // Renewed or cleared with each accepted choice, so an admission from pass 0 cannot replace a
    // key set by pass 1.
    if (!e.localTuning && !balancedUsed && e.tuningConcentration >= 0.65)
      profileCandidate = admitProfileChoice(result, q, e.ordinaryChroma, e.balancedChroma, cue);
    else
      profileCandidate.reset();
    // The exact text matters: isReviewableChoice accepts only "ordinary".
    diagnostics.reason = relativeBoundary ? "relative boundary"
                         : balancedUsed   ? "balanced dynamics ordinary"
                                          : "ordinary";
    diagnostics.passIndex = pass;
    diagnostics.detail = certificate.detail;
    diagnostics.ranked = q;
    diagnostics.rankedCount = 24;
  }

  if (platform::isCancelled(cancel))
    return cancelled(result, windows.rangeFrames);
  const auto take = [&](const Candidate& c, const char* reason, const char* detail) -> KeyDetection& {
    result = c.result;
    diagnostics.reason = reason;
    diagnostics.passIndex = c.pass;
    diagnostics.detail = detail;
    diagnostics.ranked = c.ranking;
    diagnostics.rankedCount = 24;
    return result;
  };
  // The candidate must have been raised against the very key now chosen, both passes must be
  // melodic, and that key must lack a boundary triad in both. Both scores already include the
  // handicap of pass 1.
  if (result.hasKey && melodicCandidate.present && melodicPass[0] && melodicPass[1] &&
      melodicCandidate.result.alternativeKey == result.key && bestMelodic > bestAdjusted &&
      !melodicMarks[static_cast<std::size_t>(result.key.index())])
    return take(melodicCandidate, "melodic relative", "balanced melodic relative");
  if (result.hasKey) {
    // Pass index and ranking stay those of the pass that set the key; only the result and its
    // labels change.
    if (profileCandidate) {
      result = *profileCandidate;
      diagnostics.reason = "profile choice";
      diagnostics.detail = "admission before profile choice";
    }
    return result;
  }
  // Reached only without a key, and tried before the source recovery.
  if (deferredCandidate.present)
    return take(deferredCandidate, "deferred dynamics", "balanced deferred dynamics");

  // Entries 0 and 1 belong to pass 0, entries 2 and 3 to pass 1; an unused slot stays empty.
  std::array<std::optional<KeyDetection>, 4> proposals;
  for (std::size_t k = 0; k < 4; ++k)
    if (recovery[k].present)
      proposals[k] = recovery[k].result;
  if (auto recovered = recoverIndependentSourceKey(tones, rate, proposals, cancel, &diagnostics)) {
    if (platform::isCancelled(cancel))
      return cancelled(result, windows.rangeFrames);
    result = *recovered;
    diagnostics.reason = "independent source recovery";
    diagnostics.detail = "recovery proposal view (certificate selects mode)";
    // The index addresses the certificates, so it is checked first; with another value the ranking
    // is left as it was.
    if (diagnostics.passIndex == 0 || diagnostics.passIndex == 1) {
      diagnostics.ranked = diagnostics.passes[static_cast<std::size_t>(diagnostics.passIndex)].ranked;
      diagnostics.rankedCount = 24;
    }
    return result;
  }
  if (platform::isCancelled(cancel))
    return cancelled(result, windows.rangeFrames);
  // No key was found, yet the windows, frame counts and best failed score are still reported.
  return result;
}

} // namespace sorvane::engine::key_detail
