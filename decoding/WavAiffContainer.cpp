/*
 * Checks WAVE and AIFF files strictly and presents the accepted ones as a minimal, regular file.
 * walkLayout gets its bytes through a callback, so memory images and streams obey the same rules,
 * and it returns where the format and sound chunks lie. AudioContainerStream takes that layout and
 * strings together a header with a corrected size, the two chunks and their pad bytes, leaving
 * other chunks out. The layout must describe the same bytes the stream is opened on, since chunks
 * are fetched by their original offsets.
 */
#include "decoding/WavAiffContainer.h"

#include "decoding/BigEndian.h"
#include "decoding/RegularFileStream.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace sorvane::prototype::pcm_container {
namespace {

constexpr const char* damagedMessage = "The sample is damaged or uses an unsupported audio format";

[[noreturn]] void damaged() {
  throw std::runtime_error(damagedMessage);
}

bool hasId(const std::uint8_t* at, const char* id) {
  return std::memcmp(at, id, 4) == 0;
}

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
using byte_order::loadBe16;
using byte_order::loadBe32;
using byte_order::loadBe64;

// Must match bytes 28 to 39 of a format body tagged 0xFFFE; the four bytes before them hold the
// sample code.
constexpr std::uint8_t subFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct Format {
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t bits = 0;
  bool isFloat = false;
  // Frame count claimed by an AIFF header, compared later with the size of the sound chunk; stays
  // 0 for WAVE.
  std::uint32_t aiffFrames = 0;
};

void checkChannels(std::uint32_t channels) {
  if (channels != 1 && channels != 2)
    throw std::runtime_error("Choose a mono or stereo sample");
}

void checkRate(std::uint64_t rate) {
  if (rate < 8000 || rate > 192000)
    throw std::runtime_error("Sample rate must be an integer from 8 to 192 kHz");
}

void checkBits(std::uint32_t bits, bool isFloat) {
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
    damaged();
  if (isFloat && bits != 32)
    damaged();
}

// Accepts bodies of 16, 18 or 40 bytes and settles the sample code first: 1 for integers, 3 for
// floats. The size check must come first, since the reads below rely on it.
Format readWaveFormat(const std::uint8_t* body, std::uint32_t size) {
  if (size != 16 && size != 18 && size != 40)
    damaged();
  const std::uint16_t tag = le16(body);
  std::uint32_t code = tag;
  if (tag == 0xFFFE) {
    // The extension must be 22 bytes long, and the valid bits must equal the container bits, so
    // 24-bit samples in 32-bit slots are refused.
    if (size != 40 || le16(body + 16) != 22 || le16(body + 18) != le16(body + 14))
      damaged();
    code = le32(body + 24);
    if ((code != 1 && code != 3) || std::memcmp(body + 28, subFormatTail, sizeof subFormatTail) != 0)
      damaged();
  } else if (size == 40) {
    if (tag != 1)
      damaged();
    // A 40-byte body with the plain tag 1 passes only if everything after the basic 16 bytes is
    // zero.
    for (std::uint32_t i = 16; i < 40; ++i) {
      if (body[i] != 0)
        damaged();
    }
  } else {
    if (tag != 1 && tag != 3)
      damaged();
    if (size == 18 && le16(body + 16) != 0)
      damaged();
  }

  Format format;
  format.channels = le16(body + 2);
  format.sampleRate = le32(body + 4);
  format.bits = le16(body + 14);
  format.isFloat = code == 3;
  checkChannels(format.channels);
  checkRate(format.sampleRate);
  checkBits(format.bits, format.isFloat);
  // The redundant fields must agree with the basic ones. For 24-bit stereo at 44100 Hz the block
  // is 24 * 2 / 8 = 6 bytes and the byte rate 264600.
  const std::uint32_t blockAlign = le16(body + 12);
  if (blockAlign != (static_cast<std::uint32_t>(format.bits) * format.channels) / 8)
    damaged();
  if (static_cast<std::uint64_t>(le32(body + 8)) != static_cast<std::uint64_t>(format.sampleRate) * blockAlign)
    damaged();
  return format;
}

// The 80-bit extended rate must be an integral value: sign clear, exponent
// for 1 to below 2^18, explicit integer bit set, no fraction bits.
std::uint64_t readExtendedRate(const std::uint8_t* p) {
  const std::uint16_t exponent = loadBe16(p);
  const std::uint64_t mantissa = loadBe64(p + 2);
  // A set sign bit makes the 16-bit value at least 32768, so negative rates fail the upper bound
  // as well.
  if (exponent < 16383 || exponent > 16400 || (mantissa >> 63) == 0)
    damaged();
  // The shift lies between 46 and 63, so the shifts below stay defined. For 44100 Hz the exponent
  // is 16383 + 15 = 16398 and the shift 48; the low 48 mantissa bits must be zero, and the bits
  // above them are the rate.
  const unsigned shift = 16446u - exponent;
  if ((mantissa & ((std::uint64_t{1} << shift) - 1)) != 0)
    throw std::runtime_error("Fractional sample rates are not supported");
  return mantissa >> shift;
}

Format readAiffFormat(const std::uint8_t* body, std::uint32_t size) {
  if (size != 18)
    damaged();
  Format format;
  format.channels = loadBe16(body);
  format.aiffFrames = loadBe32(body + 2);
  format.bits = loadBe16(body + 6);
  checkChannels(format.channels);
  const std::uint64_t rate = readExtendedRate(body + 8);
  checkRate(rate);
  // The range check has already passed, so the narrowing loses nothing.
  format.sampleRate = static_cast<std::uint32_t>(rate);
  checkBits(format.bits, false);
  return format;
}

} // namespace

namespace {

// Reads `count` bytes at `offset`; false when they are not all there.
using ByteReader = std::function<bool(std::uint64_t offset, std::size_t count, std::uint8_t* into)>;

// The strict walk over any source of the file's bytes: only the headers, the
// format chunk and the start of the sound chunk are read.
ContainerLayout walkLayout(std::uint64_t length, const ByteReader& readAt, bool skipDecodedBudget) {
  if (length < 12)
    damaged();
  std::uint8_t data[12];
  if (!readAt(0, 12, data))
    damaged();

  ContainerLayout layout;
  if (hasId(data, "RIFF") && hasId(data + 8, "WAVE"))
    layout.isWave = true;
  else if (!(hasId(data, "FORM") && hasId(data + 8, "AIFF")))
    damaged();
  // Reads sizes in the container's byte order, so isWave must be settled before the first call.
  const auto u32 = [&](const std::uint8_t* p) { return layout.isWave ? le32(p) : loadBe32(p); };

  // WAVE writers that leave the last chunk's pad byte out of the RIFF size,
  // or out of the file, are common; so are editors that append chunks without
  // updating the RIFF size. AIFF has no such tolerance.
  const std::uint64_t declared = u32(data + 4);
  // Computed in 64 bits, so a declared size near the 32-bit limit does not wrap.
  const std::uint64_t declaredEnd = declared + 8;
  bool oneMissingByte = false;
  if (declared != length - 8) {
    // The header claims one byte more than the file has, for example 994 in a file of 1001 bytes.
    // This is only provisionally accepted: the check after the walk demands that the last chunk
    // really lacks its pad byte.
    if (layout.isWave && declared == length - 7)
      oneMissingByte = true;
    else if (!layout.isWave || declaredEnd > length)
      damaged();
  }

  // A chunk header that could start at `at`: a printable identifier and a
  // body inside the image; its body size, or nothing.
  const auto plausibleChunkAt = [&](std::uint64_t at) -> std::optional<std::uint64_t> {
    std::uint8_t header[8];
    // The comparison with length comes first, because the unsigned subtraction after it would wrap
    // for a position past the end.
    if (at > length || length - at < 8 || !readAt(at, 8, header))
      return std::nullopt;
    for (int i = 0; i < 4; ++i)
      if (header[i] < 0x20 || header[i] > 0x7E)
        return std::nullopt;
    const std::uint64_t size = u32(header + 4);
    if (size > length - at - 8)
      return std::nullopt;
    return size;
  };
  // Whether plausible padded chunks from `at` end exactly at the end of the
  // image. Bounded in total, so that a hostile file costs no more than a
  // long walk.
  std::size_t lookaheadBudget = 4 * maximumChunks;
  const auto chunksReachTheEnd = [&](std::uint64_t at) {
    while (at != length) {
      // The budget is shared by all calls of one walk. Once it is spent, the answer is no, and the
      // caller falls back to the padded reading.
      if (lookaheadBudget == 0)
        return false;
      --lookaheadBudget;
      const auto size = plausibleChunkAt(at);
      if (!size)
        return false;
      const std::uint64_t end = at + 8 + *size;
      // A last chunk may end the file without its pad byte; all earlier odd chunks are taken as
      // padded.
      at = end == length ? end : end + (*size & 1);
      if (at > length)
        return false;
    }
    return true;
  };

  std::optional<ChunkPosition> formatChunk;
  std::optional<ChunkPosition> dataChunk;
  std::size_t chunks = 0;
  std::uint64_t offset = 12;
  bool finalPadMissing = false;
  while (offset < length) {
    if (++chunks > maximumChunks)
      throw std::length_error("The sample contains too many container chunks");
    std::uint8_t id[8];
    if (length - offset < 8 || !readAt(offset, 8, id))
      damaged();
    const std::uint64_t bodySize = u32(id + 4);
    // The size is compared with what is left instead of being added to the offset, and at least 8
    // bytes are known to remain here.
    if (bodySize > length - offset - 8)
      damaged();
    const std::uint64_t bodyEnd = offset + 8 + bodySize;
    std::uint64_t pad = bodySize & 1;
    // An odd WAVE body stands without its pad byte when it ends the file, or
    // when the next chunk starts right after it and not one byte later.
    if (layout.isWave && pad != 0) {
      if (bodyEnd == length) {
        pad = 0;
      } else if (plausibleChunkAt(bodyEnd)) {
        // The padded reading wins unless it is implausible or only the unpadded chain reaches the
        // end. For an odd body ending at 113, headers are tried at 113 and 114. If both look real,
        // the pad is dropped only when the chunks from 114 miss the end of the file and those from
        // 113 meet it.
        if (!plausibleChunkAt(bodyEnd + 1) || (!chunksReachTheEnd(bodyEnd + 1) && chunksReachTheEnd(bodyEnd)))
          pad = 0;
      }
    }
    // An odd AIFF chunk at the very end without its pad byte fails here; for WAVE the pad was set
    // to 0 above.
    if (pad > length - bodyEnd)
      damaged();
    // Overwritten for each chunk, so after the loop it speaks of the last one.
    finalPadMissing = bodyEnd == length && (bodySize & 1) != 0;
    // Positions start at the chunk header, and their size includes its 8 bytes but not the pad.
    const ChunkPosition position{offset, bodySize + 8};
    const bool isFormat = hasId(id, layout.isWave ? "fmt " : "COMM");
    const bool isData = hasId(id, layout.isWave ? "data" : "SSND");
    // The chunks the samples come from lie inside the declared container;
    // only the ones after them may stand beyond it.
    if ((isFormat || isData) && bodyEnd > declaredEnd)
      damaged();
    if (isFormat) {
      if (formatChunk)
        damaged();
      formatChunk = position;
    } else if (isData) {
      if (dataChunk)
        damaged();
      dataChunk = position;
    }
    offset = bodyEnd + pad;
  }
  if (oneMissingByte && !finalPadMissing)
    damaged();
  if (!formatChunk || !dataChunk)
    damaged();

  // Every accepted format chunk is at most 40 bytes; a larger one fails its
  // size check below.
  const auto formatSize = static_cast<std::uint32_t>(formatChunk->size - 8);
  std::uint8_t formatBody[40] = {};
  // An oversized chunk is not read, so it cannot overrun the buffer; its body stays zero and its
  // size is refused by the format reader.
  if (formatSize <= sizeof formatBody && !readAt(formatChunk->offset + 8, formatSize, formatBody))
    damaged();
  const Format format = layout.isWave ? readWaveFormat(formatBody, formatSize) : readAiffFormat(formatBody, formatSize);

  std::uint64_t audioBytes = dataChunk->size - 8;
  // The AIFF sound chunk begins with a 4-byte offset and a 4-byte block size. The block size must
  // be 0, and the offset is skipped: a body of 1008 bytes with offset 0 holds 1000 bytes of audio.
  if (!layout.isWave) {
    std::uint8_t ssnd[8];
    if (audioBytes < 8 || !readAt(dataChunk->offset + 8, 8, ssnd) || loadBe32(ssnd + 4) != 0 ||
        loadBe32(ssnd) > audioBytes - 8)
      damaged();
    audioBytes -= 8 + loadBe32(ssnd);
  }
  const std::uint64_t frameBytes = (static_cast<std::uint64_t>(format.bits) * format.channels) / 8;
  // The frame size cannot be zero here, since the format checks allow only 1 or 2 channels and at
  // least 8 bits.
  if (audioBytes == 0 || audioBytes % frameBytes != 0)
    damaged();
  const std::uint64_t frames = audioBytes / frameBytes;
  if (!layout.isWave && frames != format.aiffFrames)
    damaged();
  // Decoded samples take 4 bytes each, so 4 GiB is 2^30 samples over all channels, or 536870912
  // frames of stereo. Dividing the limit avoids multiplying the frame count.
  if (!skipDecodedBudget && frames > (std::uint64_t{1} << 30) / format.channels)
    throw std::length_error("The sample exceeds the 4 GiB decoded audio memory budget");

  layout.sampleRate = format.sampleRate;
  layout.channels = format.channels;
  layout.bitsPerSample = format.bits;
  layout.frames = frames;
  layout.isFloat = format.isFloat;
  layout.formatChunk = *formatChunk;
  layout.dataChunk = *dataChunk;
  return layout;
}

} // namespace

ContainerLayout readContainerLayout(std::span<const std::uint8_t> image, bool skipDecodedBudget) {
  return walkLayout(
      image.size(),
      [&](std::uint64_t offset, std::size_t count, std::uint8_t* into) {
        // Written as a subtraction so that a large offset plus count cannot wrap past the check.
        if (offset > image.size() || count > image.size() - offset)
          return false;
        std::memcpy(into, image.data() + offset, count);
        return true;
      },
      skipDecodedBudget);
}

ContainerLayout readContainerLayout(juce::InputStream& stream, bool skipDecodedBudget) {
  const juce::int64 length = stream.getTotalLength();
  if (length < 0)
    damaged();
  const auto layout = walkLayout(
      static_cast<std::uint64_t>(length),
      [&](std::uint64_t offset, std::size_t count, std::uint8_t* into) {
        // A failed seek or a short read counts as bytes that are not there, which the walk reports
        // as damage or as no plausible chunk.
        return stream.setPosition(static_cast<juce::int64>(offset)) &&
               stream.read(into, static_cast<int>(count)) == static_cast<int>(count);
      },
      skipDecodedBudget);
  // The walk leaves the stream wherever it last read, so it is rewound for the next reader.
  if (!stream.setPosition(0))
    damaged();
  return layout;
}

// Without a file the chunks are served straight from the image, which must then outlive this
// stream. With a file the image supplies only the 12 header bytes and the length, and the chunks
// are read from the file.
AudioContainerStream::AudioContainerStream(std::span<const std::uint8_t> image, const ContainerLayout& layout,
                                           std::unique_ptr<juce::FileInputStream> file)
    : source_(std::move(file)) {
  if (image.size() < 12)
    damaged();
  std::memcpy(header_.data(), image.data(), header_.size());
  describe(layout, image.size(), source_ ? nullptr : image.data());
}

AudioContainerStream::AudioContainerStream(std::unique_ptr<juce::InputStream> source, const ContainerLayout& layout)
    : source_(std::move(source)) {
  if (!source_)
    damaged();
  const juce::int64 length = source_->getTotalLength();
  if (length < 12 || !source_->setPosition(0) ||
      source_->read(header_.data(), static_cast<int>(header_.size())) != static_cast<int>(header_.size()))
    damaged();
  describe(layout, static_cast<std::uint64_t>(length), nullptr);
}

// Lays out the file that readers will see: header, format chunk, pad, sound chunk, pad. The bounds
// are checked again because the layout arrives separately from the bytes it describes.
void AudioContainerStream::describe(const ContainerLayout& layout, std::uint64_t length, const std::uint8_t* image) {
  const std::uint64_t formatSize = layout.formatChunk.size;
  const std::uint64_t dataSize = layout.dataChunk.size;
  if (layout.formatChunk.offset > length || formatSize > length - layout.formatChunk.offset ||
      layout.dataChunk.offset > length || dataSize > length - layout.dataChunk.offset)
    damaged();
  // Pad bytes are added even where the source left them out. A 24-byte format chunk and a
  // 1009-byte sound chunk give 12 + 24 + 1009 + 1 = 1046, so the header's size field becomes 1038.
  total_ = 12 + formatSize + (formatSize & 1) + dataSize + (dataSize & 1);
  if (total_ - 8 > 0xFFFFFFFFull)
    damaged();
  const auto size = static_cast<std::uint32_t>(total_ - 8);
  // The header was copied from the source, so its old size must be replaced, in the byte order of
  // the container.
  if (layout.isWave) {
    header_[4] = static_cast<std::uint8_t>(size);
    header_[5] = static_cast<std::uint8_t>(size >> 8);
    header_[6] = static_cast<std::uint8_t>(size >> 16);
    header_[7] = static_cast<std::uint8_t>(size >> 24);
  } else {
    header_[4] = static_cast<std::uint8_t>(size >> 24);
    header_[5] = static_cast<std::uint8_t>(size >> 16);
    header_[6] = static_cast<std::uint8_t>(size >> 8);
    header_[7] = static_cast<std::uint8_t>(size);
  }
  // Null memory means that the bytes come from source_ at fileOffset. The header and pad segments
  // point into this very object, so they would have to be rebuilt if it were ever copied or moved.
  segments_[0] = {header_.data(), 0, 12};
  segments_[1] = {image != nullptr ? image + layout.formatChunk.offset : nullptr, layout.formatChunk.offset,
                  formatSize};
  segments_[2] = {pads_.data(), 0, formatSize & 1};
  segments_[3] = {image != nullptr ? image + layout.dataChunk.offset : nullptr, layout.dataChunk.offset, dataSize};
  segments_[4] = {pads_.data() + 1, 0, dataSize & 1};
}

AudioContainerStream::~AudioContainerStream() = default;

juce::int64 AudioContainerStream::getTotalLength() {
  return static_cast<juce::int64>(total_);
}

bool AudioContainerStream::isExhausted() {
  return position_ == total_;
}

juce::int64 AudioContainerStream::getPosition() {
  return static_cast<juce::int64>(position_);
}

bool AudioContainerStream::setPosition(juce::int64 position) {
  // The position just past the last byte is allowed; a refused position leaves the current one as
  // it was.
  if (position < 0 || static_cast<std::uint64_t>(position) > total_)
    return false;
  position_ = static_cast<std::uint64_t>(position);
  return true;
}

int AudioContainerStream::read(void* destination, int count) {
  if (count < 1)
    return 0;
  // position_ stays within total_, so the subtraction cannot wrap, and a read at the end yields 0.
  const std::uint64_t wanted = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), total_ - position_);
  auto* out = static_cast<std::uint8_t*>(destination);
  std::uint64_t done = 0;
  std::uint64_t segmentStart = 0;
  for (const auto& segment : segments_) {
    if (done == wanted)
      break;
    const std::uint64_t segmentEnd = segmentStart + segment.length;
    const std::uint64_t at = position_ + done;
    // Skips segments that end before the wanted byte, and empty pads with them. In the 1046-byte
    // example, reading 20 bytes at position 10 takes 2 from the header and 18 from the format
    // chunk.
    if (at < segmentEnd) {
      const std::uint64_t inside = at - segmentStart;
      const std::uint64_t piece = std::min(wanted - done, segment.length - inside);
      if (segment.memory != nullptr) {
        std::memcpy(out + done, segment.memory + inside, piece);
      } else {
        // The source keeps its own position, unrelated to the one shown to callers, so it is set
        // before each piece.
        const int got = source_->setPosition(static_cast<juce::int64>(segment.fileOffset + inside))
                            ? source_->read(out + done, static_cast<int>(piece))
                            : 0;
        // A source that gives too little throws instead of returning a short count, and position_
        // stays where it was before the call.
        if (got != static_cast<int>(piece))
          damaged();
      }
      done += piece;
    }
    segmentStart = segmentEnd;
  }
  position_ += done;
  return static_cast<int>(done);
}

std::unique_ptr<AudioContainerStream> openContainerStream(std::span<const std::uint8_t> image,
                                                          const ContainerLayout& layout,
                                                          const std::optional<juce::File>& file) {
  std::unique_ptr<juce::FileInputStream> input;
  if (file) {
    // With a file given, chunk bytes come from disk; otherwise input stays null and the stream
    // serves them from the image.
    input = std::make_unique<RegularFileStream>(*file);
    if (!input->openedOk())
      damaged();
  }
  return std::make_unique<AudioContainerStream>(image, layout, std::move(input));
}

} // namespace sorvane::prototype::pcm_container
