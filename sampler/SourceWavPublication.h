#pragma once

#include "decoding/PreviewPcmFile.h"
#include "decoding/SampleLoaders.h"
#include "decoding/TemporaryExportFolder.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane {

// Fills one block of a source WAV: `frames` frames starting at `first`, one
// planar buffer per channel.
using SourceBlockFill = std::function<void(std::uint64_t first, std::uint64_t frames, float* const* channels)>;

// Writes a 32-bit float WAV (with an acid chunk when a tempo is given)
// completely into a private folder beside the destination, in blocks of
// 8192 frames, and hands that folder back unpublished: the caller reads it
// back and publishes it. Throws the user's sentences: a destination that is
// not .wav, a tempo outside (0, 1000], more than 1073740799 samples, an
// existing destination, cancellation ("Source publication cancelled."),
// and every write failure.
std::unique_ptr<TemporaryExportFolder>
writeSourceWavFile(const juce::File& destination, int sampleRate, std::uint16_t channels, std::uint64_t frames,
                   const SourceBlockFill& fill, const std::function<bool()>& shouldCancel, std::optional<double> tempo);

// Copies frames from a raw stem PCM stream already positioned at the first
// one into a published source WAV, read back through the disk loader.
prototype::StreamedSample writeStemRangeWav(const juce::File& destination, int sampleRate, std::uint16_t channels,
                                            std::uint64_t frames, juce::InputStream& stem,
                                            std::vector<std::uint8_t>& readBuffer,
                                            const std::function<bool()>& shouldCancel);

// Frames [start, end) of a verified stem, published as a source WAV without
// tempo.
prototype::StreamedSample publishStemRange(const prototype::PreviewPcmFile& stem, std::uint64_t start,
                                           std::uint64_t end, const juce::File& destination,
                                           const std::function<bool()>& shouldCancel);

} // namespace sorvane
