#pragma once

#include "analysis/SoundLoudness.h"
#include "decoding/DecodedAudio.h"
#include "kit/PadAddress.h"
#include "kit/SampleEditSettings.h"
#include "kit/TypedId.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sorvane::engine {

struct LoudnessMatchOptions {
  static constexpr std::uint64_t maximumBudget = std::uint64_t{1} << 34;

  double targetDb = -18.0;
  double samplePeakCeilingDb = -1.0;
  std::uint64_t channelVisitBudget = maximumBudget; // samples of one channel read or written once

  // Throws std::invalid_argument with the first failing rule.
  void validate() const;
};

struct LoudnessMatchInput {
  domain::PadAddress pad;
  domain::LayerId layerId;
  const DecodedAudio* source = nullptr; // kept alive by the caller
  domain::SampleEditSettings edit;
  std::uint32_t rendererVersion = 0;
  std::optional<double> effectTempo;
};

struct PadLoudnessMatch {
  domain::PadAddress pad;
  domain::LayerId layerId;
  domain::SampleEditSettings currentEdit;
  domain::SampleEditSettings matchedEdit; // currentEdit with the solved gain
  LoudnessMeasurement measurement;
  std::optional<double> matchedLoudness; // empty for a silent sound
  double matchedSamplePeak = 0.0;        // as played, at the matched gain
  bool ceilingLimited = false;
  bool gainLimited = false;
};

struct KitLoudnessMatchPlan {
  std::vector<PadLoudnessMatch> pads;
};

// What solvePadGain shares between the threads of one plan.
struct LoudnessSolveContext {
  const std::atomic<bool>* cancel = nullptr;
  std::span<const LoudnessMatchInput> inputs;
  std::span<const LoudnessRegion> regions;
  LoudnessMatchOptions options;
  double ceiling = 1.0; // linear
};

struct PadLoudnessSolve {
  std::optional<PadLoudnessMatch> match; // empty when cancelled
};

// One new edit gain per pad that brings the sound to the target loudness
// without letting its sample peaks pass the ceiling. The gain is absolute:
// the current gain plays no part, so matching twice gives the same gains.
// Nothing when `cancel` was seen; failures throw with the sentence shown.
std::optional<KitLoudnessMatchPlan> planKitLoudnessMatch(std::span<const LoudnessMatchInput> inputs,
                                                         const LoudnessMatchOptions& options,
                                                         const std::atomic<bool>* cancel, unsigned workers);

PadLoudnessSolve solvePadGain(const LoudnessSolveContext& context, std::size_t index);

namespace loudness_detail {

// The gain (milli-dB, before the peak check) for a sound measured at
// `loudness` dB with linear sample peak `peak`, and what limited it.
struct GainChoice {
  std::int32_t gain = 0;
  bool ceilingLimited = false;
  bool gainLimited = false;
};
GainChoice chooseGain(double loudness, double peak, double targetDb, double ceiling);

} // namespace loudness_detail
} // namespace sorvane::engine
