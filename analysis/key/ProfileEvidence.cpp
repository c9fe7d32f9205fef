/*
 * Folds pitch observations into the chromas and note histograms that serve as key evidence.
 * collectProfileEvidence first scales powers by the strongest observation and gathers tuning sums,
 * globally and per frame slot; estimateTuning turns these into offsets, and resolveHalfSemitone
 * settles those that could be half a semitone off. With the tuning fixed, each observation is
 * tested, weighted and added to its pitch class. Optional pass evidence, certificate and trace
 * record extra results along the way.
 */
#include "analysis/key/ProfileEvidence.h"

#include "platform/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvane::engine::key_detail {
namespace {

constexpr double twoPi = 2.0 * std::numbers::pi;

// Adding 12 before the second modulo keeps negatives in range: -1 maps to 11.
std::size_t pitchClassOf(double rounded) {
  const auto n = static_cast<long long>(rounded);
  return static_cast<std::size_t>(((n % 12) + 12) % 12);
}

// Equal powers at 60.0 and 60.5 cancel in the first pair of sums but add up in the second, whose
// angle turns twice per semitone.
void add(TuningSums& sums, double midi, double p) {
  sums.cosineSum += p * std::cos(twoPi * midi);
  sums.sineSum += p * std::sin(twoPi * midi);
  sums.weightSum += p;
  sums.cosineSum2 += p * std::cos(2.0 * twoPi * midi);
  sums.sineSum2 += p * std::sin(2.0 * twoPi * midi);
}

double sumOfSquares(const Chroma& c) {
  double s = 0.0;
  for (const double v : c)
    s += v * v;
  return s;
}

// Of the two roundings half a semitone apart, keeps the one whose histogram
// is clearly more peaked, or zeroes the concentration when neither is.
void resolveHalfSemitone(const Chroma& a, const Chroma& b, TuningEstimate& estimate) {
  // A 2 % lead decides. With an offset of 0.2, squares of 1.00 and 1.05 move it to -0.3; 1.00 and
  // 1.01 count as a tie, and the zero concentration then fails the later thresholds.
  const double sa = sumOfSquares(a);
  const double sb = sumOfSquares(b);
  if (sb > 1.02 * sa)
    estimate.offset = std::remainder(estimate.offset + 0.5, 1.0);
  else if (sa <= 1.02 * sb)
    estimate.concentration = 0.0;
}

} // namespace

// Without any weight the estimate stays as the caller passed it, which also avoids dividing by
// zero.
void estimateTuning(const TuningSums& sums, TuningEstimate& estimate) {
  if (sums.weightSum == 0.0)
    return;
  estimate.offset = std::atan2(sums.sineSum, sums.cosineSum) / twoPi;
  estimate.concentration = std::hypot(sums.cosineSum, sums.sineSum) / sums.weightSum;
  estimate.halfSemitone = false;
  const double second = std::hypot(sums.cosineSum2, sums.sineSum2) / sums.weightSum;
  if (estimate.concentration < 0.4 && second > 0.75) {
    // Places the offset midway between the two clusters. Equal power at 60.0 and 60.5 gives 0.25,
    // so both round to note 60. The rival reading half a semitone away would pair 60.5 with 61.0
    // instead, and the caller must choose.
    estimate.offset = std::remainder(std::atan2(sums.sineSum2, sums.cosineSum2) / (2.0 * twoPi) + 0.25, 0.5);
    estimate.concentration = second;
    estimate.halfSemitone = true;
  }
}

// Needs at least one observation, with every frame below keyFrameSlots. Observation powers are
// rescaled in place, and the evidence sums are added to, not reset. A cancel returns false and can
// leave the evidence partly filled.
bool collectProfileEvidence(ProfileEvidence& evidence, std::vector<PitchObservation>& observations,
                            const std::array<double, keyFrameSlots>& framePower, bool wantFrameChroma,
                            KeyPassCertificate* certificate, const std::atomic<bool>* cancel,
                            KeyPassEvidence* passEvidence, const std::vector<WindowObservationRange>& ranges,
                            KeyDetectionTrace* trace, const std::vector<std::size_t>* traceIndices) {
  // The trace record of observation i, when there is one.
  const auto traced = [&](std::size_t i) -> KeyTraceObservation* {
    if (trace == nullptr || traceIndices == nullptr || i >= traceIndices->size() ||
        (*traceIndices)[i] >= trace->observations.size())
      return nullptr;
    return &trace->observations[(*traceIndices)[i]];
  };
  double maxPower = observations.front().power;
  for (const auto& o : observations)
    maxPower = std::max(maxPower, o.power);
  evidence.maxObservationPower = maxPower;
  // Taken before the powers are scaled, so multiplying by maxPower later gives back the loudest
  // slot's power.
  evidence.framePowerRatio = *std::max_element(framePower.begin(), framePower.end()) / maxPower;

  TuningSums global;
  std::vector<TuningSums> local(keyFrameSlots);
  for (std::size_t i = 0; i < observations.size(); ++i) {
    if (i % 256 == 0 && platform::isCancelled(cancel))
      return false;
    auto& o = observations[i];
    o.power /= maxPower;
    o.supportedPower /= maxPower;
    if (auto* record = traced(i)) {
      record->normalisedPower = o.power;
      record->normalisedSupportedPower = o.supportedPower;
    }
    if (passEvidence != nullptr) {
      const double fraction = o.midi - std::floor(o.midi);
      // A semitone is split into 72 bins, so 60.25 falls into bin 18. The modulo catches a
      // fraction that rounds up to 1.
      const auto bin = static_cast<std::size_t>(std::trunc(fraction * 72.0)) % 72;
      passEvidence->fineTuningHistogram[bin] += o.power;
    }
    add(global, o.midi, o.power);
    add(local[o.frame], o.midi, o.power);
  }
  evidence.cosineSum = global.cosineSum;
  evidence.sineSum = global.sineSum;
  evidence.weightSum = global.weightSum;
  evidence.cosineSum2 = global.cosineSum2;
  evidence.sineSum2 = global.sineSum2;

  TuningEstimate globalTuning;
  estimateTuning(global, globalTuning);
  std::vector<TuningEstimate> slotTuning(keyFrameSlots);
  bool anySlotHalf = false;
  for (std::size_t s = 0; s < keyFrameSlots; ++s)
    if (local[s].weightSum != 0.0) {
      estimateTuning(local[s], slotTuning[s]);
      anySlotHalf = anySlotHalf || slotTuning[s].halfSemitone;
    }

  if (globalTuning.halfSemitone || anySlotHalf) {
    Chroma globalA{};
    Chroma globalB{};
    std::vector<Chroma> slotA;
    std::vector<Chroma> slotB;
    if (anySlotHalf) {
      slotA.assign(keyFrameSlots, Chroma{});
      slotB.assign(keyFrameSlots, Chroma{});
    }
    for (const auto& o : observations) {
      if (globalTuning.halfSemitone) {
        // Both readings are tallied side by side, since the choice rests on which histogram is
        // more peaked.
        globalA[pitchClassOf(std::round(o.midi - globalTuning.offset))] += o.power;
        globalB[pitchClassOf(std::round(o.midi - globalTuning.offset - 0.5))] += o.power;
      }
      const auto& t = slotTuning[o.frame];
      if (t.halfSemitone) {
        slotA[o.frame][pitchClassOf(std::round(o.midi - t.offset))] += o.power;
        slotB[o.frame][pitchClassOf(std::round(o.midi - t.offset - 0.5))] += o.power;
      }
    }
    if (globalTuning.halfSemitone)
      resolveHalfSemitone(globalA, globalB, globalTuning);
    for (std::size_t s = 0; s < keyFrameSlots && anySlotHalf; ++s)
      if (slotTuning[s].halfSemitone)
        resolveHalfSemitone(slotA[s], slotB[s], slotTuning[s]);
  }
  evidence.tuningOffset = globalTuning.offset;
  evidence.tuningConcentration = globalTuning.concentration;
  evidence.tuningAmbiguous = globalTuning.halfSemitone;
  // A tie in resolveHalfSemitone left 0 here, so it too switches to the per-slot tunings.
  evidence.localTuning = globalTuning.concentration < 0.4;
  if (certificate != nullptr) {
    certificate->tuningConcentration = evidence.tuningConcentration;
    certificate->localTuning = evidence.localTuning;
    certificate->tuningAmbiguous = evidence.tuningAmbiguous;
  }

  const auto tuningOf = [&](const PitchObservation& o) -> const TuningEstimate& {
    return evidence.localTuning ? slotTuning[o.frame] : globalTuning;
  };
  // In effect only slot tunings can miss their threshold: the global one is used just when it is
  // not below 0.4.
  const double threshold = evidence.localTuning ? 0.65 : 0.4;

  // Stable observations held into the next frame slot are sustained.
  std::vector<bool> sustained;
  if (passEvidence != nullptr) {
    sustained.assign(observations.size(), false);
    std::vector<bool> stable(observations.size(), false);
    // These tests mirror the ones in the accepting loop further down and have to change with them;
    // supported power is required on top.
    for (std::size_t i = 0; i < observations.size(); ++i) {
      const auto& o = observations[i];
      const auto& t = tuningOf(o);
      const double shifted = o.midi - t.offset;
      stable[i] =
          o.supportedPower > 0.0 && t.concentration >= threshold && std::abs(shifted - std::round(shifted)) <= 0.3;
    }
    std::size_t visited = 0;
    // Observations of a range must be grouped by ascending slot. Starting afresh for each range
    // keeps the end of one from linking to the start of the next.
    for (const auto& range : ranges) {
      std::size_t previousBegin = 0;
      std::size_t previousEnd = 0;
      bool havePrevious = false;
      std::size_t i = range.firstObservation;
      while (i < range.endObservation) {
        if (platform::isCancelled(cancel))
          return false;
        const std::uint64_t slot = observations[i].frame;
        std::size_t end = i;
        while (end < range.endObservation && observations[end].frame == slot) {
          if (++visited % 256 == 0 && platform::isCancelled(cancel))
            return false;
          ++end;
        }
        // A slot without observations breaks the link.
        if (havePrevious && observations[previousBegin].frame + 1 == slot)
          for (std::size_t a = i; a < end; ++a) {
            if (!stable[a])
              continue;
            // The raw pitches are compared, so differing slot offsets do not matter. 69.02
            // followed by 69.08 marks both as sustained.
            for (std::size_t b = previousBegin; b < previousEnd; ++b)
              if (stable[b] && std::abs(observations[a].midi - observations[b].midi) < 0.1) {
                sustained[a] = true;
                sustained[b] = true;
              }
          }
        previousBegin = i;
        previousEnd = end;
        havePrevious = true;
        i = end;
      }
    }
  }

  // The row of the pass evidence's frame chroma list that holds an observation.
  std::vector<std::size_t> rowOf;
  if (passEvidence != nullptr) {
    // The largest index stands for no row; the size check in the loop below then skips it.
    rowOf.assign(observations.size(), ~std::size_t{0});
    for (const auto& range : ranges)
      for (std::size_t i = range.firstObservation; i < range.endObservation; ++i)
        rowOf[i] = range.firstRow + static_cast<std::size_t>(observations[i].frame - range.firstSlot);
  }

  // framePower was never scaled, so the loudest value is brought back to the same units.
  const double loudest = evidence.framePowerRatio * maxPower;
  for (std::size_t i = 0; i < observations.size(); ++i) {
    if (i % 256 == 0 && platform::isCancelled(cancel))
      return false;
    const auto& o = observations[i];
    const auto& t = tuningOf(o);
    auto* record = traced(i);
    if (record != nullptr) {
      record->tuning = evidence.localTuning ? "local" : "global";
      record->tuningOffset = t.offset;
      record->tuningConcentration = t.concentration;
      record->tuningReached = t.concentration >= threshold;
    }
    if (t.concentration < threshold)
      continue;
    // Counted before the deviation test, so both sums include observations that are then dropped
    // for lying between notes.
    evidence.acceptedPower += o.power;
    evidence.acceptedOffsetSum += o.power * t.offset;
    const double shifted = o.midi - t.offset;
    const double n = std::round(shifted);
    const double d = shifted - n;
    if (record != nullptr) {
      record->deviationCents = 100.0 * d;
      record->withinDeviation = std::abs(d) <= 0.3;
    }
    if (std::abs(d) > 0.3)
      continue;
    if (certificate != nullptr) {
      ++certificate->tunedObservations;
      if (o.supportedPower > 0.0)
        ++certificate->tunedSupportedObservations;
    }
    // The weight falls from 1 on the note to 0.5 at a deviation of 0.25 and about 0.35 at the
    // limit of 0.3. Pitch 69.35 with offset 0.1 adds half its power to class 9.
    const double c = std::cos(std::numbers::pi * d);
    const double w = c * c;
    const double j = w * o.power;
    const std::size_t k = pitchClassOf(n);
    evidence.ordinaryChroma[k] += j;
    evidence.supportedChroma[k] += w * o.supportedPower;
    if (passEvidence != nullptr) {
      if (rowOf[i] < passEvidence->frameChromaRows.size())
        passEvidence->frameChromaRows[rowOf[i]][k] += j;
      if (sustained[i])
        passEvidence->sustainedChroma[k] += w * o.supportedPower;
    }
    // Lifts quiet slots: a quarter of the loudest power gives 2, and anything below a sixteenth is
    // held at 4.
    const double q = std::min(std::sqrt(loudest / framePower[o.frame]), 4.0);
    evidence.balancedChroma[k] += q * j;
    if (record != nullptr) {
      record->pitchClass = static_cast<std::int32_t>(k);
      record->weight = w;
      record->chroma = j;
      record->supportedChroma = w * o.supportedPower;
      record->balancedChroma = q * j;
    }
    // Notes outside 0 to 127 still count in the chromas.
    if (n >= 0.0 && n < 128.0) {
      evidence.noteHistogram[static_cast<std::size_t>(n)] += j;
      evidence.balancedNoteHistogram[static_cast<std::size_t>(n)] += q * j;
    }
    if (o.segment < 6)
      evidence.segmentChroma[o.segment][k] += j;
    if (wantFrameChroma)
      evidence.frameChroma[o.frame][k] += j;
  }
  // Reached only after a full loop, so a cancelled pass does not copy partial chromas.
  if (passEvidence != nullptr) {
    passEvidence->ordinaryChroma = evidence.ordinaryChroma;
    passEvidence->balancedChroma = evidence.balancedChroma;
    passEvidence->supportedChroma = evidence.supportedChroma;
    passEvidence->noteHistogram = evidence.noteHistogram;
    passEvidence->tuningConcentration = evidence.tuningConcentration;
  }
  return true;
}

} // namespace sorvane::engine::key_detail
