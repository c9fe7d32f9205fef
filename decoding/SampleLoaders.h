#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/DecoderProvenance.h"
#include "decoding/ImportRecords.h"
#include "decoding/PreviewPcmFile.h"
#include "kit/SampleSource.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sorvane::prototype {

// A sample loaded the way the import loads it, with its decoded audio on
// disk instead of in memory.
struct StreamedSample {
  domain::SampleSource source;
  std::shared_ptr<const PreviewPcmFile> pcm;
  juce::String name;
  juce::File file;
  std::optional<double> tempo;
  DecoderProvenance provenance;
};

struct SamplePreviewAudio {
  std::shared_ptr<const engine::DecodedAudio> audio;
  std::optional<double> tempo;
};

// Same checks, SHA-256, fingerprint, stable ID and stem retention as
// importSampleSource, but the decoded samples go to a temporary PCM file and
// the processing memory held stays under 36 MiB whatever the length. Never
// writes a portable PCM rendition. Callers pass Preview or Restore.
StreamedSample loadSampleFileToDisk(const juce::File& file, const std::function<bool()>& shouldCancel,
                                    SampleLoadPurpose purpose);

// Decodes a file of up to 64 MiB into memory at its own rate for auditioning,
// when its audio and a copy converted to `outputRate` fit `budgetBytes`;
// empty when the caller should stream it instead.
std::optional<SamplePreviewAudio> loadSamplePreviewAudio(const juce::File& file, std::uint32_t outputRate,
                                                         std::uint64_t budgetBytes,
                                                         const std::function<bool()>& shouldCancel);

} // namespace sorvane::prototype
