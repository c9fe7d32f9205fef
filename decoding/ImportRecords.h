#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/DecoderProvenance.h"
#include "kit/SampleSource.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace sorvane::prototype {

// Shared ownership of a freshly written rendition folder; defined with the
// portable PCM rendition.
class ImportedPcmLease;

// Why a sample is loaded; decides what the import leaves behind.
enum class SampleLoadPurpose : std::uint32_t {
  Commit = 0,  // retention lease; a required rendition is created and committed at once
  Prepare = 1, // retention lease; a required rendition is created, its lease committed by the caller
  Preview = 2, // no lease, never a rendition
  Restore = 3, // retention lease, never a rendition
};

// The result of importing one file.
struct ImportedSample {
  domain::SampleSource source;
  std::shared_ptr<const engine::DecodedAudio> audio;
  juce::String name;
  juce::File file;
  std::optional<double> tempo;
  juce::File renditionFile;
  std::shared_ptr<ImportedPcmLease> pcmLease;
  DecoderProvenance provenance;
};

// What every decoder entry returns; `audio` is empty when the decoder
// streamed its samples to a SampleSink.
struct DecodedSample {
  std::shared_ptr<const engine::DecodedAudio> audio;
  DecoderProvenance provenance;
};

// Called once, before any samples, with the final rate, channels and frames.
using FormatSink = std::function<void(std::uint32_t sampleRate, std::uint16_t channels, std::uint64_t frames)>;

// Receives the decoded audio as consecutive blocks of whole interleaved
// frames, in order; the span is valid only during the call.
using SampleSink = std::function<void(std::span<const float> block)>;

// Decoders that stream to a SampleSink use this decoded budget instead of
// the caller's.
inline constexpr std::uint64_t streamingDecodedBudgetBytes = 4294967296ull;

} // namespace sorvane::prototype
