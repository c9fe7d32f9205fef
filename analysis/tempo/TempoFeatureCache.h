#pragma once

#include "analysis/MusicDetectionWindows.h"
#include "analysis/TempoDetection.h"
#include "analysis/tempo/Periodicity.h"
#include "analysis/tempo/PulseAnalysis.h"
#include "decoding/DecodedAudio.h"
#include "platform/Cancellation.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace sorvane::engine::tempo_detail {

enum class TempoFeatureKind : std::int32_t {
  plainOnset = 0,       // the spectral flux envelope of the range
  circularOnset = 1,    // the same with the range treated as a loop
  bandFluxOnset = 2,    // the band energy envelope with the level floor 0.08
  wideCircularOnset = 3 // the 4096-point flux envelope as a loop
};

struct TempoFeature {
  TempoFeatureKind kind = TempoFeatureKind::plainOnset;
  DetectionRange range;
  std::vector<double> envelope;
  std::optional<Periodicity> periodicity;
};

// Every envelope and periodicity record that the evaluation asks for,
// computed at most once per detection. Entries never move, so references to
// them stay valid while the cache lives.
class TempoFeatureCache {
public:
  // Takes over the plain envelopes of the analysis phase, leaving it empty.
  TempoFeatureCache(const DecodedAudio& audio, platform::CancelFlag cancel, EnvelopeCache& analysis);

  TempoFeature& envelope(TempoFeatureKind kind, DetectionRange range);
  const Periodicity& periodicity(TempoFeatureKind kind, DetectionRange range);

  IndependentPulseAnalysis& pulseSlot() noexcept { return pulse_; }
  const DecodedAudio& audio() const noexcept { return audio_; }
  platform::CancelFlag cancel() const noexcept { return cancel_; }
  std::size_t size() const noexcept { return entries_.size(); }

private:
  const DecodedAudio& audio_;
  platform::CancelFlag cancel_;
  IndependentPulseAnalysis pulse_;
  std::deque<TempoFeature> entries_;
};

} // namespace sorvane::engine::tempo_detail
