#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/DecoderProvenance.h"
#include "decoding/ImportRecords.h"
#include "kit/SampleSource.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

namespace sorvane::prototype {

// The sampler's record of one source: what it is, its decoded audio and where
// it came from. A plain value; copies share the audio and the rendition lease.
struct LoadedSample {
  domain::SampleSource source;
  // May be empty in copies kept only as history.
  std::shared_ptr<const engine::DecodedAudio> audio;
  juce::String displayName;
  // The chosen file, the preserved copy beside a rendition, or the published
  // source WAV of a render.
  juce::File file;
  std::optional<double> tempo;
  juce::File pcmFile;
  // Keeps the rendition's folder; an uncommitted lease deletes it when its
  // last owner goes.
  std::shared_ptr<ImportedPcmLease> pcmLease;
  DecoderProvenance provenance;
};

inline LoadedSample loadedSampleOf(ImportedSample imported) {
  return LoadedSample{std::move(imported.source),
                      std::move(imported.audio),
                      std::move(imported.name),
                      std::move(imported.file),
                      imported.tempo,
                      std::move(imported.renditionFile),
                      std::move(imported.pcmLease),
                      std::move(imported.provenance)};
}

} // namespace sorvane::prototype
