/*
 * Chooses a decoder from a sample's leading bytes and produces interleaved float audio.
 * decodeSampleBytes skips ID3 tags, then tries Ogg, MPEG audio and the restricted containers in
 * that order. Vorbis and MP3 become JUCE readers that pass through decodeThroughReader, which
 * checks their dimensions before decodeWithReader runs the block loop; decodePcmContainer uses the
 * same loop for WAV and AIFF. A non-empty sink switches to streaming: blocks go to the sink, and
 * the shared loop returns no audio.
 */
#include "decoding/FormatDispatch.h"

#include "decoding/FiniteSamples.h"
#include "decoding/ImportPhaseScope.h"
#include "decoding/LeadingId3Tags.h"
#include "decoding/Mp3Reader.h"
#include "decoding/OpusDecoder.h"
#include "decoding/PcmContainerDecoder.h"
#include "decoding/PlanarBlockSource.h"
#include "decoding/RegularFileStream.h"
#include "decoding/RestrictedAudioDecoder.h"
#include "decoding/RestrictedInput.h"
#include "decoding/TempoMetadata.h"
#include "decoding/VorbisDecoder.h"
#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonWriter.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Cancellation.h"
#include "platform/MemoryAdvice.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace sorvane::prototype {
namespace {

using namespace dispatch_detail;

constexpr const char* nonFiniteMessage = "The sample contains non-finite audio values";

constexpr const char* cancelledMessage = "Sample loading cancelled.";

// Streaming does not hold the decoded sample in memory, so the caller's budget is replaced by the
// streaming one.
std::uint64_t chooseBudget(const SampleSink& sink, std::uint64_t decodedBudgetBytes) {
  return sink ? streamingDecodedBudgetBytes : decodedBudgetBytes;
}

// A null pointer means that the caller wants no tempo, and a value found earlier is kept.
void readTempoTag(const juce::AudioFormatReader& reader, std::optional<double>* tempo) {
  if (tempo == nullptr || tempo->has_value())
    return;
  *tempo = readerTempo(reader.metadataValues);
}

// Checks what the reader claims about itself, announces the format, decodes, and records which
// backend did it. With a sink, the result's audio is null and just the provenance is filled.
DecodedSample decodeThroughReader(std::unique_ptr<juce::AudioFormatReader> reader, std::string_view backend,
                                  std::string_view contract, std::uint64_t decodedBudgetBytes, const FormatSink& format,
                                  const SampleSink& sink, const std::function<bool()>& shouldCancel,
                                  std::optional<double>* tempo) {
  if (!reader || reader->lengthInSamples <= 0)
    throwDamagedSample();
  // Read ahead of the checks below, so the caller gets the tempo even when one of them throws.
  readTempoTag(*reader, tempo);
  if (reader->numChannels != 1 && reader->numChannels != 2)
    throw std::runtime_error("Choose a mono or stereo sample");
  const double rate = reader->sampleRate;
  // The rate is cast to an integer further down, so fractions, NaN and infinities are refused
  // here.
  if (!std::isfinite(rate) || rate != std::floor(rate) || rate < 8000 || rate > 192000)
    throw std::runtime_error("Sample rate must be an integer from 8 to 192 kHz");
  const auto channels = static_cast<std::uint16_t>(reader->numChannels);
  const auto frames = static_cast<std::uint64_t>(reader->lengthInSamples);
  if (!sink) {
    // Tested by division first, so the product in the next check is at most readerSampleCeiling
    // and cannot overflow.
    if (frames > readerSampleCeiling / channels)
      throw std::length_error("The sample exceeds the 4 GiB decoded audio memory budget");
    // Four bytes per sample: a budget of 1000 bytes allows 250 samples, or 125 stereo frames.
    if (channels * frames > decodedBudgetBytes / 4)
      throw std::length_error("The sample exceeds the available decoded audio memory budget");
  }
  const ReaderDimensions dimensions{static_cast<std::uint32_t>(rate), channels, frames};
  if (format)
    format(dimensions.sampleRate, channels, frames);
  auto audio = decodeWithReader(*reader, dimensions, nullptr, shouldCancel, sink);
  DecodedSample result;
  result.audio = std::move(audio);
  result.provenance =
      DecoderProvenance(std::string(backend), std::string(contract), dimensions.sampleRate, channels, frames, true);
  return result;
}

} // namespace

void throwDamagedSample() {
  throw std::runtime_error(damagedSampleMessage);
}

// Compares by subtraction so that nothing overflows: 4 bytes at offset 8 of a 10-byte image do not
// fit and give false. An empty pattern matches at any offset up to the image's size.
bool bytesMatchAt(std::span<const std::uint8_t> image, std::uint64_t offset, std::string_view pattern) {
  if (offset > image.size() || pattern.size() > image.size() - offset)
    return false;
  return pattern.empty() || std::memcmp(image.data() + offset, pattern.data(), pattern.size()) == 0;
}

// Opens the bytes from offset to the end of the image, taken from the file when one is given. The
// file must therefore have the same layout as the image.
std::unique_ptr<juce::InputStream> openSampleStream(std::span<const std::uint8_t> image, std::uint64_t offset,
                                                    const juce::File* sourceFile) {
  if (offset > image.size())
    throwDamagedSample();
  if (sourceFile != nullptr) {
    auto file = std::make_unique<RegularFileStream>(*sourceFile);
    if (!file->openedOk())
      throwDamagedSample();
    // Measured on the image, so anything the file holds beyond the image's size stays out of
    // reach.
    const auto length = static_cast<juce::int64>(image.size() - offset);
    return std::make_unique<juce::SubregionStream>(file.release(), static_cast<juce::int64>(offset), length, true);
  }
  // The final false means that the bytes are not copied, so the image must outlive the stream.
  return std::make_unique<juce::MemoryInputStream>(image.data() + offset, image.size() - offset, false);
}

namespace dispatch_detail {

// The "tempo" key wins over "BPM". A value that is empty, longer than 32 bytes or not a valid
// tempo does not end the search, and the next key is tried.
std::optional<double> readerTempo(const juce::StringPairArray& metadata) {
  for (const char* key : {"tempo", "BPM"}) {
    if (!metadata.containsKey(key))
      continue;
    const juce::String value = metadata[key];
    const std::size_t bytes = value.getNumBytesAsUTF8();
    if (bytes < 1 || bytes > 32)
      continue;
    if (auto parsed = parseTempoNumber(std::string_view(value.toRawUTF8(), bytes)))
      return parsed;
  }
  return std::nullopt;
}

std::uint64_t skipId3Tags(std::span<const std::uint8_t> image) {
  const auto readAt = [image](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    // Near the end this returns fewer bytes than asked for. It needs an offset no larger than the
    // image, as the subtraction would wrap otherwise.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, image.size() - offset));
    std::copy_n(image.data() + offset, n, out);
    return n;
  };
  const auto pos = skipLeadingId3Tags(image.size(), readAt, Id3FooterRule::marker);
  if (!pos)
    throwDamagedSample();
  return *pos;
}

} // namespace dispatch_detail

// The order of the tests matters: the Ogg and MPEG branches return or throw, so only data matching
// neither reaches the container sniffing at the end.
DecodedSample decodeSampleBytes(std::span<const std::uint8_t> image, std::uint64_t decodedBudgetBytes,
                                const FormatSink& format, const SampleSink& sink,
                                const std::function<bool()>& shouldCancel, const juce::File* sourceFile,
                                std::optional<double>* tempo, SampleLoadPurpose) {
  const std::uint64_t pos = skipId3Tags(image);
  const auto rest = image.subspan(static_cast<std::size_t>(pos));

  if (bytesMatchAt(rest, 0, "OggS")) {
    if (looksLikeOggOpus(rest)) {
      // Tags in front are tolerated for Vorbis and MP3, but not for Opus or the containers below.
      if (pos != 0)
        throwDamagedSample();
      return decodeOggOpus(rest, chooseBudget(sink, decodedBudgetBytes), format, sink, shouldCancel);
    }
    // Opened from the image with pos, not from rest, because offsets in sourceFile count from the
    // start of the image.
    auto reader = openVorbisReader(openSampleStream(image, pos, sourceFile));
    return decodeThroughReader(std::move(reader), provenance::vorbisBackend, provenance::vorbisContract,
                               decodedBudgetBytes, format, sink, shouldCancel, tempo);
  }

  // An MPEG audio header starts with eleven set bits. FF FB passes, while FF F1, as in ADTS AAC,
  // has zero layer bits and goes on to the container sniffing.
  if (rest.size() >= 4 && rest[0] == 0xFF && (rest[1] & 0xE0) == 0xE0 && (rest[1] & 0x06) != 0) {
    // The upper four bits of the third byte: 0x90 gives 9. Index 0 is free format, which gets a
    // message of its own because the file need not be damaged.
    const unsigned bitrateIndex = rest[2] >> 4;
    if (bitrateIndex == 0)
      throw std::runtime_error("Free-format MP3 is not supported; export a standard MP3 or WAV file");
    // Bitrate index 15, version bits 01 and sample rate bits 11 are not valid in an MPEG audio
    // header.
    if (bitrateIndex == 15 || (rest[1] & 0x18) == 0x08 || (rest[2] & 0x0C) == 0x0C)
      throwDamagedSample();
    auto reader = mp3_reader_detail::openReader(openSampleStream(image, pos, sourceFile), shouldCancel);
    juce::int64 priming = 0;
    juce::int64 coded = 0;
    // The trims must be read now, since the reader is moved away below. A reader of another type
    // leaves both at zero, and the provenance stays as it is.
    if (const auto* mp3 = dynamic_cast<const mp3_reader_detail::Reader*>(reader.get())) {
      priming = mp3->trimmedStart();
      // The length before trimming: 44100 frames kept, 1105 cut in front and 623 behind give
      // 45828.
      coded = mp3->lengthInSamples + mp3->trimmedStart() + mp3->trimmedEnd();
    }
    DecodedSample result = decodeThroughReader(std::move(reader), provenance::mp3Backend, provenance::mp3Contract,
                                               decodedBudgetBytes, format, sink, shouldCancel, tempo);
    // A gapless trim is recorded as the restricted decoders record priming.
    if (priming != 0) {
      const std::string& text = result.provenance.json;
      JsonNode root = readBoundedJson(text.data(), text.size(), DecoderProvenance::maximumJsonBytes);
      if (root.isObject()) {
        root.set("coded_frames", JsonNode::ofInteger(coded));
        root.set("priming_frames", JsonNode::ofInteger(priming));
        // text refers to this same string, so it is replaced only after parsing and writing are
        // complete.
        result.provenance.json = json::writeJuceLine(root);
      }
    }
    return result;
  }

  const auto sniff = sniffRestrictedContainer(rest);
  if (!sniff.recognised || pos != 0)
    throwDamagedSample();
  const std::uint64_t budget = chooseBudget(sink, decodedBudgetBytes);
  // These two are parsed first, and their track is decoded as native PCM; the other recognised
  // containers go to decodeRestricted.
  if (sniff.container == RestrictedContainer::Caf || sniff.container == RestrictedContainer::AiffC) {
    const RestrictedTrack track = parseRestrictedBuffer(rest, shouldCancel);
    return decodeNativePcm(rest, track, budget, format, sink, shouldCancel, sourceFile);
  }
  return decodeRestricted(rest, budget, format, sink, shouldCancel, sourceFile);
}

// Decodes a WAV or AIFF container whose layout is already known, and with expectedAudio checks
// that it holds exactly that audio.
std::shared_ptr<const engine::DecodedAudio>
decodePcmContainer(std::span<const std::uint8_t> image, const pcm_container::ContainerLayout& layout,
                   const std::shared_ptr<const engine::DecodedAudio>& expectedAudio,
                   const std::function<bool()>& shouldCancel, const SampleSink& sink, const juce::File* sourceFile) {
  std::optional<juce::File> file;
  if (sourceFile != nullptr)
    file = *sourceFile;
  auto stream = pcm_container::openContainerStream(image, layout, file);
  // Handed over even when opening fails: a short read throws out of the
  // reader's constructor, whose base then deletes the stream.
  std::unique_ptr<juce::AudioFormatReader> reader;
  if (layout.isWave) {
    juce::WavAudioFormat wav;
    reader.reset(wav.createReaderFor(stream.release(), true));
  } else {
    juce::AiffAudioFormat aiff;
    reader.reset(aiff.createReaderFor(stream.release(), true));
  }
  // JUCE parses the header independently, so any disagreement with the layout is treated as
  // damage. The negative length is ruled out before the cast to unsigned.
  if (!reader || !std::isfinite(reader->sampleRate) || reader->sampleRate != static_cast<double>(layout.sampleRate) ||
      reader->numChannels != layout.channels || reader->lengthInSamples < 0 ||
      static_cast<std::uint64_t>(reader->lengthInSamples) != layout.frames ||
      reader->bitsPerSample != layout.bitsPerSample || reader->usesFloatingPointData != layout.isFloat)
    throwDamagedSample();
  return decodeWithReader(*reader, {layout.sampleRate, layout.channels, layout.frames}, expectedAudio, shouldCancel,
                          sink);
}

// Runs in one of three modes. With expectedAudio it compares and returns that same object, without
// calling a sink; with a sink it streams and returns null; otherwise it collects the samples into
// a new DecodedAudio.
std::shared_ptr<const engine::DecodedAudio>
decodeWithReader(juce::AudioFormatReader& reader, const ReaderDimensions& expected,
                 const std::shared_ptr<const engine::DecodedAudio>& expectedAudio,
                 const std::function<bool()>& shouldCancel, const SampleSink& sink) {
  ImportPhaseScope timing(ImportPhaseScope::decode);
  if (expectedAudio &&
      (expectedAudio->sampleRate() != expected.sampleRate || expectedAudio->channelCount() != expected.channels ||
       expectedAudio->frameCount() != expected.frames))
    throw std::runtime_error("The written sample has unexpected audio dimensions.");
  const std::uint64_t channels = expected.channels;
  // Only the collecting mode needs room for all samples, so the other two reserve a fixed amount.
  const std::uint64_t reservation =
      (expectedAudio || sink) ? streamingReservationBytes
                              : engine::AudioProcessingMemory::reservationBytes(channels * expected.frames * 4);
  engine::AudioProcessingMemory::Scoped reserved(reservation, "Decoding this sample");

  std::vector<float> planar(static_cast<std::size_t>(channels) * readerBlockFrames);
  // One pointer per channel into planar: channel 1 starts readerBlockFrames floats after channel
  // 0.
  std::vector<float*> planes(channels);
  for (std::size_t c = 0; c < channels; ++c)
    planes[c] = planar.data() + c * readerBlockFrames;
  // Each block is interleaved and checked while it is in the cache, then
  // appended: the result is written once and never zero-filled first.
  std::vector<float> scratch(static_cast<std::size_t>(channels) * readerBlockFrames);
  std::vector<float> destination;
  if (!expectedAudio && !sink) {
    destination.reserve(static_cast<std::size_t>(channels * expected.frames));
    if (destination.capacity() * sizeof(float) >= platform::hugePageAdviceMinimum)
      platform::adviseHugePages(destination.data(), destination.capacity() * sizeof(float));
  }
  const float* expectedSamples = expectedAudio ? expectedAudio->samples().data() : nullptr;

  // A reader that lends its decoder's buffers is interleaved from them.
  auto* lender = dynamic_cast<PlanarBlockSource*>(&reader);
  // The comparison reads from planes, which lending leaves unfilled. Lent frames also carry no
  // position, so a reader that is not at its start must go through read, which is given one.
  if (expectedSamples != nullptr || (lender != nullptr && lender->lendPosition() != 0))
    lender = nullptr;

  for (std::uint64_t frame = 0; frame < expected.frames;) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    const int block = static_cast<int>(std::min<std::uint64_t>(readerBlockFrames, expected.frames - frame));
    if (lender != nullptr) {
      // As with a read, a block that fails to decode is damaged even where
      // a sample before the failure is not finite.
      bool finite = true;
      // A lender may return fewer frames than asked for, so the block is put together from several
      // pieces, each written behind the last. Zero frames before the block is full means damage.
      for (int filled = 0; filled < block;) {
        const float* const* lent = nullptr;
        const int n = lender->lendNextFrames(lent, block - filled);
        if (n == 0)
          throwDamagedSample();
        finite &= finite_samples::interleave(lent, channels, static_cast<std::size_t>(n),
                                             scratch.data() + static_cast<std::size_t>(filled) * channels);
        filled += n;
      }
      if (!finite)
        throw std::runtime_error(nonFiniteMessage);
    } else if (!reader.read(planes.data(), static_cast<int>(channels), static_cast<juce::int64>(frame), block)) {
      throwDamagedSample();
    }
    if (expectedSamples != nullptr) {
      // The raw samples against the expected ones, in order.
      for (int i = 0; i < block; ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
          const float value = planes[c][i];
          if (!std::isfinite(value))
            throw std::runtime_error(nonFiniteMessage);
          const std::uint64_t index = (frame + static_cast<std::uint64_t>(i)) * channels + c;
          // Compared by bits because == would accept -0.0 in place of 0.0.
          if (std::bit_cast<std::uint32_t>(value) != std::bit_cast<std::uint32_t>(expectedSamples[index]))
            throw std::runtime_error("The written sample did not preserve the rendered audio.");
        }
      }
    } else {
      const std::size_t count = static_cast<std::size_t>(block) * channels;
      // A lent block is already interleaved and checked in scratch, so only the planes filled by
      // read still need it.
      if (lender == nullptr &&
          !finite_samples::interleave(planes.data(), channels, static_cast<std::size_t>(block), scratch.data()))
        throw std::runtime_error(nonFiniteMessage);
      // The span points into scratch, which the next block overwrites, so a sink has to use or
      // copy the samples before it returns.
      if (sink)
        sink(std::span<const float>(scratch.data(), count));
      else
        destination.insert(destination.end(), scratch.data(), scratch.data() + count);
    }
    frame += static_cast<std::uint64_t>(block);
  }
  if (expectedAudio)
    return expectedAudio;
  if (sink)
    return nullptr;
  return std::make_shared<const engine::DecodedAudio>(expected.sampleRate, expected.channels, std::move(destination));
}

} // namespace sorvane::prototype
