/*
 * Computes envelopes and periodicity records on first request and hands back the stored entry
 * afterwards. A periodicity request goes through the envelope lookup, so both results share one
 * entry, and the store starts out with the plain envelopes of the analysis phase.
 */
#include "analysis/tempo/TempoFeatureCache.h"

#include "analysis/tempo/BandEnergyEnvelope.h"
#include "analysis/tempo/SpectralFluxEnvelope.h"

namespace sorvane::engine::tempo_detail {

TempoFeatureCache::TempoFeatureCache(const DecodedAudio& audio, platform::CancelFlag cancel, EnvelopeCache& analysis)
    : audio_(audio), cancel_(cancel) {
  for (EnvelopeCacheEntry& entry : analysis)
    entries_.push_back({TempoFeatureKind::plainOnset, entry.window, std::move(entry.envelope), std::nullopt});
  // The vectors above were moved from, and tempoPass judges by the size of its cache which windows
  // are still to compute, so the emptied entries must not stay.
  analysis.clear();
}

TempoFeature& TempoFeatureCache::envelope(TempoFeatureKind kind, DetectionRange range) {
  // Ranges match by their literal frames: {0, 0} and {0, n} would make two entries.
  for (TempoFeature& entry : entries_)
    if (entry.kind == kind && entry.range.startFrame == range.startFrame && entry.range.endFrame == range.endFrame)
      return entry;
  std::vector<double> values;
  switch (kind) {
  case TempoFeatureKind::plainOnset:
    values = fluxEnvelope(audio_, range, cancel_, false);
    break;
  case TempoFeatureKind::circularOnset:
    values = fluxEnvelope(audio_, range, cancel_, true);
    break;
  case TempoFeatureKind::bandFluxOnset:
    values = bandEnergyEnvelope(audio_, range, cancel_, 0.08, nullptr);
    break;
  case TempoFeatureKind::wideCircularOnset:
    values = wideFluxEnvelope(audio_, range, cancel_);
    break;
  }
  entries_.push_back({kind, range, std::move(values), std::nullopt});
  return entries_.back();
}

const Periodicity& TempoFeatureCache::periodicity(TempoFeatureKind kind, DetectionRange range) {
  TempoFeature& entry = envelope(kind, range);
  if (!entry.periodicity)
    entry.periodicity = analysePeriodicity(entry.envelope, envelopeRate(audio_.sampleRate()), cancel_);
  return *entry.periodicity;
}

} // namespace sorvane::engine::tempo_detail
