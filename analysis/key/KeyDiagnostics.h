#pragma once

#include "analysis/key/KeyDetection.h"
#include "analysis/key/SpectralPitchObservations.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::engine {

struct RankedKey {
  MusicalKey key;
  double score = 0.0;
};

using KeyRanking = std::array<RankedKey, 24>; // every key once, best first

// Check states of a certificate: 0 not evaluated, 1 passed, 2 failed.
enum : std::uint8_t { checkNotEvaluated = 0, checkPassed = 1, checkFailed = 2 };

// What one profile pass found and which admission checks it passed.
struct KeyPassCertificate {
  std::uint64_t observationCount = 0;
  std::uint64_t tunedObservations = 0;
  std::uint64_t tunedSupportedObservations = 0;
  double tuningConcentration = 0.0;
  double acceptedShare = 0.0;
  double supportShare = 0.0;
  double scoreThreshold = 0.0;
  double marginThreshold = 0.0;
  double adjustedScore = 0.0;
  MusicalKey boundaryCueKey{-1, false};
  double boundaryCueConfidence = 0.0;
  bool localTuning = false;
  bool tuningAmbiguous = false;
  bool balancedUsed = false;
  bool registerAgreement = false;
  std::uint8_t observationsState = checkNotEvaluated;
  std::uint8_t admissionState = checkNotEvaluated;
  std::uint8_t diversityState = checkNotEvaluated;
  std::uint8_t supportState = checkNotEvaluated;
  std::uint8_t supportPowerState = checkNotEvaluated;
  std::uint8_t scoreState = checkNotEvaluated;
  std::uint8_t marginState = checkNotEvaluated;
  std::uint8_t choiceState = checkNotEvaluated;
  const char* detail = "not evaluated";
  std::uint32_t rankedCount = 0;
  KeyRanking ranked{};
};

struct RecoveryProposalRecord {
  MusicalKey key;
  bool present = false;
  double score = 0.0;
  double margin = 0.0;
  double scoreThreshold = 0.0;
  double marginThreshold = 0.0;
  std::uint8_t scoreState = checkNotEvaluated;
  std::uint8_t marginState = checkNotEvaluated;
  std::uint8_t overallState = checkNotEvaluated;
};

struct KeyShortlist {
  std::int32_t nativeKey = -1;
  const char* reason = "";
  std::int32_t passIndex = -1;
  bool strictReview = false;
  bool openingCandidate = false;
  std::array<bool, 24> candidates{};
  std::array<bool, 24> eligible{};
};

// The profile evidence of one pass that the reviews read after the choice.
struct KeyPassEvidence {
  std::array<double, 12> ordinaryChroma{};
  std::array<double, 12> balancedChroma{};
  std::array<double, 12> supportedChroma{};
  std::array<double, 12> sustainedChroma{};
  std::array<double, 128> noteHistogram{};
  std::array<double, 72> fineTuningHistogram{};
  std::vector<std::array<double, 12>> frameChromaRows;
  double tuningConcentration = 0.0;
  std::array<double, 24> keyScores{}; // by key index, from the certificate's ranking
  double supportShare = 0.0;
  double supportState = 0.0;
};

struct KeyProfileEvidence {
  std::int32_t nativeKey = -1;
  double score = 0.0;
  double margin = 0.0;
  std::array<KeyPassEvidence, 2> passes;
};

// Values the classifier reviews read: per evidence set two pass blocks of 166
// values and 300 whitened values.
struct KeyClassifierEvidence {
  bool present = false;
  std::vector<double> primary;
  std::unique_ptr<std::vector<double>> secondary;
};

struct KeyDiagnostics {
  const char* reason = "abstention";
  std::int32_t passIndex = -1;
  const char* detail = "not evaluated";
  std::uint32_t rankedCount = 0;
  KeyRanking ranked{};
  std::array<KeyPassCertificate, 2> passes{};
  std::array<RecoveryProposalRecord, 4> recoveryProposals{}; // pass x 2 + slot
  KeyShortlist shortlist;
  bool shortlistPresent = false;
  std::array<bool, 24> shortlisted{};
  std::array<double, 24> primaryProbability{};
  std::array<double, 24> secondaryProbability{};
  std::array<double, 24> averageProbability{};
  bool shortlistEvaluated = false;
  // The independent source recovery of the profile choice.
  std::uint8_t independentEvaluated = checkNotEvaluated;
  std::uint8_t independentTonesState = checkNotEvaluated;
  std::uint8_t independentPowerState = checkNotEvaluated;
  std::uint8_t independentTuningState = checkNotEvaluated;
  double independentConcentration = 0.0;
  std::uint8_t independentVarietyState = checkNotEvaluated;
  std::array<MusicalKey, 4> independentCandidateKeys{};
  std::array<bool, 4> independentCandidateHasKey{};
  std::array<bool, 4> candidateConfirmed{};
  std::array<std::uint8_t, 4> distinctTonesState{};
  std::array<std::uint8_t, 4> toneEnergyState{};
  std::array<std::uint8_t, 4> degreeSeparationState{};
  std::int32_t openingRoot = -1;
  bool openingPresent = false;
  MusicalKey openingReplacedKey;
  bool openingReplacedHasKey = false;
  const char* openingReplacedReason = "";

  void reset() { *this = KeyDiagnostics{}; }
};

// One step of the route a decision took.
struct KeyRouteEvent {
  std::string label;
  KeyDetectionStatus status = KeyDetectionStatus::noClearKey;
  MusicalKey key;
  bool hasKey = false;
  std::string reason;
  std::int32_t passIndex = -1;
};

// What one profile pass measured before its choice.
struct KeyTracePassSummary {
  std::int32_t pass = 0;
  double totalPower = 0.0;
  double maxObservationPower = 0.0;
  double tuningOffset = 0.0; // semitones
  double tuningConcentration = 0.0;
  bool localTuning = false;
  double acceptedPower = 0.0;
  std::array<double, 12> ordinaryChroma{};
  std::array<double, 12> supportedChroma{};
  std::array<double, 12> balancedChroma{};
};

// One ranking the profile choice considered, under the label of its step.
struct KeyTraceProposal {
  std::int32_t pass = 0;
  std::string label;
  KeyRanking ranking{};
};

// One analysed frame of a profile pass and where its classification stopped.
struct KeyTraceFrame {
  std::int32_t pass = 0;
  std::uint64_t slot = 0;
  std::uint64_t window = 0;
  std::uint64_t channel = 0;
  double startSeconds = 0.0; // of the source
  double endSeconds = 0.0;
  double meanSquare = 0.0;
  bool hasBandPower = false;
  double bandPower = 0.0;
  bool hasPeakShare = false;
  double peakShare = 0.0;
  bool hasFundamental = false;
  double fundamental = 0.0; // Hz
  const char* label = "silence";
};

// One spectral peak of a frame with band power.
struct KeyTracePeak {
  std::int32_t pass = 0;
  std::uint64_t slot = 0;
  std::uint64_t channel = 0;
  double frequency = 0.0;
  double midi = 0.0;
  double amplitude = 0.0;
  double concentration = 0.0;
  std::int32_t octave = 0;
  bool kept = false;   // among the frame's 60 strongest
  bool inBand = false; // at or above the pass's floor
};

// One candidate peak or single-series result of a frame, and what the
// profile evidence then made of its observation.
struct KeyTraceObservation {
  std::int32_t pass = 0;
  std::uint64_t slot = 0;
  std::uint64_t channel = 0;
  std::optional<std::size_t> peakIndex; // the frame's KeyTracePeak of the same frequency
  double frequency = 0.0;
  double midi = 0.0;
  std::int32_t octave = 0;
  const char* kind = "peak"; // or "single_series"
  std::optional<double> relativeAmplitude;
  bool aboveFloor = false;
  std::optional<double> weightFactor; // 1, or 0.05 for an overtone
  std::optional<double> overtoneOf;   // Hz of the stronger peak
  std::optional<double> harmonicNumber;
  const char* weightLabel = "unsupported";  // "series_power", "concentration", "harmonic"
  std::optional<double> supportingHarmonic; // Hz
  std::optional<double> relativePower;
  std::optional<double> scale;
  std::optional<double> power;
  std::optional<double> supportedPower;
  // Filled by the profile evidence.
  std::optional<double> normalisedPower;
  std::optional<double> normalisedSupportedPower;
  const char* tuning = ""; // "local" or "global"
  std::optional<double> tuningOffset;
  std::optional<double> tuningConcentration;
  bool tuningReached = false;
  std::optional<double> deviationCents;
  bool withinDeviation = false;
  std::optional<std::int32_t> pitchClass;
  std::optional<double> weight;
  std::optional<double> chroma;
  std::optional<double> supportedChroma;
  std::optional<double> balancedChroma;
};

// Optional record of a detection for tools and tests; the product passes none.
struct KeyDetectionTrace {
  std::vector<KeyTracePassSummary> passes;
  std::vector<KeyTraceProposal> proposals;
  std::vector<KeyTraceFrame> frames;
  std::vector<KeyTracePeak> peaks;
  std::vector<KeyTraceObservation> observations;
  std::vector<NarrowbandTone> dominantTones;
  std::vector<NarrowbandTone> secondaryTones;
  std::vector<KeyRouteEvent> route;

  void clear() { *this = KeyDetectionTrace{}; }
};

} // namespace sorvane::engine
