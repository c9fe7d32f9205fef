/*
 * Stores an imported sample durably as a copy of the original file plus a rendition, a 32-byte
 * header followed by raw little-endian floats, and reads such renditions back. createPortablePcm
 * builds both in a new folder, rereads and checks them, and changes the ImportedSample only at the
 * end. Until the import is committed, an ImportedPcmLease owns that folder and deletes it.
 * Restoring and verifying share one routine, which checks the header, the samples and two digests.
 * An optional provenance sidecar lies beside the rendition and must name the same decoder
 * contract.
 */
#include "decoding/PortablePcm.h"

#include "decoding/CheckedInput.h"
#include "decoding/ImportPhaseScope.h"
#include "decoding/SampleSnapshot.h"
#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonFields.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "kit/JuceFilePath.h"
#include "platform/Cancellation.h"
#include "platform/Folders.h"
#include "platform/FreeSpace.h"
#include "platform/Hex.h"
#include "platform/NewFile.h"
#include "platform/Random.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace sorvane::prototype {

static_assert(std::endian::native == std::endian::little, "renditions are read and written as native floats");

namespace {

using domain::fileOf;
using domain::pathOf;

namespace fs = std::filesystem;

// Bounds the original file's length as well as the rendition's sample data.
constexpr std::uint64_t largestSampleBytes = 4294967296ull;
// Must stay a multiple of 4: restorePortablePcm walks each chunk in 4-byte steps, and a float
// split between two chunks would be misread.
constexpr std::size_t copyChunkBytes = 65536;
constexpr std::size_t writeChunkSamples = 16384;
constexpr std::size_t streamBufferBytes = 16384;
constexpr std::uint64_t provenanceBound = DecoderProvenance::maximumJsonBytes;
// Zero has two float encodings. The writer stores only the positive one and the reader refuses the
// other, so equal audio gives equal bytes and digests.
constexpr std::uint32_t negativeZeroBits = 0x80000000u;

// The put helpers write the lowest byte first, whatever the width: 48000 as 32 bits becomes 80 BB
// 00 00.
void putU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putU64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A provenance record belongs to a rendition only when it is our schema and
// names the rendition's decoder.
void requireProvenanceFor(std::span<const std::uint8_t> text, const std::string& decoderContractId) {
  const JsonNode record = readBoundedJson(text, provenanceBound);
  if (!record.isObject())
    throwPortablePcmDamage();
  const JsonNode& contract = record["observed_contract"];
  if (!json::isInteger(record["schema"], 1) || !contract.isString() || contract.text != decoderContractId)
    throwPortablePcmDamage();
}

// Writes a new sidecar; a failure removes what was written.
void writeSidecar(const fs::path& path, std::span<const std::uint8_t> text) {
  // Set only once the file is open, so a failure to open it does not remove something already at
  // that path.
  bool created = false;
  try {
    platform::NewFile out(path, streamBufferBytes);
    created = true;
    out.write(text);
    out.finish();
  } catch (const std::system_error&) {
    if (created) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
    throwPortablePcmDamage();
  }
}

// Reads at an absolute offset and leaves the descriptor's own position alone. A short pread
// continues where it stopped and an interrupted one is retried. End of file counts as failure,
// which restorePortablePcm also uses to detect extra bytes.
bool readExactly(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    const ssize_t got = ::pread(fd, into, count, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (got == 0)
      return false;
    into += got;
    count -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Copies from `originalBytes` when the caller has the file in memory, otherwise from sample.file.
// An empty span means "read the file", and createPortablePcm has already checked that a non-empty
// one has exactly `length` bytes.
void copyOriginal(const fs::path& target, const ImportedSample& sample, std::uint64_t length,
                  std::span<const std::uint8_t> originalBytes, const std::function<bool()>& shouldCancel) {
  ImportPhaseScope timing(ImportPhaseScope::originalWrite);
  std::optional<CheckedInput> input;
  if (originalBytes.empty()) {
    input.emplace(sample.file, shouldCancel);
    // The file must still have the length recorded in its identity; its content is checked later,
    // on the finished copy.
    if (input->expectedLength() != length)
      throwPortablePcmDamage();
  }
  try {
    platform::NewFile out(target, streamBufferBytes);
    std::vector<std::uint8_t> buffer(input ? copyChunkBytes : 0);
    for (std::uint64_t done = 0; done < length;) {
      platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(copyChunkBytes, length - done));
      if (input) {
        if (input->read(buffer.data(), static_cast<int>(piece)) != static_cast<int>(piece))
          throwPortablePcmDamage();
        out.write(buffer.data(), piece);
      } else {
        out.write(originalBytes.subspan(static_cast<std::size_t>(done), piece));
      }
      done += piece;
    }
    // Stays inside the try so that a write error that only shows up on finishing is also reported
    // as damage.
    out.finish();
  } catch (const std::system_error&) {
    throwPortablePcmDamage();
  }
}

// Returns the digest of exactly the bytes written, header included, which becomes the rendition's
// file identity. The digest over the canonical descriptor is not computed here; verifyPortablePcm
// checks it afterwards.
domain::Sha256Digest writeRendition(const fs::path& target, const engine::DecodedAudio& audio,
                                    const domain::AudioFingerprint& fingerprint,
                                    const std::function<bool()>& shouldCancel) {
  ImportPhaseScope timing(ImportPhaseScope::pcmWrite);
  Sha256Stream digest;
  try {
    platform::NewFile out(target, streamBufferBytes);
    const auto header = portablePcmHeader(fingerprint, false);
    out.write(header);
    digest.add(header);
    const auto samples = audio.samples();
    std::vector<std::uint32_t> chunk(writeChunkSamples);
    for (std::size_t start = 0; start < samples.size(); start += writeChunkSamples) {
      platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
      const std::size_t count = std::min(writeChunkSamples, samples.size() - start);
      for (std::size_t i = 0; i < count; ++i) {
        const float value = samples[start + i];
        if (!std::isfinite(value))
          throwPortablePcmDamage();
        // The comparison is true for both zeros, so negative zero is stored as all-zero bits.
        chunk[i] = value == 0.0f ? 0u : std::bit_cast<std::uint32_t>(value);
      }
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(chunk.data()), count * 4);
      digest.add(bytes);
      out.write(bytes);
    }
    out.finish();
  } catch (const std::system_error&) {
    throwPortablePcmDamage();
  }
  return digest.finish();
}

} // namespace

// Runs when the last holder lets go. Errors are ignored because a destructor must not throw, so a
// folder that cannot be removed simply stays behind.
ImportedPcmLease::~ImportedPcmLease() {
  if (committed.load())
    return;
  std::error_code ignored;
  fs::remove_all(pathOf(folder), ignored);
}

// Checks the fingerprint and returns the size of its samples in bytes. Callers rely on the throw
// here and multiply or add to the result without further overflow checks.
std::uint64_t portablePcmSampleBytes(const domain::AudioFingerprint& fingerprint) {
  const bool valid =
      fingerprint.algorithmId() == fingerprintAlgorithmId &&
      fingerprint.algorithmVersion() == fingerprintAlgorithmVersion && fingerprint.sampleRate() >= 8000 &&
      fingerprint.sampleRate() <= 192000 && (fingerprint.channelCount() == 1 || fingerprint.channelCount() == 2) &&
      fingerprint.frameCount() > 0 && fingerprint.frameCount() <= largestSampleBytes / 4 / fingerprint.channelCount();
  if (!valid)
    throw std::length_error("The portable PCM dimensions exceed the supported audio limits");
  return fingerprint.frameCount() * fingerprint.channelCount() * 4;
}

// Gives the bytes that precede the samples in a digest. The canonical form is the descriptor
// hashed into the audio fingerprint; the other is the header that really stands in the file. Both
// are rebuilt from the fingerprint alone, so the reader can compare instead of parsing.
std::vector<std::uint8_t> portablePcmHeader(const domain::AudioFingerprint& fingerprint, bool canonical) {
  std::vector<std::uint8_t> out;
  out.reserve(32);
  if (canonical) {
    const auto descriptor =
        canonicalPcmDescriptor(fingerprint.sampleRate(), fingerprint.channelCount(), fingerprint.frameCount());
    out.assign(descriptor.begin(), descriptor.end());
    return out;
  }
  static constexpr char magic[8] = {'S', 'R', 'V', 'N', 'P', 'C', 'M', '\0'};
  out.insert(out.end(), magic, magic + 8);
  // With the 8 magic bytes, the fields add up to 32: 4 + 4 + 2 + 2 + 8 + 4. The rate lies at
  // offset 12, the channels at 16 and the frames at 20. restorePortablePcm reads samples from
  // offset 32, so the size and the order are fixed.
  putU32(out, 1);
  putU32(out, fingerprint.sampleRate());
  putU16(out, fingerprint.channelCount());
  putU16(out, 0);
  putU64(out, fingerprint.frameCount());
  putU32(out, 0);
  return out;
}

juce::File importedAudioFolder() {
  return fileOf(platform::folders::data() / "Imported Audio");
}

// The steps run as check, copy the original, write the rendition, reread both, add the sidecar,
// sync, and only then update `sample`. A throw before the final assignments leaves `sample` as it
// was, and once the lease exists it also removes the new folder.
void createPortablePcm(ImportedSample& sample, const std::string& decoderContractId,
                       const std::function<bool()>& shouldCancel, const std::string& provenanceJson,
                       std::span<const std::uint8_t> originalBytes) {
  platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
  // Needs decoded audio, so a sample that was streamed to a sink cannot be used here, and refuses
  // a sample that already has a rendition.
  if (!sample.audio || sample.source.portablePcm())
    throwPortablePcmDamage();
  const auto& identity = sample.source.identity();
  const auto& fingerprint = identity.fingerprint();
  const std::uint64_t sampleBytes = portablePcmSampleBytes(fingerprint);
  const std::uint64_t length = identity.byteLength();
  if (length < 1 || length > largestSampleBytes || (!originalBytes.empty() && originalBytes.size() != length))
    throwPortablePcmDamage();
  // The header is built from the fingerprint but the samples come from the audio, so a mismatch
  // would produce a file whose header misstates its contents.
  if (sample.audio->sampleRate() != fingerprint.sampleRate() ||
      sample.audio->channelCount() != fingerprint.channelCount() ||
      sample.audio->frameCount() != fingerprint.frameCount())
    throwPortablePcmDamage();

  const fs::path root = pathOf(importedAudioFolder());
  {
    std::error_code error;
    fs::create_directories(root, error);
    // symlink_status does not follow links, so a link in place of the folder is refused even when
    // it points to a directory.
    if (error || !fs::is_directory(fs::symlink_status(root, error)))
      throw std::runtime_error("Could not create durable imported-audio storage.");
  }
  // Room for the original, the rendition and a verification copy of it.
  // Space we cannot measure counts as too little: running out half-way would
  // leave an import that looks saved but is not.
  const auto free = platform::freeBytes(root);
  // An original of 500000 bytes with 1000000 bytes of samples needs 500000 + 2 * (1000000 +
  // 8388640) = 19277280 bytes free.
  if (!free || *free < length + 2 * (sampleBytes + 8388640))
    throw std::length_error("Not enough disk space to preserve this imported audio.");

  const fs::path folder = root / platform::toLowerHex(platform::randomUuidBytes());
  // create_directory returns false when the folder already exists, so an import never shares, or
  // later deletes, the folder of another.
  if (!fs::create_directory(folder))
    throwPortablePcmDamage();
  // From here on, leaving by an exception deletes the folder and everything in it.
  auto lease = std::make_shared<ImportedPcmLease>(fileOf(folder));

  const fs::path originals = folder / "Original";
  {
    std::error_code error;
    if (!fs::create_directory(originals, error) || error)
      throwPortablePcmDamage();
  }
  const std::string name = sample.file.getFileName().toStdString();
  if (name.empty())
    throwPortablePcmDamage();
  const fs::path copy = originals / name;
  // A name containing a separator would lead elsewhere: "a/b.wav" gives the parent Original/a and
  // is refused.
  if (copy.parent_path() != originals)
    throwPortablePcmDamage();
  copyOriginal(copy, sample, length, originalBytes, shouldCancel);
  // Rereads the finished copy, so a source that changed while it was copied, or a bad write, is
  // caught before the rendition is written.
  verifyFileIdentity(fileOf(copy), identity, shouldCancel);

  const fs::path renditionPath = folder / std::string(renditionFileName);
  const auto renditionDigest = writeRendition(renditionPath, *sample.audio, fingerprint, shouldCancel);
  domain::PortablePcmRendition rendition(
      domain::PortablePcmRendition::supportedRecordVersion,
      std::string(domain::PortablePcmRendition::supportedContainerId),
      domain::PortablePcmRendition::supportedContainerVersion, decoderContractId, 1, identity,
      domain::SourceIdentity(renditionDigest, sampleBytes + domain::PortablePcmRendition::headerBytes, fingerprint),
      domain::OriginalSamplePath(renditionPath.string(), domain::SamplePathSyntax::native, std::nullopt));
  // Reads the file back from disk and compares both digests, which also proves that the decoded
  // audio matches the fingerprint it was imported under.
  verifyPortablePcm(fileOf(renditionPath), rendition, shouldCancel);
  platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);

  // Provenance is optional, and an empty string leaves no sidecar. The text is checked before it
  // is written, so a sidecar for another decoder contract never reaches the folder.
  if (!provenanceJson.empty()) {
    if (provenanceJson.size() > provenanceBound)
      throw std::length_error("Decoder provenance exceeds its storage bound");
    const std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(provenanceJson.data()),
                                             provenanceJson.size());
    requireProvenanceFor(text, decoderContractId);
    writeSidecar(pathOf(decoderProvenanceSidecar(fileOf(renditionPath))), text);
  }
  platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
  try {
    // A new directory entry lasts through a crash only once its parent folder is synced, so the
    // root must be synced as well as the two folders inside it.
    platform::syncFolder(originals);
    platform::syncFolder(folder);
    platform::syncFolder(root);
  } catch (const std::system_error&) {
    throwPortablePcmDamage();
  }

  // Built apart from `sample`, so that a throw here cannot leave it half updated.
  auto source =
      sample.source.withPortablePcm(std::move(rendition))
          .withOriginalPath(domain::OriginalSamplePath(copy.string(), domain::SamplePathSyntax::native, std::nullopt));
  sample.source = std::move(source);
  sample.file = fileOf(copy);
  sample.renditionFile = fileOf(renditionPath);
  // The sample now keeps the folder alive. Unless `committed` is set, the folder goes when the
  // last copy of the lease does.
  sample.pcmLease = std::move(lease);
}

// Checks a rendition completely and, with `materialize`, also returns its audio. No samples are
// handed out before both digests match.
std::shared_ptr<const engine::DecodedAudio> restorePortablePcm(const juce::File& file,
                                                               const domain::PortablePcmRendition& rendition,
                                                               bool materialize, std::uint64_t budgetBytes,
                                                               const std::function<bool()>& shouldCancel) {
  ImportPhaseScope timing(ImportPhaseScope::pcmVerify);
  platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
  const auto& identity = rendition.pcmIdentity();
  const auto& fingerprint = identity.fingerprint();
  const std::uint64_t sampleBytes = portablePcmSampleBytes(fingerprint);
  const std::uint64_t fileBytes = sampleBytes + domain::PortablePcmRendition::headerBytes;
  if (identity.byteLength() != fileBytes)
    throwPortablePcmDamage();
  // The budget counts only when samples are kept; plain verification needs just the chunk buffer,
  // which is why verifyPortablePcm can pass 0.
  if (materialize && budgetBytes < sampleBytes)
    throw std::length_error("The portable PCM exceeds the available sample memory budget");
  const engine::AudioProcessingMemory::Scoped reservation(
      materialize ? engine::AudioProcessingMemory::reservationBytes(sampleBytes) : copyChunkBytes,
      "Restoring portable PCM");

  // All later reads use this private copy, so the bytes that are hashed are the ones returned even
  // if the file changes meanwhile. `copy` owns the descriptor and must outlive the last read.
  std::optional<platform::PrivateTempFile> copy;
  {
    ImportPhaseScope snapshotTiming(ImportPhaseScope::pcmVerifySnapshot);
    copyToVerificationFile(copy, file, fileBytes, shouldCancel);
  }
  const int fd = copy->fd();
  std::vector<std::uint8_t> header(32);
  // Comparing the whole header refuses any difference in rate, channels or frame count, and in the
  // magic and the fixed fields too.
  if (!readExactly(fd, header.data(), header.size(), 0) || header != portablePcmHeader(fingerprint, false))
    throwPortablePcmDamage();
  // Both digests take the same sample bytes but start from different headers: one identifies this
  // file, the other the audio.
  Sha256Stream fileDigest;
  Sha256Stream audioDigest;
  fileDigest.add(header);
  audioDigest.add(portablePcmHeader(fingerprint, true));

  std::vector<float> samples;
  if (materialize)
    samples.resize(static_cast<std::size_t>(sampleBytes / 4));
  std::vector<std::uint8_t> chunk(copyChunkBytes);
  for (std::uint64_t done = 0; done < sampleBytes;) {
    platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(copyChunkBytes, sampleBytes - done));
    if (!readExactly(fd, chunk.data(), piece, 32 + done))
      throwPortablePcmDamage();
    const std::span<const std::uint8_t> bytes(chunk.data(), piece);
    fileDigest.add(bytes);
    audioDigest.add(bytes);
    for (std::size_t i = 0; i < piece; i += 4) {
      std::uint32_t bits;
      std::memcpy(&bits, chunk.data() + i, 4);
      const float value = std::bit_cast<float>(bits);
      // Values that writeRendition never stores, so finding one means that something else wrote
      // the file.
      if (bits == negativeZeroBits || !std::isfinite(value))
        throwPortablePcmDamage();
    }
    if (materialize)
      std::memcpy(samples.data() + done / 4, chunk.data(), piece);
    done += piece;
  }
  std::uint8_t extra = 0;
  // The last test tries to read one byte past the expected end. Success means the file is longer
  // than its record says, which the digests alone would miss because they cover only the expected
  // length.
  if (fileDigest.finish() != identity.sha256() || audioDigest.finish() != fingerprint.digest() ||
      readExactly(fd, &extra, 1, fileBytes))
    throwPortablePcmDamage();
  platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
  // A null result therefore means "verified", not "failed"; failures throw.
  if (!materialize)
    return {};
  return std::make_shared<const engine::DecodedAudio>(fingerprint.sampleRate(), fingerprint.channelCount(),
                                                      std::move(samples));
}

// Turns running out of memory into the engine's own audio allocation error, while other exceptions
// pass through unchanged.
std::shared_ptr<const engine::DecodedAudio> restorePortablePcmAudio(const juce::File& file,
                                                                    const domain::PortablePcmRendition& rendition,
                                                                    std::uint64_t budgetBytes,
                                                                    const std::function<bool()>& shouldCancel) {
  try {
    return restorePortablePcm(file, rendition, true, budgetBytes, shouldCancel);
  } catch (const std::bad_alloc&) {
    engine::throwAudioAllocationFailure();
  }
}

void verifyPortablePcm(const juce::File& file, const domain::PortablePcmRendition& rendition,
                       const std::function<bool()>& shouldCancel) {
  restorePortablePcm(file, rendition, false, 0, shouldCancel);
}

// The suffix follows the full file name, extension included, so the sidecar stays in the
// rendition's folder and its path can be worked out from the rendition's alone.
juce::File decoderProvenanceSidecar(const juce::File& renditionFile) {
  return renditionFile.getSiblingFile(renditionFile.getFileName() + juce::String(provenanceSidecarSuffix.data()));
}

// Copies by reading, checking and rewriting the record, so a sidecar that does not belong to the
// rendition's decoder contract is refused instead of carried along.
void copyDecoderProvenanceSidecar(const juce::File& source, const juce::File& destination,
                                  const domain::PortablePcmRendition& rendition,
                                  const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
  const auto from = decoderProvenanceSidecar(source);
  std::error_code error;
  const auto status = fs::symlink_status(pathOf(from), error);
  // Having no sidecar is normal. This test must come before the one on `error`, since a missing
  // file can set that as well.
  if (status.type() == fs::file_type::not_found)
    return;
  if (error)
    throwPortablePcmDamage();
  CheckedInput input(from, shouldCancel);
  const std::uint64_t length = input.expectedLength();
  // Bounds the length before it sizes the buffer and before it is narrowed to int for the read.
  if (length == 0 || length > provenanceBound)
    throw std::length_error("Decoder provenance exceeds its storage bound");
  std::vector<std::uint8_t> text(static_cast<std::size_t>(length));
  if (input.read(text.data(), static_cast<int>(length)) != static_cast<int>(length))
    throwPortablePcmDamage();
  requireProvenanceFor(text, rendition.decoderContractId());
  platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
  writeSidecar(pathOf(decoderProvenanceSidecar(destination)), text);
}

} // namespace sorvane::prototype
