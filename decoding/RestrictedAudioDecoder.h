#pragma once

#include "decoding/ImportRecords.h"
#include "decoding/RestrictedTrack.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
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
std::optional<juce::var> readDecoderBuildRecord(const juce::File& file);

// The identity from the libraries' files, the expected digests and an
// optional build record; restrictedDecoderIdentity calls it once.
RestrictedDecoderIdentity computeRestrictedDecoderIdentity();

// The contract of an ALAC decode: ".aac-lc" replaced by ".alac".
std::string alacContract(const std::string& contract);

} // namespace restricted_decoder_detail

} // namespace sorvane::prototype
