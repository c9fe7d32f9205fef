/*
 * Presents a WAV or AIFF file with the ids of all chunks but the format and sound ones replaced by
 * "JUNK", so that a parser behind it passes over them. The constructor walks the chunks once,
 * throws on a shape it does not accept and records in hidden_ where the other ids lie. read then
 * overlays those ids on the bytes it delivers. Length and positions stay those of the wrapped
 * stream.
 */
#include "browser/OpaquePcmStream.h"

#include "decoding/BigEndian.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace sorvane::prototype::preview_reader {

namespace {

constexpr int maximumChunks = 4096;
constexpr char junk[4] = {'J', 'U', 'N', 'K'};

[[noreturn]] void refuse() {
  throw std::runtime_error("The sample is damaged or uses an unsupported audio format.");
}

std::uint32_t u32(const std::uint8_t* b, bool littleEndian) {
  if (littleEndian)
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
  return byte_order::loadBe32(b);
}

std::uint16_t u16(const std::uint8_t* b, bool littleEndian) {
  return littleEndian ? static_cast<std::uint16_t>(b[0] | (b[1] << 8)) : byte_order::loadBe16(b);
}

void readExactly(juce::InputStream& stream, std::int64_t offset, std::uint8_t* destination, int count) {
  if (!stream.setPosition(offset) || stream.read(destination, count) != count)
    refuse();
}

} // namespace

OpaquePcmStream::OpaquePcmStream(std::unique_ptr<juce::InputStream> stream, bool riff)
    : stream_(std::move(stream)), riff_(riff) {
  if (!stream_)
    refuse();
  const std::int64_t length = stream_->getTotalLength();
  if (length < 12)
    refuse();
  std::array<std::uint8_t, 12> header{};
  readExactly(*stream_, 0, header.data(), 12);
  if (std::memcmp(header.data(), riff_ ? "RIFF" : "FORM", 4) != 0 ||
      std::memcmp(header.data() + 8, riff_ ? "WAVE" : "AIFF", 4) != 0)
    refuse();
  // The size field leaves out the first 8 bytes. A RIFF file may be one byte longer, which fits a
  // final odd chunk whose pad byte was not counted: a 5-byte data chunk after a 16-byte fmt chunk
  // declares 49 bytes while the file has 50.
  const std::int64_t declared = std::int64_t{u32(header.data() + 4, riff_)} + 8;
  if (length != declared && !(riff_ && length == declared + 1))
    refuse();

  const char* formatId = riff_ ? "fmt " : "COMM";
  const char* soundId = riff_ ? "data" : "SSND";
  bool formatSeen = false;
  bool soundSeen = false;
  std::int64_t offset = 12;
  int chunks = 0;
  // Fewer than 8 bytes left over cannot hold a chunk header and are ignored.
  while (length - offset >= 8) {
    if (++chunks > maximumChunks)
      refuse();
    std::array<std::uint8_t, 8> chunk{};
    readExactly(*stream_, offset, chunk.data(), 8);
    // Held in 64 bits so that adding the pad byte to the largest 32-bit size cannot wrap.
    const std::int64_t size = u32(chunk.data() + 4, riff_);
    const std::int64_t padded = size + (size & 1);
    if (padded > length - offset - 8)
      refuse();
    if (std::memcmp(chunk.data(), formatId, 4) == 0) {
      if (formatSeen)
        refuse();
      formatSeen = true;
      // These sizes also keep the read below within the 40-byte buffer.
      if (riff_ ? (size != 16 && size != 18 && size != 40) : size != 18)
        refuse();
      std::array<std::uint8_t, 40> format{};
      readExactly(*stream_, offset + 8, format.data(), static_cast<int>(size));
      const unsigned channels = u16(format.data() + (riff_ ? 2 : 0), riff_);
      const unsigned bits = u16(format.data() + (riff_ ? 14 : 6), riff_);
      if (channels != 1 && channels != 2)
        refuse();
      if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        refuse();
    } else if (std::memcmp(chunk.data(), soundId, 4) == 0) {
      if (soundSeen || size == 0)
        refuse();
      soundSeen = true;
    } else {
      // Offsets are added in rising order, which the binary search in read depends on.
      hidden_.push_back(offset);
    }
    offset += 8 + padded;
  }
  // Rewinds after the walk so that the first consumer starts at the file header.
  if (!formatSeen || !soundSeen || !stream_->setPosition(0))
    refuse();
}

OpaquePcmStream::~OpaquePcmStream() = default;

juce::int64 OpaquePcmStream::getTotalLength() {
  return stream_->getTotalLength();
}

bool OpaquePcmStream::isExhausted() {
  return stream_->isExhausted();
}

juce::int64 OpaquePcmStream::getPosition() {
  return stream_->getPosition();
}

bool OpaquePcmStream::setPosition(juce::int64 position) {
  return stream_->setPosition(position);
}

int OpaquePcmStream::read(void* destination, int count) {
  // Taken before the read moves the position, since hidden_ holds absolute file offsets.
  const std::int64_t start = stream_->getPosition();
  const int delivered = stream_->read(destination, count);
  if (delivered <= 0)
    return delivered;
  const std::int64_t end = start + delivered;
  auto* bytes = static_cast<char*>(destination);
  // Chunk ids that end before the range cannot overlap it.
  auto it = std::lower_bound(hidden_.begin(), hidden_.end(), start - 3);
  // Each id is clipped to the delivered range, so one split between two reads is still replaced
  // whole. For an id at 100 and a read from 102, the search from 99 finds it and bytes 102 and 103
  // become 'N' and 'K'.
  for (; it != hidden_.end() && *it < end; ++it)
    for (std::int64_t i = std::max(*it, start); i < std::min(*it + 4, end); ++i)
      bytes[i - start] = junk[i - *it];
  return delivered;
}

} // namespace sorvane::prototype::preview_reader
