#pragma once

#include "analysis/key/KeyDiagnostics.h"
#include "analysis/key/SpectralPitchObservations.h"

#include <array>
#include <atomic>
#include <vector>

namespace sorvane::engine::key_detail {

using Chroma = std::array<double, 12>;

// Tuning and pitch-class profiles of one profile pass.
struct ProfileEvidence {
  double maxObservationPower = 0.0;
  double framePowerRatio = 0.0;
  double cosineSum = 0.0;
  double sineSum = 0.0;
  double weightSum = 0.0;
  double tuningOffset = 0.0; // semitones
  double tuningConcentration = 0.0;
  double cosineSum2 = 0.0;
  double sineSum2 = 0.0;
  bool tuningAmbiguous = false;
  bool localTuning = false;
  Chroma ordinaryChroma{};
  Chroma balancedChroma{};
  Chroma supportedChroma{};
  std::array<double, 128> noteHistogram{};
  std::array<double, 128> balancedNoteHistogram{};
  std::array<Chroma, keyFrameSlots> frameChroma{};
  std::array<Chroma, 6> segmentChroma{};
  double acceptedPower = 0.0;
  double acceptedOffsetSum = 0.0;
};

// The observations of one window and channel within a pass.
struct WindowObservationRange {
  std::size_t firstObservation = 0;
  std::size_t endObservation = 0;
  std::uint64_t firstSlot = 0;
  std::size_t firstRow = 0;
};

struct TuningSums {
  double cosineSum = 0.0;
  double sineSum = 0.0;
  double weightSum = 0.0;
  double cosineSum2 = 0.0;
  double sineSum2 = 0.0;
};

struct TuningEstimate {
  double offset = 0.0;
  double concentration = 0.0;
  bool halfSemitone = false;
};

// Circular mean of the pitches' fractional parts; when the first moment
// cancels but the second is strong, the pitches sit on a half-semitone grid.
// Leaves `estimate` alone when the weight sum is 0.
void estimateTuning(const TuningSums& sums, TuningEstimate& estimate);

// Normalises the observations' powers in place and folds them into the
// evidence. `certificate`, `passEvidence` may be null. False when cancelled.
// With a trace, `traceIndices` names each observation's trace record.
bool collectProfileEvidence(ProfileEvidence& evidence, std::vector<PitchObservation>& observations,
                            const std::array<double, keyFrameSlots>& framePower, bool wantFrameChroma,
                            KeyPassCertificate* certificate, const std::atomic<bool>* cancel,
                            KeyPassEvidence* passEvidence, const std::vector<WindowObservationRange>& ranges,
                            KeyDetectionTrace* trace = nullptr, const std::vector<std::size_t>* traceIndices = nullptr);

} // namespace sorvane::engine::key_detail
