#pragma once

#include "decoding/ImportRecords.h"
#include "decoding/PreviewReaderBase.h"
#include "decoding/RestrictedTrack.h"
#include "decoding/json/JsonReader.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace sorvane::prototype {

// Decodes the AAC-LC or ALAC track of an ADTS or MP4 file through FFmpeg's
// decoders, packet by packet as the own parsers located them, trimming the
// priming and end padding itself; CAF and AIFF-C go to the PCM decoder. With
// `snapshotFile` the packets are read from that copy of the file.
DecodedSample decodeRestricted(std::span<const std::uint8_t> bytes, std::uint64_t decodedBudgetBytes,
                               const FormatSink& format, const SampleSink& sink,
                               const std::function<bool()>& shouldCancel, const juce::File* snapshotFile = nullptr);

// The container sniff recognised the first bytes.
bool looksLikeRestrictedAudio(std::span<const std::uint8_t> firstBytes);

// Random-access float reads of an ADTS or MP4 file's AAC-LC or ALAC track
// for previews and waveform scans: packets are decoded forward, the last 4096
// frames are kept for short backward reads, and a read further back starts a
// new decoder from the first packet. Decoding failures throw the profile
// error; only the end of the packets and a negative start return false.
class RestrictedPreviewReader final : public PreviewReaderBase {
public:
  static constexpr int historyFrames = 4096;

  // Takes the stream over (the base deletes it).
  RestrictedPreviewReader(juce::InputStream* stream, std::function<bool()> shouldCancel);
  ~RestrictedPreviewReader() override;

  bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                   juce::int64 startSampleInFile, int numSamples) override;

  const RestrictedTrack& track() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// The sample browser's opener; a missing stream is the profile error.
std::unique_ptr<RestrictedPreviewReader> openRestrictedPreviewReader(std::unique_ptr<juce::InputStream> stream,
                                                                     std::function<bool()> shouldCancel);

// Which FFmpeg libraries were really loaded and what that makes the decoder
// contract. Computed once per process, on the first restricted decode.
struct RestrictedDecoderIdentity {
  std::string contract;
  std::string json;
};
RestrictedDecoderIdentity restrictedDecoderIdentity();

namespace restricted_decoder_detail {

inline constexpr std::uint64_t buildRecordByteLimit = 32768;
inline constexpr const char* buildRecordFileName = "sorvane-decoder.json";
inline constexpr const char* buildRecordTooLarge =
    "The decoder build record \"sorvane-decoder.json\" is larger than 32 KiB and was ignored.";

// The build record beside the FFmpeg notices: only a regular file that is no
// link and no mount point, at most 32 KiB (larger: std::length_error with
// buildRecordTooLarge), parsed strictly. Nothing for every other case.
std::optional<JsonNode> readDecoderBuildRecord(const juce::File& file);

// What the identity compares the loaded libraries with.
struct IdentityInputs {
  std::array<std::string, 3> expectedDigests; // avformat, avcodec, avutil
  std::string noticesFolder;                  // where "sorvane-decoder.json" may be; "" for none
};
// The built-in digests and the notices folder beside the program.
IdentityInputs builtInIdentityInputs();

// The identity from the libraries' files, the expected digests and an
// optional build record; restrictedDecoderIdentity calls it once with the
// built-in inputs.
RestrictedDecoderIdentity computeRestrictedDecoderIdentity(const IdentityInputs& inputs);

// The contract of an ALAC decode: ".aac-lc" replaced by ".alac".
std::string alacContract(const std::string& contract);

} // namespace restricted_decoder_detail

} // namespace sorvane::prototype
