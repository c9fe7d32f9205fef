/*
 * Decodes a sample either into a temporary PCM file or, for previews, into memory. Both loaders
 * hand the decoders two callbacks: the format sink gets rate, channels and frames once and
 * prepares the target, then the sample sink receives the blocks and asks for cancellation before
 * each. The disk loader hashes the samples while it writes them and builds a full sample source;
 * the preview returns audio and tempo, or an empty result when the audio is too large to hold.
 */
#include "decoding/SampleLoaders.h"

#include "decoding/FlacSample.h"
#include "decoding/FormatDispatch.h"
#include "decoding/ImportPhaseScope.h"
#include "decoding/PortablePcm.h"
#include "decoding/RegularFileStream.h"
#include "decoding/RestrictedErrors.h"
#include "decoding/SampleFilePreflight.h"
#include "decoding/SampleImport.h"
#include "decoding/SampleSnapshot.h"
#include "decoding/StemSourceRetention.h"
#include "decoding/TempoMetadata.h"
#include "decoding/WavAiffContainer.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Cancellation.h"
#include "platform/FreeSpace.h"
#include "platform/Random.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorvane::prototype {
namespace {

using restricted_detail::cancelledMessage;

// 64 MiB; a file of exactly this size is still read into memory.
constexpr std::uint64_t memoryPreviewLimit = 67108864;
constexpr std::size_t pcmBufferBytes = 32768;

// Fills a temporary PCM file through its descriptor, 32 KiB at a time.
class PcmFileWriter {
public:
  // Borrows the descriptor and doesn't close it. Destruction writes nothing, so the owner must
  // call flush() or lose the last partial buffer.
  explicit PcmFileWriter(int fd) : fd_(fd), buffer_(pcmBufferBytes) {}

  // Copies into the buffer and drains it whenever it is full, so space is left at the start of
  // each round. 40,000 bytes into an empty buffer write 32,768 and leave 7,232 waiting.
  bool write(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
      const std::size_t piece = std::min(count, buffer_.size() - used_);
      std::memcpy(buffer_.data() + used_, bytes, piece);
      used_ += piece;
      bytes += piece;
      count -= piece;
      if (used_ == buffer_.size() && !drain())
        return false;
    }
    return true;
  }

  bool flush() { return drain(); }

private:
  // Loops because ::write may take less than asked. After a failure used_ keeps its old value
  // although part may be written, so a writer that returned false can't be resumed.
  bool drain() {
    const std::uint8_t* at = buffer_.data();
    std::size_t left = used_;
    while (left > 0) {
      const ssize_t written = ::write(fd_, at, left);
      // A signal stopped the call before it wrote a byte, so the same piece is tried again.
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0)
        return false;
      at += written;
      left -= static_cast<std::size_t>(written);
    }
    used_ = 0;
    return true;
  }

  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};

domain::SampleSource newSource(const juce::File& file, const domain::Sha256Digest& sha256, std::uint64_t length,
                               const domain::Sha256Digest& digest, std::uint32_t rate, std::uint16_t channels,
                               std::uint64_t frames) {
  const domain::SampleId id(platform::randomUuidBytes());
  domain::OriginalSamplePath path(file.getFullPathName().toStdString(), domain::SamplePathSyntax::native, std::nullopt);
  domain::AudioFingerprint fingerprint(std::string(fingerprintAlgorithmId), fingerprintAlgorithmVersion, digest, rate,
                                       channels, frames);
  domain::SourceIdentity identity(sha256, length, std::move(fingerprint));
  return domain::SampleSource(id, std::move(identity), std::move(path), std::nullopt, {});
}

// Must stay in step with the same test in importOnce, or a file would meet different decoders in
// the two paths.
bool isPcmContainer(std::span<const std::uint8_t> image) {
  return bytesMatchAt(image, 0, "RIFF") || (bytesMatchAt(image, 0, "FORM") && !bytesMatchAt(image, 8, "AIFC"));
}

StreamedSample loadToDisk(const juce::File& file, const std::function<bool()>& shouldCancel,
                          SampleLoadPurpose purpose) {
  ImportPhaseScope timing(ImportPhaseScope::openingPreflight);
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  const OpenedSampleFile opened =
      openSampleFile(file, purpose, sampleFileCeiling, "Choose a sample file no larger than 4 GiB");
  const auto& stemLease = opened.stemLease;
  auto& input = opened.input;
  const juce::int64 length = opened.length;
  // Grows with the file up to 32 MiB, plus a fixed 4 MiB: a 10 MiB file reserves 14 MiB, a 1 GiB
  // file 36 MiB.
  const engine::AudioProcessingMemory::Scoped reservation(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(length), 33554432) + 4194304,
      "Preparing a disk-backed sample");

  const RecordingSnapshot snapshot = snapshotRecording(*input, length, shouldCancel, true);
  const auto image = snapshot.image();
  std::optional<double> tempo = readTempoMetadata(image);

  std::shared_ptr<PreviewPcmFile> pcm;
  std::optional<PcmFileWriter> out;
  std::uint64_t written = 0;
  Sha256Stream fingerprintHash;
  // Has to be called once, before the first block; a second call is refused because it would
  // replace the file being written.
  const FormatSink format = [&](std::uint32_t rate, std::uint16_t channels, std::uint64_t frames) {
    if (pcm)
      throwDamagedSample();
    pcm = std::make_shared<PreviewPcmFile>(rate, channels, frames);
    const auto free = platform::freeBytes(pcm->path().parent_path());
    // When the free space is unknown the check is skipped, and a full disk shows up as a failed
    // write instead.
    if (free && *free < pcm->byteSize() + temporaryDiskMargin)
      throw std::length_error("Not enough temporary disk space for the decoded recording.");
    if (pcm->fd() < 0)
      throw std::runtime_error("Could not create temporary audio. Check free disk space.");
    out.emplace(pcm->fd());
    const auto descriptor = canonicalPcmDescriptor(rate, channels, frames);
    fingerprintHash.add(descriptor);
  };
  const SampleSink sink = [&](std::span<const float> block) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    // written never exceeds frames * channels, so the subtraction can't wrap. With 1,000 stereo
    // frames and 1,990 samples written, 10 more fit, 12 are too many, and 9 would split a frame.
    if (!pcm || block.size() > pcm->frames() * pcm->channels() - written || block.size() % pcm->channels() != 0)
      throwDamagedSample();
    if (!out->write(reinterpret_cast<const std::uint8_t*>(block.data()), block.size() * 4))
      throw std::runtime_error("Could not write temporary audio. Check free disk space.");
    fingerprintHash.addCanonicalSamples(block);
    written += block.size();
  };

  const juce::File temporary(snapshot.temporaryFile->path().string());
  DecoderProvenance provenance;
  if (bytesMatchAt(image, 0, "fLaC")) {
    streamFlacFile(image, temporary, format, sink, shouldCancel);
    if (!pcm)
      throwDamagedSample();
    provenance = DecoderProvenance(std::string(provenance::flacBackend), std::string(provenance::flacContract),
                                   pcm->sampleRate(), pcm->channels(), pcm->frames(), false);
  } else if (isPcmContainer(image)) {
    const auto layout = pcm_container::readContainerLayout(image, true);
    // The PCM container decoder gets no format callback, so the format is announced here; without
    // it the sink would refuse the first block.
    format(layout.sampleRate, layout.channels, layout.frames);
    decodePcmContainer(image, layout, {}, shouldCancel, sink, &temporary);
    provenance = DecoderProvenance(std::string(layout.isWave ? provenance::wavBackend : provenance::aiffBackend),
                                   std::string(provenance::pcmContainerContract), layout.sampleRate, layout.channels,
                                   layout.frames, false);
  } else {
    provenance = decodeSampleBytes(image, 0, format, sink, shouldCancel, &temporary, &tempo, purpose).provenance;
  }

  // Catches a decoder that ended early without an error: the sample count must match what the
  // format promised.
  if (!pcm || !out || written != pcm->frames() * pcm->channels())
    throwDamagedSample();
  if (!out->flush())
    throw std::runtime_error("Could not finish temporary audio. Check free disk space.");
  out.reset();
  struct stat info {};
  // Checks the size the system reports against the count: 2,000 samples must be 8,000 bytes.
  if (::fstat(pcm->fd(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) != written * 4)
    throwDamagedSample();
  const auto digest = fingerprintHash.finish();
  platform::throwIfCancelled(shouldCancel, cancelledMessage);

  auto source = newSource(file, snapshot.sha256, static_cast<std::uint64_t>(length), digest, pcm->sampleRate(),
                          pcm->channels(), pcm->frames());
  if (!tempo)
    tempo = tempoFromText(file.getFileNameWithoutExtension().toStdString());
  if (stemLease)
    writeStemRetentionMarker(*stemLease);
  return StreamedSample{std::move(source),    std::move(pcm), file.getFileNameWithoutExtension(), file, tempo,
                        std::move(provenance)};
}

// Thrown by the format sink when the audio is too large to hold; the loader
// answers it with an empty result.
struct NeedsStreaming {};

// Takes no lease, snapshot or fingerprint, since a preview makes no sample source. An empty result
// tells the caller that the audio doesn't fit, while a damaged file throws.
std::optional<SamplePreviewAudio> loadPreview(const juce::File& file, std::uint32_t outputRate,
                                              std::uint64_t budgetBytes, const std::function<bool()>& shouldCancel) {
  ImportPhaseScope timing(ImportPhaseScope::openingPreflight);
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  requireRegularFile(file);
  RegularFileStream input(file);
  const juce::int64 length = input.openedOk() ? input.getTotalLength() : 0;
  if (length <= 0)
    throw std::runtime_error("The sample file is empty or unreadable");
  if (static_cast<std::uint64_t>(length) > memoryPreviewLimit)
    return std::nullopt;
  const std::uint64_t cap = std::min(budgetBytes, sampleFileCeiling);
  // Covers the file bytes and the decoded audio up to cap together, and is taken before either is
  // allocated.
  const engine::AudioProcessingMemory::Scoped reservation(
      engine::AudioProcessingMemory::reservationBytes(static_cast<std::uint64_t>(length) + cap),
      "Reading this preview");

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  for (std::size_t done = 0; done < bytes.size();) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    const auto piece = static_cast<int>(std::min<std::size_t>(65536, bytes.size() - done));
    if (input.read(bytes.data() + done, piece) != piece)
      throwDamagedSample();
    done += static_cast<std::size_t>(piece);
  }
  // One more byte is asked for and must not come: a file that grew since its length was taken is
  // refused.
  std::uint8_t extra = 0;
  if (input.read(&extra, 1) != 0 || !input.isExhausted() || !input.getStatus().wasOk())
    throwDamagedSample();
  std::optional<double> tempo = readTempoMetadata(bytes);

  std::optional<engine::DecodedAudioBuilder> builder;
  const FormatSink format = [&](std::uint32_t rate, std::uint16_t channels, std::uint64_t frames) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    if (builder)
      throwDamagedSample();
    const std::uint64_t bytesPerFrame = std::uint64_t{channels} * 4;
    // Zero is tested first because bytesPerFrame is the divisor. Comparing with cap /
    // bytesPerFrame also avoids an overflow in frames * bytesPerFrame.
    if (bytesPerFrame == 0 || frames > cap / bytesPerFrame)
      throw NeedsStreaming{};
    // The converted copy must fit beside the original. With a budget of 80,000,000 bytes,
    // 4,000,000 stereo frames take 32,000,000 and leave room for 6,000,000 converted frames, so
    // doubling the rate to about 8,000,000 is too much. The check above keeps the subtraction from
    // going below zero.
    if (rate != outputRate) {
      const auto converted = engine::convertedFrameCount(frames, rate, outputRate);
      if (converted > std::min(budgetBytes - bytesPerFrame * frames, sampleFileCeiling) / bytesPerFrame)
        throw NeedsStreaming{};
    }
    builder.emplace(rate, channels, frames);
  };
  const SampleSink sink = [&](std::span<const float> block) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    if (!builder)
      throwDamagedSample();
    builder->append(block);
  };
  // NeedsStreaming is thrown inside the format callback and has to travel out through the decoder,
  // so a decoder that swallowed it would break the empty result.
  try {
    if (bytesMatchAt(bytes, 0, "fLaC")) {
      streamFlacSample(bytes, format, sink, shouldCancel);
    } else if (isPcmContainer(bytes)) {
      const auto layout = pcm_container::readContainerLayout(bytes, true);
      format(layout.sampleRate, layout.channels, layout.frames);
      decodePcmContainer(bytes, layout, {}, shouldCancel, sink, nullptr);
    } else {
      decodeSampleBytes(bytes, 0, format, sink, shouldCancel, nullptr, &tempo, SampleLoadPurpose::Preview);
    }
  } catch (const NeedsStreaming&) {
    return std::nullopt;
  }
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  // Catches a decoder that finished without announcing a format.
  if (!builder)
    throwDamagedSample();
  if (!tempo)
    tempo = tempoFromText(file.getFileNameWithoutExtension().toStdString());
  return SamplePreviewAudio{builder->finish(), tempo};
}

} // namespace

StreamedSample loadSampleFileToDisk(const juce::File& file, const std::function<bool()>& shouldCancel,
                                    SampleLoadPurpose purpose) {
  try {
    return loadToDisk(file, shouldCancel, purpose);
  } catch (const std::bad_alloc&) {
    engine::throwAudioAllocationFailure();
  }
}

std::optional<SamplePreviewAudio> loadSamplePreviewAudio(const juce::File& file, std::uint32_t outputRate,
                                                         std::uint64_t budgetBytes,
                                                         const std::function<bool()>& shouldCancel) {
  try {
    return loadPreview(file, outputRate, budgetBytes, shouldCancel);
  } catch (const std::bad_alloc&) {
    engine::throwAudioAllocationFailure();
  }
}

} // namespace sorvane::prototype
