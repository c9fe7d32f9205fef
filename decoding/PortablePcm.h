#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/ImportRecords.h"
#include "kit/SampleSource.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sorvane::prototype {

// Shared ownership of a freshly written imported-audio folder. When the last
// owner lets go before anyone committed, the folder goes with everything in
// it (links are removed, never followed). The flag is atomic because the
// committing thread and the thread that drops the last reference may differ.
class ImportedPcmLease {
public:
  explicit ImportedPcmLease(juce::File folder) : folder(std::move(folder)) {}
  ~ImportedPcmLease();
  ImportedPcmLease(const ImportedPcmLease&) = delete;
  ImportedPcmLease& operator=(const ImportedPcmLease&) = delete;

  void commit() noexcept { committed.store(true); }

  const juce::File folder;
  std::atomic<bool> committed{false};
};

inline constexpr std::string_view fingerprintAlgorithmId = "sorvane.ieee754-f32le-interleaved";
inline constexpr std::uint32_t fingerprintAlgorithmVersion = 1;
inline constexpr std::string_view renditionFileName = "Audio.srvnpcm";
inline constexpr std::string_view provenanceSidecarSuffix = ".decoder.json";

// The sample bytes S of a rendition; std::length_error "The portable PCM
// dimensions exceed the supported audio limits" unless the fingerprint is of
// our algorithm, 8 to 192 kHz, mono or stereo, and 1 frame to 4 GiB of samples.
std::uint64_t portablePcmSampleBytes(const domain::AudioFingerprint& fingerprint);

// The 32 header bytes of the rendition file, or with `canonical` the 30-byte
// descriptor that the fingerprint digest starts with.
std::vector<std::uint8_t> portablePcmHeader(const domain::AudioFingerprint& fingerprint, bool canonical);

// "Sorvane/Imported Audio" in the user's data folder.
juce::File importedAudioFolder();

// Copies the original into a new imported-audio folder, writes and verifies
// its rendition and the decoder's provenance sidecar, and records them in
// `sample` (source, file, renditionFile, pcmLease). `originalBytes` is the
// original file's image, or empty to read the file. On failure the new folder
// is gone again and `sample` is unchanged.
void createPortablePcm(ImportedSample& sample, const std::string& decoderContractId,
                       const std::function<bool()>& shouldCancel, const std::string& provenanceJson,
                       std::span<const std::uint8_t> originalBytes);

// Reads a rendition back through a private copy and accepts it only when its
// header, both digests and every sample check out. Returns the audio with
// `materialize` (counted against `budgetBytes`), else an empty pointer.
std::shared_ptr<const engine::DecodedAudio> restorePortablePcm(const juce::File& file,
                                                               const domain::PortablePcmRendition& rendition,
                                                               bool materialize, std::uint64_t budgetBytes,
                                                               const std::function<bool()>& shouldCancel);

// restorePortablePcm with `materialize`; an allocation failure becomes the
// audio allocation message.
std::shared_ptr<const engine::DecodedAudio> restorePortablePcmAudio(const juce::File& file,
                                                                    const domain::PortablePcmRendition& rendition,
                                                                    std::uint64_t budgetBytes,
                                                                    const std::function<bool()>& shouldCancel);

// restorePortablePcm without `materialize`.
void verifyPortablePcm(const juce::File& file, const domain::PortablePcmRendition& rendition,
                       const std::function<bool()>& shouldCancel);

// The provenance sidecar of a rendition file: its name + ".decoder.json".
juce::File decoderProvenanceSidecar(const juce::File& renditionFile);

// Copies the source rendition's sidecar, when it has one, to the destination
// rendition after checking it names the rendition's decoder. Never replaces a
// sidecar that exists.
void copyDecoderProvenanceSidecar(const juce::File& source, const juce::File& destination,
                                  const domain::PortablePcmRendition& rendition,
                                  const std::function<bool()>& shouldCancel);

} // namespace sorvane::prototype
