#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/LoadedSample.h"
#include "decoding/PreviewPcmFile.h"
#include "decoding/SampleLoaders.h"
#include "decoding/StemMixReader.h"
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

// The writers below read the published file back through the import (Commit,
// 4 GiB budgets), so the result is exactly what a later load would see; its
// original path and file are the destination, its name the file's name.

// The mix of the reader's stems, block by block.
prototype::LoadedSample writeStemMixWav(const juce::File& destination, int sampleRate, std::uint16_t channels,
                                        std::uint64_t frames, prototype::StemMixReader& reader,
                                        const std::function<bool()>& shouldCancel, std::optional<double> tempo);

// The whole of `audio`; the import must decode exactly `sharedAudio` (when
// given) and the result holds that very object.
prototype::LoadedSample writeDecodedSourceWav(const juce::File& destination, int sampleRate, std::uint16_t channels,
                                              std::uint64_t frames, const engine::DecodedAudio& audio,
                                              const std::shared_ptr<const engine::DecodedAudio>& sharedAudio,
                                              const std::function<bool()>& shouldCancel, std::optional<double> tempo);

// Frames [first, first + frames) of `audio`.
prototype::LoadedSample writeSourceRangeWav(const juce::File& destination, int sampleRate, std::uint16_t channels,
                                            std::uint64_t frames, const engine::DecodedAudio& audio,
                                            std::uint64_t first, const std::function<bool()>& shouldCancel,
                                            std::optional<double> tempo);

// Frames [start, end) of a source, published as a new source that keeps the
// source's display name. The range's bytes are reserved as processing memory
// while it is written.
prototype::LoadedSample publishSourceRange(const prototype::LoadedSample& source, std::uint64_t start,
                                           std::uint64_t end, const juce::File& destination,
                                           const std::function<bool()>& shouldCancel, std::optional<double> tempo);

// Audio rendered in memory (processing, pitch and time), published as a new
// source whose audio is that very object.
prototype::LoadedSample publishTransformedSource(const std::shared_ptr<const engine::DecodedAudio>& audio,
                                                 const juce::String& displayName, const juce::File& destination,
                                                 const std::function<bool()>& shouldCancel,
                                                 std::optional<double> tempo);

} // namespace sorvane
