/*
 * Turns the linear PCM of a CAF or AIFF-C file into 32-bit float samples, either in one pass over
 * the whole track or on demand for previews. Both routes run checkPcmTrackBudget and
 * requireSupportedPcmLayout before they touch sample bytes, and both convert through
 * convertPcmSample, so a given stored sample gives the same float either way. The whole-file route
 * takes an already parsed track and works in blocks of 4096 frames, which go to a sink or into one
 * vector. The preview reader parses the container itself and then seeks for each request.
 */
#include "decoding/PcmContainerDecoder.h"

#include "decoding/CafAiffcParser.h"
#include "decoding/ImportPhaseScope.h"
#include "decoding/PcmLayout.h"
#include "decoding/RegularFileStream.h"
#include "decoding/RestrictedErrors.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace sorvane::prototype {

using namespace restricted_detail;

namespace {

constexpr std::uint64_t chunkFrames = 4096;
// A flat allowance for the two block buffers. With the widest accepted frame, stereo at 4 bytes a
// sample, each takes 4096 * 8 = 32768 bytes, so both fit well within it.
constexpr std::uint64_t workingBytes = 262144;

// Describes the decode as JSON and passes the same rate, channels and frames to withJson as
// separate arguments, so the two must be changed together. The var holds the reference to the
// DynamicObject, which is why the raw pointer is not deleted here.
DecoderProvenance pcmProvenance(const RestrictedTrack& track) {
  auto* object = new juce::DynamicObject();
  juce::var json(object);
  object->setProperty("schema", 1);
  object->setProperty("observed_contract", "sorvane.pcm-native-f32");
  object->setProperty("backend", "sorvane.pcm");
  object->setProperty("sample_rate", static_cast<juce::int64>(track.sampleRate));
  object->setProperty("channels", static_cast<int>(track.channels));
  object->setProperty("frames", static_cast<juce::int64>(track.frames));
  object->setProperty("requires_authoritative_pcm", true);
  object->setProperty("container", track.container == RestrictedContainer::Caf ? "caf" : "aifc");
  object->setProperty("sample_kind", track.sampleKind == 1 ? "float32" : "signed_integer");
  object->setProperty("valid_bits", static_cast<int>(track.validBits));
  object->setProperty("storage_bytes", static_cast<int>(track.storageBytes));
  object->setProperty("byte_order", track.byteOrder == 1 ? "big" : "little");
  return DecoderProvenance::withJson("sorvane.pcm", "sorvane.pcm-native-f32", track.sampleRate, track.channels,
                                     track.frames, true, juce::JSON::toString(json, true, 15).toStdString());
}

// Counts samples, not frames: the caller passes frames * channels, and the interleaved order is
// kept.
void convertChunk(const std::uint8_t* stored, std::size_t samples, const RestrictedTrack& track, float* out) {
  const std::size_t width = track.storageBytes;
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = convertPcmSample(stored + i * width, track);
}

} // namespace

// The checks run before memory is reserved, and the format callback comes before the first block
// of samples. A damaged sample can therefore still throw after a sink has received earlier blocks,
// so a sink must be able to drop a partial result.
DecodedSample decodeNativePcm(std::span<const std::uint8_t> bytes, const RestrictedTrack& track,
                              std::uint64_t decodedBudgetBytes, const FormatSink& format, const SampleSink& sink,
                              const std::function<bool()>& shouldCancel, const juce::File* snapshotFile) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  checkPcmTrackBudget(track);
  requireSupportedPcmLayout(track);
  const std::uint64_t frameBytes = static_cast<std::uint64_t>(track.storageBytes) * track.channels;
  // The offset is compared first so that the subtraction cannot wrap. The data size must match
  // exactly: 1000 frames of 16-bit stereo have 4-byte frames and need dataBytes to be 4000. The
  // product cannot overflow because checkPcmTrackBudget has already bounded the frame count.
  if (track.dataOffset > bytes.size() || track.dataBytes > bytes.size() - track.dataOffset ||
      track.dataBytes != track.frames * frameBytes)
    throwPcmLayoutError();
  const std::uint64_t samples = track.frames * track.channels;
  // Applies when streaming too, although no full buffer is built then: the budget measures the
  // decoded size, 4 bytes for each sample.
  if (decodedBudgetBytes < samples * 4)
    throwPcmMemoryBudget();

  const bool streaming = static_cast<bool>(sink);
  std::uint64_t reserve = workingBytes;
  if (!streaming) {
    const std::uint64_t decoded = engine::AudioProcessingMemory::reservationBytes(samples * 4);
    // Saturates instead of wrapping, so that a huge reservation cannot turn into a small one.
    reserve = decoded > std::numeric_limits<std::uint64_t>::max() - workingBytes
                  ? std::numeric_limits<std::uint64_t>::max()
                  : decoded + workingBytes;
  }
  // Held until the function returns, so it also covers moving the samples into the DecodedAudio.
  engine::AudioProcessingMemory::Scoped reservation(reserve, "Decoding PCM audio");

  std::unique_ptr<juce::FileInputStream> input;
  // The track's offsets were worked out from `bytes`, so the copy must have the same length to be
  // read with them. It is positioned once here, and the loop then reads it in sequence without
  // seeking again.
  if (snapshotFile != nullptr) {
    input = std::make_unique<RegularFileStream>(*snapshotFile);
    if (!input->openedOk() || input->getTotalLength() != static_cast<juce::int64>(bytes.size()) ||
        !input->setPosition(static_cast<juce::int64>(track.dataOffset)))
      throwPcmLayoutError();
  }

  std::vector<float> decoded;
  // Reserving the full size up front lets the resize for each block grow in place, without moving
  // samples already converted.
  if (!streaming)
    decoded.reserve(static_cast<std::size_t>(samples));
  if (format)
    format(track.sampleRate, track.channels, track.frames);

  {
    ImportPhaseScope timing(ImportPhaseScope::decode);
    // Only the buffers this route needs get a size: `stored` when reading from the snapshot,
    // `block` when streaming. Otherwise conversion reads straight from `bytes` or writes straight
    // into `decoded`.
    std::vector<std::uint8_t> stored(input ? static_cast<std::size_t>(chunkFrames * frameBytes) : 0);
    std::vector<float> block(streaming ? static_cast<std::size_t>(chunkFrames * track.channels) : 0);
    for (std::uint64_t frame = 0; frame < track.frames; frame += chunkFrames) {
      platform::throwIfCancelled(shouldCancel, cancelledMessage);
      // The last block may be short: 10000 frames run as 4096, 4096 and 1808.
      const std::uint64_t frames = std::min(chunkFrames, track.frames - frame);
      const std::size_t count = static_cast<std::size_t>(frames * track.channels);
      const std::size_t length = static_cast<std::size_t>(frames * frameBytes);
      const std::uint8_t* source = nullptr;
      if (input) {
        if (input->read(stored.data(), static_cast<int>(length)) != static_cast<int>(length))
          throwPcmLayoutError();
        source = stored.data();
      } else {
        source = bytes.data() + track.dataOffset + frame * frameBytes;
      }
      if (streaming) {
        convertChunk(source, count, track, block.data());
        // The span points into `block`, which the next pass overwrites, so the sink must use or
        // copy the samples before it returns.
        sink(std::span<const float>(block.data(), count));
      } else {
        const std::size_t at = decoded.size();
        decoded.resize(at + count);
        convertChunk(source, count, track, decoded.data() + at);
      }
    }
  }
  platform::throwIfCancelled(shouldCancel, cancelledMessage);

  DecodedSample result;
  result.provenance = pcmProvenance(track);
  // After streaming, result.audio stays unset and only the provenance is returned.
  if (!streaming)
    result.audio = std::make_shared<const engine::DecodedAudio>(track.sampleRate, track.channels, std::move(decoded));
  return result;
}

// The base class owns the stream as soon as it is constructed, so a throw from this body still
// deletes it.
PcmPreviewReader::PcmPreviewReader(juce::InputStream* stream, std::function<bool()> shouldCancel)
    : juce::AudioFormatReader(stream, "CAF/AIFF-C PCM"), shouldCancel_(std::move(shouldCancel)) {
  if (input == nullptr)
    throwPcmLayoutError();
  const juce::int64 length = input->getTotalLength();
  std::array<std::uint8_t, 12> head{};
  // An unknown length reported as a negative number fails the first test, so the unsigned cast
  // sees only values of 12 or more.
  if (length < 12 || static_cast<std::uint64_t>(length) > restrictedFileBytesLimit || !input->setPosition(0) ||
      input->read(head.data(), 12) != 12)
    throwPcmLayoutError();
  track_ = std::memcmp(head.data(), "caff", 4) == 0
               ? parseCafStream(*input, static_cast<std::uint64_t>(length), shouldCancel_)
               : parseAiffCStream(*input, static_cast<std::uint64_t>(length), shouldCancel_);
  checkPcmTrackBudget(track_);
  requireSupportedPcmLayout(track_);
  // 32768 bytes hold one full chunk of the widest layout the two checks above let through: 4096
  // frames * 2 channels * 4 bytes. Accepting wider samples or more channels means enlarging
  // bufferBytes as well.
  buffer_.resize(bufferBytes);
  sampleRate = track_.sampleRate;
  numChannels = track_.channels;
  lengthInSamples = static_cast<juce::int64>(track_.frames);
  // Describes what readSamples delivers, not what is stored: 16-bit and 24-bit files are also
  // handed out as floats.
  bitsPerSample = 32;
  usesFloatingPointData = true;
}

PcmPreviewReader::~PcmPreviewReader() = default;

// Fills the planes with floats written through the int pointers. A failed seek or short read
// returns false, while cancellation and a sample that convertPcmSample refuses throw.
bool PcmPreviewReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples) {
  platform::throwIfCancelled(shouldCancel_, cancelledMessage);
  if (numSamples <= 0)
    return true;
  if (startSampleInFile < 0)
    return false;
  // Subtracting on this side avoids overflowing start + count. With 1000 frames in the file, a
  // request for 200 from frame 900 meets 900 > 800, so all 200 are zeroed and numSamples drops to
  // 100, which leaves the tail silent. A request that starts at or after the end is all silence
  // and succeeds.
  if (startSampleInFile > lengthInSamples - numSamples) {
    for (int c = 0; c < numDestChannels; ++c)
      if (destChannels[c] != nullptr)
        std::memset(destChannels[c] + startOffsetInDestBuffer, 0, sizeof(float) * static_cast<std::size_t>(numSamples));
    numSamples = static_cast<int>(std::max<juce::int64>(0, lengthInSamples - startSampleInFile));
    if (numSamples == 0)
      return true;
  }
  const std::uint64_t frameBytes = static_cast<std::uint64_t>(track_.storageBytes) * track_.channels;
  const std::uint64_t position = track_.dataOffset + static_cast<std::uint64_t>(startSampleInFile) * frameBytes;
  if (!input->setPosition(static_cast<juce::int64>(position)))
    return false;
  const int channels = static_cast<int>(track_.channels);
  int done = 0;
  while (done < numSamples) {
    platform::throwIfCancelled(shouldCancel_, cancelledMessage);
    const int frames = std::min(numSamples - done, chunkFrames);
    const int length = static_cast<int>(static_cast<std::uint64_t>(frames) * frameBytes);
    if (input->read(buffer_.data(), length) != length)
      return false;
    // Stops at the smaller channel count, and a null plane means the caller does not want that
    // channel.
    for (int c = 0; c < channels && c < numDestChannels; ++c) {
      auto* out = reinterpret_cast<float*>(destChannels[c]);
      if (out == nullptr)
        continue;
      out += startOffsetInDestBuffer + done;
      // Picks one channel out of interleaved frames. In 16-bit stereo, frame 10 of channel 1
      // starts at byte (10 * 2 + 1) * 2 = 42.
      for (int i = 0; i < frames; ++i)
        out[i] = convertPcmSample(buffer_.data() + (static_cast<std::size_t>(i) * channels + c) * track_.storageBytes,
                                  track_);
    }
    done += frames;
  }
  return true;
}

std::unique_ptr<PcmPreviewReader> openPcmPreviewReader(std::unique_ptr<juce::InputStream> stream,
                                                       std::function<bool()> shouldCancel) {
  if (stream == nullptr)
    throwPcmLayoutError();
  return std::make_unique<PcmPreviewReader>(stream.release(), std::move(shouldCancel));
}

} // namespace sorvane::prototype
