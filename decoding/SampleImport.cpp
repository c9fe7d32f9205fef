/*
 * Reads a file once into a snapshot, decodes it in memory and builds the complete sample source
 * from both. The first bytes choose between FLAC, WAV or AIFF, and the general decoder; each
 * branch leaves its audio and provenance for the shared steps that follow. Those add the
 * fingerprint, a new ID and the tempo, then the PCM rendition where one is needed. The public
 * function wraps this work to translate a failed allocation.
 */
#include "decoding/SampleImport.h"

#include "decoding/FlacSample.h"
#include "decoding/FormatDispatch.h"
#include "decoding/ImportPhaseScope.h"
#include "decoding/PortablePcm.h"
#include "decoding/RestrictedErrors.h"
#include "decoding/SampleFilePreflight.h"
#include "decoding/SampleSnapshot.h"
#include "decoding/StemSourceRetention.h"
#include "decoding/TempoMetadata.h"
#include "decoding/WavAiffContainer.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Cancellation.h"
#include "platform/Random.h"

#include <memory>
#include <stdexcept>

namespace sorvane::prototype {
namespace {

using restricted_detail::cancelledMessage;

ImportedSample importOnce(const juce::File& file, std::uint64_t decodedBudgetBytes, std::uint64_t fileBudgetBytes,
                          const std::shared_ptr<const engine::DecodedAudio>& expectedAudio,
                          const std::function<bool()>& shouldCancel, SampleLoadPurpose purpose) {
  ImportPhaseScope timing(ImportPhaseScope::openingPreflight);
  // The smaller limit wins: a budget of 6 GiB still stops at 4 GiB, one of 1 GiB at 1 GiB.
  OpenedSampleFile opened = openSampleFile(file, purpose, std::min(fileBudgetBytes, sampleFileCeiling),
                                           "The sample exceeds the available file-size budget (up to 4 GiB)");
  const auto& stemLease = opened.stemLease;
  auto& input = opened.input;
  const juce::int64 length = opened.length;
  platform::throwIfCancelled(shouldCancel, cancelledMessage);

  // The disk loader passes true here, since it needs the snapshot's temporary file; this path
  // hands its decoders none.
  const RecordingSnapshot snapshot = snapshotRecording(*input, length, shouldCancel, false);
  const auto image = snapshot.image();
  std::optional<double> tempo = readTempoMetadata(image);

  std::shared_ptr<const engine::DecodedAudio> audio;
  DecoderProvenance provenance;
  const bool isFlac = bytesMatchAt(image, 0, "fLaC");
  // AIFF-C also starts with FORM, so the type at byte 8 is tested to send it to the general
  // decoder below instead.
  const bool isPcmContainer =
      bytesMatchAt(image, 0, "RIFF") || (bytesMatchAt(image, 0, "FORM") && !bytesMatchAt(image, 8, "AIFC"));
  if (isFlac) {
    audio = decodeFlacSample(image, decodedBudgetBytes, shouldCancel);
    provenance = DecoderProvenance(std::string(provenance::flacBackend), std::string(provenance::flacContract),
                                   audio->sampleRate(), audio->channelCount(), audio->frameCount(), false);
  } else if (isPcmContainer) {
    const auto layout = pcm_container::readContainerLayout(image, false);
    // Dividing the budget avoids the overflow that frames * channels * 4 could bring. With
    // 1,048,576 bytes and two channels the limit is 1,048,576 / 4 / 2 = 131,072 frames.
    if (layout.frames > decodedBudgetBytes / 4 / layout.channels)
      throw std::length_error("The sample exceeds the available decoded audio memory budget");
    audio = decodePcmContainer(image, layout, expectedAudio, shouldCancel, {}, nullptr);
    provenance = DecoderProvenance(std::string(layout.isWave ? provenance::wavBackend : provenance::aiffBackend),
                                   std::string(provenance::pcmContainerContract), audio->sampleRate(),
                                   audio->channelCount(), audio->frameCount(), false);
  } else {
    // Gets a pointer to tempo so that a decoder can supply one; the file name is tried later if
    // there is still none.
    auto decoded = decodeSampleBytes(image, decodedBudgetBytes, {}, {}, shouldCancel, nullptr, &tempo, purpose);
    audio = std::move(decoded.audio);
    provenance = std::move(decoded.provenance);
  }
  if (!audio)
    throwDamagedSample();
  // Compares objects, not samples. expectedAudio goes to the PCM container branch alone, so with
  // FLAC or another format the import ends here.
  if (expectedAudio && audio.get() != expectedAudio.get())
    throw std::invalid_argument("PCM verification reuse requires WAV or AIFF.");
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  const auto sha256 = snapshot.sha256;
  input.reset();
  platform::throwIfCancelled(shouldCancel, cancelledMessage);

  const domain::SampleId id(platform::randomUuidBytes());
  domain::OriginalSamplePath originalPath(file.getFullPathName().toStdString(), domain::SamplePathSyntax::native,
                                          std::nullopt);
  // Has to read the audio before it is moved into the result below.
  const auto digest = fingerprintDigest(*audio, shouldCancel);
  domain::AudioFingerprint fingerprint(std::string(fingerprintAlgorithmId), fingerprintAlgorithmVersion, digest,
                                       audio->sampleRate(), audio->channelCount(), audio->frameCount());
  domain::SourceIdentity identity(sha256, static_cast<std::uint64_t>(length), std::move(fingerprint));
  domain::SampleSource source(id, std::move(identity), std::move(originalPath), std::nullopt, {});
  if (!tempo)
    tempo = tempoFromText(file.getFileNameWithoutExtension().toStdString());

  ImportedSample result{std::move(source),    std::move(audio), file.getFileNameWithoutExtension(), file, tempo, {}, {},
                        std::move(provenance)};
  if (result.provenance.requiresAuthoritativePcm &&
      (purpose == SampleLoadPurpose::Commit || purpose == SampleLoadPurpose::Prepare)) {
    createPortablePcm(result, result.provenance.observedContract, shouldCancel, result.provenance.json, image);
    // Prepare leaves the lease uncommitted here; Commit commits it at once.
    if (purpose == SampleLoadPurpose::Commit)
      result.pcmLease->commit();
  }
  // Comes last, so an import that throws earlier leaves no marker from this call.
  if (stemLease)
    writeStemRetentionMarker(*stemLease);
  return result;
}

} // namespace

ImportedSample importSampleSource(const juce::File& file, std::uint64_t decodedBudgetBytes,
                                  std::uint64_t fileBudgetBytes,
                                  const std::shared_ptr<const engine::DecodedAudio>& expectedAudio,
                                  const std::function<bool()>& shouldCancel, SampleLoadPurpose purpose) {
  try {
    return importOnce(file, decodedBudgetBytes, fileBudgetBytes, expectedAudio, shouldCancel, purpose);
  } catch (const std::bad_alloc&) {
    // Other exceptions, such as std::length_error for a budget, pass through unchanged.
    engine::throwAudioAllocationFailure();
  }
}

} // namespace sorvane::prototype
