#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/ImportRecords.h"
#include "decoding/WavAiffContainer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace sorvane::prototype {

// Decodes a file image by its first bytes, never by its name: after any
// ID3v2 tags, Ogg Opus, Ogg Vorbis or MP3; otherwise CAF, AIFF-C, ADTS or
// MP4. FLAC, WAV and plain AIFF are recognised by the callers first. With
// `sourceFile` (the snapshot's copy of the image) streaming readers read that
// file. `tempo`, when given and empty, receives a reader tag's tempo.
DecodedSample decodeSampleBytes(std::span<const std::uint8_t> image, std::uint64_t decodedBudgetBytes,
                                const FormatSink& format, const SampleSink& sink,
                                const std::function<bool()>& shouldCancel, const juce::File* sourceFile,
                                std::optional<double>* tempo, SampleLoadPurpose purpose);

// A plain WAV or AIFF file through JUCE's reader over the reduced container
// stream; the reader must agree with the layout. Returns the expected audio
// itself when given (after comparing every sample), nothing when `sink` took
// the samples, else new audio.
std::shared_ptr<const engine::DecodedAudio>
decodePcmContainer(std::span<const std::uint8_t> image, const pcm_container::ContainerLayout& layout,
                   const std::shared_ptr<const engine::DecodedAudio>& expectedAudio,
                   const std::function<bool()>& shouldCancel, const SampleSink& sink, const juce::File* sourceFile);

struct ReaderDimensions {
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;
};

// Reads a JUCE reader in blocks of 4096 frames (see decodePcmContainer for
// the result).
std::shared_ptr<const engine::DecodedAudio>
decodeWithReader(juce::AudioFormatReader& reader, const ReaderDimensions& expected,
                 const std::shared_ptr<const engine::DecodedAudio>& expectedAudio,
                 const std::function<bool()>& shouldCancel, const SampleSink& sink);

// A stream over the image from `offset`: the source file's sub-range when
// given (a file that does not open is the damaged-sample error), else the
// image's memory, not copied.
std::unique_ptr<juce::InputStream> openSampleStream(std::span<const std::uint8_t> image, std::uint64_t offset,
                                                    const juce::File* sourceFile);

bool bytesMatchAt(std::span<const std::uint8_t> image, std::uint64_t offset, std::string_view pattern);

inline constexpr const char* damagedSampleMessage = "The sample is damaged or uses an unsupported audio format";
[[noreturn]] void throwDamagedSample();

namespace dispatch_detail {

inline constexpr int readerBlockFrames = 4096;
inline constexpr std::uint64_t streamingReservationBytes = 131072;
inline constexpr std::uint64_t readerSampleCeiling = 1073741824;

// The tempo of a reader's metadata: "tempo", then "BPM", each only when it
// is 1 to 32 bytes of text; nothing when neither parses.
std::optional<double> readerTempo(const juce::StringPairArray& metadata);

// The offset behind the leading ID3v2 tags (with footers); throws the
// damaged-sample error for a tag out of rule or a 4097th tag.
std::uint64_t skipId3Tags(std::span<const std::uint8_t> image);

} // namespace dispatch_detail

} // namespace sorvane::prototype
