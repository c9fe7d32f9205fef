#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/ImportRecords.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace sorvane::prototype {

// STREAMINFO of a FLAC image whose metadata blocks all passed the walk.
struct FlacStreamInfo {
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint64_t totalSamples = 0;
  std::uint32_t minBlockSize = 0;
  std::uint32_t maxBlockSize = 0;
  std::uint32_t minFrameSize = 0;
  std::uint32_t maxFrameSize = 0;
  std::uint64_t firstFrameOffset = 0;
};

inline constexpr std::size_t maximumFlacMetadataBlocks = 4096;

// Validates the signature and every metadata block. Throws std::length_error
// for the size, block count and budget limits (the budgets unless
// skipBudget), std::runtime_error otherwise.
FlacStreamInfo readFlacStreamInfo(std::span<const std::uint8_t> image, std::uint64_t budgetBytes, bool skipBudget);

// Decodes the whole image into one new DecodedAudio.
std::shared_ptr<const engine::DecodedAudio> decodeFlacSample(std::span<const std::uint8_t> image,
                                                             std::uint64_t budgetBytes,
                                                             const std::function<bool()>& shouldCancel);

// Streams the decoded frames to `sink` (one call per FLAC frame); `format`
// hears the dimensions first. Ignores the decoded-memory budget.
void streamFlacSample(std::span<const std::uint8_t> image, const FormatSink& format, const SampleSink& sink,
                      const std::function<bool()>& shouldCancel);

// The same, with the audio frames read from `file` at the image's offsets.
void streamFlacFile(std::span<const std::uint8_t> image, const juce::File& file, const FormatSink& format,
                    const SampleSink& sink, const std::function<bool()>& shouldCancel);

// Forward reads for previews and waveform scans, frame by frame with every
// check of the whole decode: a damaged, cut or over-long stream makes a read
// return false (and every read after it), never silence; the MD5 is checked
// once the last frame is read. A read before the frame in hand starts again
// from the first frame. Takes the stream over; throws the FLAC messages when
// the metadata does not pass.
std::unique_ptr<juce::AudioFormatReader> openFlacPreviewReader(std::unique_ptr<juce::InputStream> stream);

} // namespace sorvane::prototype
