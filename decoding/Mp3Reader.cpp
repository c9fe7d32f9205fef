/*
 * Opens an MP3 stream through JUCE with a length taken from the frames really present and with
 * encoder delay and padding trimmed off. openReader wraps the stream in an Input, lets countFrames
 * walk the frame headers through a Window, moves back to the start and hands the same Input to
 * JUCE, whose reader is then wrapped in a Reader. Input and Reader share one State: an exception
 * or a cancellation inside a stream call is stored there while JUCE sees only an ended stream, and
 * openReader or Reader throws it again once control is back.
 */
#include "decoding/Mp3Reader.h"

#include "decoding/FormatDispatch.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace sorvane::prototype::mp3_reader_detail {
namespace {

constexpr std::int64_t windowBytes = 65536;
constexpr int maximumId3Tags = 4096;

// A forward-moving window over the stream, so the walk reads in large blocks.
class Window {
public:
  Window(juce::InputStream& stream, std::int64_t length) : stream_(stream), length_(length) {}

  // `count` bytes at `offset`, or null when they are not all in the stream.
  const std::uint8_t* at(std::int64_t offset, std::int64_t count) {
    // Comparing with the remaining length avoids the overflow that offset + count could cause.
    if (offset < 0 || offset > length_ || count > length_ - offset)
      return nullptr;
    // A request that crosses the end of the held bytes reloads from its own offset: with 65536
    // bytes held from 0, four bytes at 65534 do not fit. A reload overwrites the buffer, so a
    // pointer from an earlier call must not be used after the next one.
    if (offset >= start_ && count <= static_cast<std::int64_t>(bytes_.size()) - (offset - start_))
      return bytes_.data() + (offset - start_);
    // A request larger than the usual window widens it, so count bytes always fit.
    const std::int64_t want = std::max(count, std::min(windowBytes, length_ - offset));
    bytes_.assign(static_cast<std::size_t>(want), 0);
    start_ = offset;
    if (!stream_.setPosition(offset)) {
      bytes_.clear();
      return nullptr;
    }
    std::int64_t got = 0;
    while (got < want) {
      const int n = stream_.read(bytes_.data() + got, static_cast<int>(want - got));
      // A read may deliver less than asked, so the loop goes on until nothing comes. Input also
      // answers 0 after a failure, which therefore looks like the end of the stream here.
      if (n <= 0)
        break;
      got += n;
    }
    bytes_.resize(static_cast<std::size_t>(got));
    return count <= got ? bytes_.data() : nullptr;
  }

private:
  juce::InputStream& stream_;
  std::int64_t length_;
  std::vector<std::uint8_t> bytes_;
  std::int64_t start_ = 0;
};

struct FrameHeader {
  unsigned version = 0; // the header's field: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  unsigned layer = 0;   // 1, 2 or 3
  unsigned rateIndex = 0;
  unsigned mode = 0;
  bool protectedByCrc = false;
  std::int64_t bytes = 0;
  std::int64_t samples = 0;
};

// What JUCE takes for a frame header, minus the reserved version it reads as
// MPEG-2.5 and free format, which it cannot decode.
std::optional<FrameHeader> parseFrameHeader(const std::uint8_t* h) {
  static constexpr int kbps[2][3][16] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
                                          {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
                                          {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
                                         {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
                                          {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
                                          {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
  // Indexed by the header's version field; the zero row belongs to the reserved version 1, which
  // is refused below before anything is divided by a rate.
  static constexpr int rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
    return std::nullopt;
  FrameHeader f;
  f.version = (h[1] >> 3) & 3u;
  const unsigned layerBits = (h[1] >> 1) & 3u;
  const unsigned bitrateIndex = h[2] >> 4;
  f.rateIndex = (h[2] >> 2) & 3u;
  if (f.version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || f.rateIndex == 3 ||
      (h[3] & 3u) == 2)
    return std::nullopt;
  f.layer = 4 - layerBits;
  f.mode = h[3] >> 6;
  // The bit is inverted: clear means that two CRC bytes follow the header.
  f.protectedByCrc = (h[1] & 1u) == 0;
  const bool mpeg1 = f.version == 3;
  const std::int64_t bitsPerSecond = std::int64_t{kbps[mpeg1 ? 0 : 1][f.layer - 1][bitrateIndex]} * 1000;
  const std::int64_t rate = rates[f.version][f.rateIndex];
  const std::int64_t padding = (h[2] >> 1) & 1;
  switch (f.layer) {
  case 1:
    f.bytes = (12 * bitsPerSecond / rate + padding) * 4;
    f.samples = 384;
    break;
  case 2:
    f.bytes = 144 * bitsPerSecond / rate + padding;
    f.samples = 1152;
    break;
  default:
    // The bytes FF FB 90 mean MPEG-1 Layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100
    // rounds down to 417 bytes, or 418 with padding. Below MPEG-1 a frame holds half the samples,
    // hence 72.
    f.bytes = (mpeg1 ? 144 : 72) * bitsPerSecond / rate + padding;
    f.samples = mpeg1 ? 1152 : 576;
    break;
  }
  return f;
}

// Where JUCE looks for "Xing" or "Info": behind the side information of a
// Layer III frame.
std::int64_t xingOffset(const FrameHeader& f) {
  // Four header bytes plus the side information: 32 bytes, or 17 for mono (mode 3), in MPEG-1; 17
  // or 9 in the lower versions.
  if (f.version == 3)
    return f.mode != 3 ? 36 : 21;
  return f.mode != 3 ? 21 : 13;
}

// JUCE decodes nothing for a first Layer III frame whose main data begins in
// a frame before it (a stream cut out of a longer one).
bool firstFrameDecodesNothing(Window& window, std::int64_t at, const FrameHeader& f) {
  if (f.layer != 3)
    return false;
  const std::uint8_t* side = window.at(at + 4 + (f.protectedByCrc ? 2 : 0), 2);
  if (side == nullptr)
    return true;
  // The distance back to the main data has 9 bits in MPEG-1 and 8 otherwise; the bytes 01 80 give
  // 3 in MPEG-1, so that frame needs data from before it.
  const unsigned begin = f.version == 3 ? ((side[0] << 1) | (side[1] >> 7)) : side[0];
  return begin != 0;
}

// CRC-16 with the polynomial 0x8005, reflected, continued from `crc`: the
// check of a LAME tag.
std::uint16_t lameCrc(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // 0xA001 is 0x8005 with its bits reversed, which suits shifting to the right. The single byte
    // 01 continued from 0 gives 0xC0C1.
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

// The LAME extension after the Xing or Info fields at `xing` in the frame at
// `frame`: 36 bytes, the encoder delay and padding 12 bits each at 21, and
// in its last two bytes the CRC of the frame in front of them. Where the tag
// ends before byte 190 (mono MPEG-1), FFmpeg's CRC covers the first 190
// bytes instead, those two and any past the frame counted as zero; either
// form is taken.
std::optional<FrameCount::Gapless> readLameTag(Window& window, std::int64_t frame, std::int64_t xing,
                                               const FrameHeader& header, std::uint32_t flags, std::int64_t frames) {
  // The name and the flags take 8 bytes, and each set flag adds its field. With all four set the
  // extension starts 120 bytes after xing, so in an MPEG-1 stereo frame it begins at 156 and its
  // CRC lies at 190.
  std::int64_t lame = xing + 8;
  for (const auto& [flag, bytes] : {std::pair{1u, 4}, {2u, 4}, {4u, 100}, {8u, 4}})
    if ((flags & flag) != 0)
      lame += bytes;
  constexpr std::size_t checkedBytes = 190;
  const std::int64_t tagEnd = lame + 36 - frame;
  if (tagEnd > header.bytes)
    return std::nullopt;
  // Covers the whole tag and, where the frame is long enough, the 190 bytes that the second form
  // of the CRC needs.
  const std::int64_t available = std::max<std::int64_t>(tagEnd, std::min<std::int64_t>(header.bytes, checkedBytes));
  const std::uint8_t* bytes = window.at(frame, available);
  if (bytes == nullptr)
    return std::nullopt;
  const std::uint8_t* tag = bytes + (lame - frame);
  const auto stored = static_cast<std::uint16_t>((tag[34] << 8) | tag[35]);
  const auto field = static_cast<std::size_t>(lame + 34 - frame);
  bool checks = lameCrc(0, bytes, field) == stored;
  // Only a CRC field lying wholly within the first 190 bytes can be of the second form. The tag
  // then ends by byte 190, so available is at most 190 and the copy fits.
  if (!checks && field + 2 <= checkedBytes) {
    std::uint8_t first[checkedBytes] = {};
    std::copy(bytes, bytes + std::min<std::int64_t>(available, checkedBytes), first);
    first[field] = first[field + 1] = 0;
    checks = lameCrc(0, first, checkedBytes) == stored;
  }
  if (!checks)
    return std::nullopt;
  FrameCount::Gapless gapless;
  // Two 12-bit numbers share the middle byte: 24 04 50 gives a delay of 576 and a padding of 1104.
  gapless.delay = (tag[21] << 4) | (tag[22] >> 4);
  gapless.padding = ((tag[22] & 0x0F) << 8) | tag[23];
  gapless.frames = frames;
  return gapless;
}

} // namespace

GaplessTrim gaplessTrim(const FrameCount::Gapless& gapless, juce::int64 samples) {
  // What the encoder was given begins after both delays.
  const juce::int64 start = gapless.delay + layer3DecoderDelay;
  // The decoder's delay also moves the end of the real audio back, so that much less of the
  // padding is cut; a padding shorter than the delay cuts nothing.
  const juce::int64 end = std::max<juce::int64>(gapless.padding - layer3DecoderDelay, 0);
  // A trim that would leave no samples is dropped as a whole.
  if (start + end >= samples)
    return {};
  return {start, end};
}

// Expects the frame header at the very first byte, as no tags are skipped. Anything that is not a
// Layer III frame with a frame count and a matching LAME CRC gives an empty trim.
GaplessTrim gaplessTrimOfFirstFrame(std::span<const std::uint8_t> bytes, juce::int64 samplesPerFrame) {
  juce::MemoryInputStream stream(bytes.data(), bytes.size(), false);
  Window window(stream, static_cast<std::int64_t>(bytes.size()));
  const std::uint8_t* h = window.at(0, 4);
  const auto header = h != nullptr ? parseFrameHeader(h) : std::nullopt;
  if (!header || header->layer != 3)
    return {};
  const std::int64_t xing = xingOffset(*header);
  const std::uint8_t* fields = window.at(xing, 12);
  if (fields == nullptr || !(std::equal(fields, fields + 4, "Xing") || std::equal(fields, fields + 4, "Info")) ||
      (fields[7] & 1) == 0)
    return {};
  // The top byte is widened before the shift, so a count with its highest bit set stays positive.
  const std::int64_t frames = (std::int64_t{fields[8]} << 24) | (fields[9] << 16) | (fields[10] << 8) | fields[11];
  const auto gapless = readLameTag(window, 0, xing, *header, fields[7], frames);
  return gapless ? gaplessTrim(*gapless, frames * samplesPerFrame) : GaplessTrim{};
}

// Walks the frames from the stream's current position and leaves the position wherever the last
// read ended, so the caller must move back. Without a usable first frame the result is a default
// one. A stream with an Xing or Info frame is only checked for missing frames and gapless data;
// otherwise the samples are counted.
FrameCount countFrames(juce::InputStream& stream) {
  const std::int64_t length = stream.getTotalLength();
  // The walk adds small offsets to positions within the length.
  if (length <= 0 || length > std::numeric_limits<std::int64_t>::max() - 64)
    return {};
  std::int64_t pos = stream.getPosition();
  if (pos < 0 || pos > length)
    return {};
  Window window(stream, length);
  for (int tags = 0;; ++tags) {
    const std::uint8_t* tag = window.at(pos, 10);
    if (tag == nullptr || tag[0] != 'I' || tag[1] != 'D' || tag[2] != '3')
      break;
    if (tags == maximumId3Tags || ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) != 0)
      return {};
    // Seven bits per byte: 00 00 02 01 is 257, so the tag takes 267 bytes, or 277 when the footer
    // flag is set.
    const std::int64_t size = (std::int64_t{tag[6]} << 21) | (tag[7] << 14) | (tag[8] << 7) | tag[9];
    const std::int64_t total = 10 + size + ((tag[5] & 0x10) != 0 ? 10 : 0);
    if (total > length - pos)
      return {};
    pos += total;
  }
  const std::uint8_t* bytes = window.at(pos, 4);
  if (bytes == nullptr)
    return {};
  const auto first = parseFrameHeader(bytes);
  if (!first)
    return {};
  FrameCount result;
  result.samplesPerFrame = first->samples;
  // A Xing or Info frame: JUCE's length holds, but the frames it states must
  // all be there, counted from the frame after it.
  std::optional<std::int64_t> stated;
  if (first->layer == 3) {
    const std::uint8_t* tag = window.at(pos + xingOffset(*first), 4);
    if (tag != nullptr && (std::equal(tag, tag + 4, "Xing") || std::equal(tag, tag + 4, "Info"))) {
      const std::uint8_t* fields = window.at(pos + xingOffset(*first) + 4, 8);
      // Without a stated frame count there is nothing to check against, and only samplesPerFrame
      // is passed on.
      if (fields == nullptr || (fields[3] & 1) == 0)
        return result;
      stated = (std::int64_t{fields[4]} << 24) | (fields[5] << 16) | (fields[6] << 8) | fields[7];
      if (first->bytes > length - pos)
        return result;
      const std::uint32_t flags = fields[3];
      result.gapless = readLameTag(window, pos, pos + xingOffset(*first), *first, flags, *stated);
      // The information frame is not part of the stated count, so the walk must begin behind it.
      pos += first->bytes;
    }
  }
  // Starting at -1 takes the silent first frame out of the count: 100 frames found become 99, or
  // 114048 samples at 1152 each.
  std::int64_t frames = !stated && firstFrameDecodesNothing(window, pos, *first) ? -1 : 0;
  // Trailing tags ("TAG", "APETAGEX", lyrics) end the walk as non-headers.
  while (const std::uint8_t* h = window.at(pos, 4)) {
    const auto f = parseFrameHeader(h);
    // Bit rate and channel mode may change from frame to frame, but version, layer and sample rate
    // must stay those of the first. A frame that runs past the end is not counted.
    if (!f || f->version != first->version || f->layer != first->layer || f->rateIndex != first->rateIndex ||
        f->bytes > length - pos)
      break;
    ++frames;
    pos += f->bytes;
  }
  if (stated) {
    // With 1000 frames stated and 998 found the stream is cut; more frames than stated are
    // accepted.
    result.cut = frames < *stated;
    return result;
  }
  // No frames, or a product that would overflow, leaves counted empty, and Reader then falls back
  // to JUCE's length.
  if (frames > 0 && frames <= std::numeric_limits<std::int64_t>::max() / first->samples)
    result.counted = frames * first->samples;
  return result;
}

Input::Input(std::unique_ptr<juce::InputStream> stream, std::shared_ptr<State> state)
    : stream_(std::move(stream)), state_(std::move(state)) {}

Input::~Input() = default;

// The first failure wins, since later ones may merely follow from it.
void Input::store(std::exception_ptr failure) noexcept {
  if (!state_->failure)
    state_->failure = std::move(failure);
}

// Asked before each stream call. Once a failure is stored the stream is not touched again, and an
// exception thrown by the predicate itself counts as a failure too.
bool Input::mayProceed() noexcept {
  if (state_->failure)
    return false;
  if (!state_->shouldCancel)
    return true;
  try {
    if (!state_->shouldCancel())
      return true;
    store(std::make_exception_ptr(std::runtime_error("Sample loading cancelled.")));
  } catch (...) {
    store(std::current_exception());
  }
  return false;
}

// This and the calls below answer a failure with what an ended stream would say: length or
// position 0, exhausted, no bytes read, or a refused seek.
juce::int64 Input::getTotalLength() {
  if (!mayProceed())
    return 0;
  try {
    return stream_->getTotalLength();
  } catch (...) {
    store(std::current_exception());
    return 0;
  }
}

bool Input::isExhausted() {
  if (!mayProceed())
    return true;
  try {
    return stream_->isExhausted();
  } catch (...) {
    store(std::current_exception());
    return true;
  }
}

int Input::read(void* destination, int count) {
  if (!mayProceed())
    return 0;
  try {
    return stream_->read(destination, count);
  } catch (...) {
    store(std::current_exception());
    return 0;
  }
}

juce::int64 Input::getPosition() {
  if (!mayProceed())
    return 0;
  try {
    return stream_->getPosition();
  } catch (...) {
    store(std::current_exception());
    return 0;
  }
}

bool Input::setPosition(juce::int64 position) {
  if (!mayProceed())
    return false;
  try {
    return stream_->setPosition(position);
  } catch (...) {
    store(std::current_exception());
    return false;
  }
}

// The base class gets no stream because the inner reader owns it. It is initialised before
// reader_, so the format name is read before the pointer is moved away.
Reader::Reader(std::unique_ptr<juce::AudioFormatReader> reader, std::shared_ptr<State> state, const FrameCount& frames)
    : juce::AudioFormatReader(nullptr, reader->getFormatName()), reader_(std::move(reader)), state_(std::move(state)) {
  sampleRate = reader_->sampleRate;
  bitsPerSample = reader_->bitsPerSample;
  // Without a count of its own, JUCE's length is taken as 1152 samples per frame and rescaled:
  // 1152000 samples are 1000 frames, which at 576 samples each make 576000.
  lengthInSamples = frames.counted.value_or(reader_->lengthInSamples / 1152 * frames.samplesPerFrame);
  // The trim is used only when the stated frames give exactly this length; otherwise the end of
  // the padding would be cut at the wrong place.
  if (frames.gapless && frames.gapless->frames * frames.samplesPerFrame == lengthInSamples) {
    const GaplessTrim trim = gaplessTrim(*frames.gapless, lengthInSamples);
    trimmedStart_ = trim.start;
    trimmedEnd_ = trim.end;
    lengthInSamples -= trim.start + trim.end;
  }
  numChannels = reader_->numChannels;
  usesFloatingPointData = reader_->usesFloatingPointData;
  metadataValues = reader_->metadataValues;
}

Reader::~Reader() = default;

bool Reader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                         juce::int64 startSampleInFile, int numSamples) {
  // A stored failure is permanent, so each later read throws it again.
  if (state_->failure)
    std::rethrow_exception(state_->failure);
  // Clears the part of the request beyond the trimmed length and shortens numSamples to match, so
  // the padding cut from the end is never delivered.
  clearSamplesBeyondAvailableLength(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                    numSamples, lengthInSamples);
  if (numSamples <= 0)
    return true;
  const bool result = reader_->readSamples(destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile + trimmedStart_, numSamples);
  // A failure during the call reached JUCE only as an ended stream, so its result cannot be relied
  // on until the state has been checked.
  if (state_->failure)
    std::rethrow_exception(state_->failure);
  return result;
}

// Gives null when there is no stream, when moving back fails or when JUCE cannot open it; a stream
// failure, a cancellation or a cut file throws instead.
std::unique_ptr<juce::AudioFormatReader> openReader(std::unique_ptr<juce::InputStream> stream,
                                                    std::function<bool()> shouldCancel) {
  if (!stream)
    return nullptr;
  auto state = std::make_shared<State>();
  state->shouldCancel = std::move(shouldCancel);
  auto input = std::make_unique<Input>(std::move(stream), state);
  // Counted through the input, so the predicate is asked while it runs.
  const juce::int64 start = input->getPosition();
  const FrameCount frames = countFrames(*input);
  // Must come before frames is used: a failure during the walk looks like an early end and could
  // pass for a cut file.
  if (state->failure)
    std::rethrow_exception(state->failure);
  // JUCE would read the missing frames as silence.
  if (frames.cut)
    throw std::runtime_error(damagedSampleMessage);
  // The walk has moved the stream, and JUCE has to start where the caller had placed it.
  if (!input->setPosition(start)) {
    if (state->failure)
      std::rethrow_exception(state->failure);
    return nullptr;
  }
  juce::MP3AudioFormat format;
  // From here JUCE owns the input; true makes it delete the stream even when no reader can be
  // created.
  std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(input.release(), true));
  if (state->failure)
    std::rethrow_exception(state->failure);
  // Only opening can be cancelled. Dropping the predicate also means that whatever it refers to
  // need not outlive this call.
  state->shouldCancel = nullptr;
  if (!reader)
    return nullptr;
  return std::make_unique<Reader>(std::move(reader), std::move(state), frames);
}

} // namespace sorvane::prototype::mp3_reader_detail
