#include "browser/PreviewReader.h"

#include "decoding/FlacSample.h"
#include "decoding/LeadingId3Tags.h"
#include "decoding/Mp3Reader.h"
#include "decoding/OpusDecoder.h"
#include "decoding/PcmContainerDecoder.h"
#include "decoding/RestrictedAudioDecoder.h"
#include "decoding/RestrictedInput.h"
#include "decoding/TempoTags.h"
#include "decoding/VorbisDecoder.h"
#include "decoding/WavAiffContainer.h"

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>

namespace sorvane::prototype::preview_reader {

namespace {

constexpr int sniffBytes = 290;

bool hasText(const std::uint8_t* bytes, const char* text) {
  return std::memcmp(bytes, text, std::strlen(text)) == 0;
}

int readUpTo(juce::InputStream& stream, std::uint8_t* destination, int count) {
  int total = 0;
  while (total < count) {
    const int got = stream.read(destination + total, count - total);
    if (got <= 0)
      break;
    total += got;
  }
  return total;
}

bool isMpegAudioFrame(const std::uint8_t* b) {
  return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 1) & 0x03) != 0 && ((b[1] >> 3) & 0x03) != 1 &&
         ((b[2] >> 2) & 0x03) != 3 && (b[2] >> 4) != 0 && (b[2] >> 4) != 15;
}

std::optional<PreviewReaderFormat> sniff(const std::uint8_t* b, int size) {
  if (hasText(b, "RIFF") && hasText(b + 8, "WAVE"))
    return PreviewReaderFormat::wav;
  if (hasText(b, "FORM") && hasText(b + 8, "AIFF"))
    return PreviewReaderFormat::aiff;
  if (hasText(b, "fLaC"))
    return PreviewReaderFormat::flac;
  if (hasText(b, "OggS"))
    return looksLikeOggOpus(std::span<const std::uint8_t>(b, static_cast<std::size_t>(size)))
               ? PreviewReaderFormat::oggOpus
               : PreviewReaderFormat::oggVorbis;
  if (isMpegAudioFrame(b))
    return PreviewReaderFormat::mp3;
  if (hasText(b, "caff"))
    return PreviewReaderFormat::caf;
  if (hasText(b, "FORM") && hasText(b + 8, "AIFC"))
    return PreviewReaderFormat::aiffc;
  if (sniffRestrictedContainer(std::span<const std::uint8_t>(b, 12)).recognised)
    return PreviewReaderFormat::restricted;
  return std::nullopt;
}

std::unique_ptr<juce::AudioFormatReader> fromJuce(juce::AudioFormat&& format, std::unique_ptr<juce::InputStream> s) {
  return std::unique_ptr<juce::AudioFormatReader>(format.createReaderFor(s.release(), true));
}

} // namespace

std::unique_ptr<juce::AudioFormatReader> openReader(std::unique_ptr<juce::InputStream> stream,
                                                    const FormatObserver& observer,
                                                    std::function<bool()> shouldCancel) {
  if (!stream)
    throw std::runtime_error("Could not open the preview file.");

  // Tags in front of the audio are skipped, not parsed; their sizes must be
  // sound and lie inside the file.
  const std::int64_t length = stream->getTotalLength();
  const auto readAt = [&stream](std::uint64_t offset, std::uint8_t* out, std::size_t count) -> std::size_t {
    if (!stream->setPosition(static_cast<std::int64_t>(offset)))
      return 0;
    return static_cast<std::size_t>(std::max(0, readUpTo(*stream, out, static_cast<int>(count))));
  };
  const auto skipped =
      skipLeadingId3Tags(static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0)), readAt, Id3FooterRule::flag);
  if (!skipped)
    return nullptr;
  const auto audioOffset = static_cast<std::int64_t>(*skipped);
  std::array<std::uint8_t, sniffBytes> head{};
  if (!stream->setPosition(audioOffset))
    return nullptr;
  const int headBytes = readUpTo(*stream, head.data(), sniffBytes);
  // An unknown length leaves a tag in front unskipped: nothing to open.
  if (headBytes < 12 || hasText(head.data(), "ID3"))
    return nullptr;

  const auto format = sniff(head.data(), headBytes);
  if (!format)
    return nullptr;

  switch (*format) {
  case PreviewReaderFormat::oggOpus:
  case PreviewReaderFormat::caf:
  case PreviewReaderFormat::aiffc:
  case PreviewReaderFormat::restricted:
    // These readers parse the whole file themselves; a tag in front of them
    // is not a layout they accept.
    if (audioOffset != 0)
      return nullptr;
    if (observer)
      observer(*format, 0);
    if (!stream->setPosition(0))
      return nullptr;
    if (*format == PreviewReaderFormat::oggOpus)
      return openOpusPreviewReader(std::move(stream), std::move(shouldCancel));
    if (*format == PreviewReaderFormat::restricted)
      return openRestrictedPreviewReader(std::move(stream), std::move(shouldCancel));
    return openPcmPreviewReader(std::move(stream), std::move(shouldCancel));
  default:
    break;
  }

  if (observer)
    observer(*format, audioOffset);
  if (!stream->setPosition(0))
    return nullptr;

  if (*format == PreviewReaderFormat::wav || *format == PreviewReaderFormat::aiff) {
    // The pad loader's walk of the whole file decides, so that what plays
    // here loads onto a pad: a tag in front of the container is refused as
    // the pad loader refuses it. JUCE's readers would also take an
    // impossible rate or block size at its word, and parse any metadata
    // chunk of the file.
    pcm_container::ContainerLayout layout;
    try {
      layout = pcm_container::readContainerLayout(*stream, true);
    } catch (const std::exception&) {
      throw std::runtime_error("The sample is damaged or uses an unsupported audio format.");
    }
    auto container = std::make_unique<pcm_container::AudioContainerStream>(std::move(stream), layout);
    if (*format == PreviewReaderFormat::wav)
      return fromJuce(juce::WavAudioFormat(), std::move(container));
    return fromJuce(juce::AiffAudioFormat(), std::move(container));
  }

  if (audioOffset != 0)
    stream = std::make_unique<juce::SubregionStream>(stream.release(), audioOffset, -1, true);
  switch (*format) {
  case PreviewReaderFormat::flac:
    // Not JUCE's FLAC reader: it reads a damaged file as silence.
    return openFlacPreviewReader(std::move(stream));
  case PreviewReaderFormat::oggVorbis:
    // Not JUCE's Vorbis reader: it reads a damaged file as silence.
    return openVorbisReader(std::move(stream));
  case PreviewReaderFormat::mp3:
    return mp3_reader_detail::openReader(std::move(stream), std::move(shouldCancel));
  default:
    return nullptr;
  }
}

} // namespace sorvane::prototype::preview_reader
