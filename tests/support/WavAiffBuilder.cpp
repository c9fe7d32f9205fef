/*
 * Builds WAV and AIFF files in memory for tests. ChunkFileBuilder collects encoded chunks in one
 * buffer, and bytes() puts the container header before them, so the overall size is known only
 * then. The free functions make chunk bodies, and the three whole-file functions at the end chain
 * them through a builder. The container kind decides the byte order of every size field the
 * builder writes, but the bodies have to be encoded to match by the caller.
 */
#include "tests/support/WavAiffBuilder.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace sorvane::test {

// Takes the low 16 bits of a wider value and drops the rest: 0x12345 is written as 45 23.
void putLe16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void putLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  putLe16(out, value & 0xFFFF);
  putLe16(out, value >> 16);
}
void putBe16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
void putBe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  putBe16(out, value >> 16);
  putBe16(out, value & 0xFFFF);
}

// A 3-byte body adds 12 bytes: id, size, body and one pad byte. The size field still says 3, with
// or without padding.
ChunkFileBuilder& ChunkFileBuilder::chunk(const std::string& id, std::vector<std::uint8_t> body, bool pad) {
  if (id.size() != 4)
    throw std::invalid_argument("chunk identifiers have four bytes");
  body_.insert(body_.end(), id.begin(), id.end());
  if (kind_ == Kind::wave)
    putLe32(body_, static_cast<std::uint32_t>(body.size()));
  else
    putBe32(body_, static_cast<std::uint32_t>(body.size()));
  body_.insert(body_.end(), body.begin(), body.end());
  if (pad && body.size() % 2 == 1)
    body_.push_back(0);
  return *this;
}

ChunkFileBuilder& ChunkFileBuilder::trailing(std::vector<std::uint8_t> bytes) {
  // These bytes join the same buffer as the chunks, so the default container size counts them too.
  // A later chunk() call would land after them.
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}

ChunkFileBuilder& ChunkFileBuilder::declaredSize(std::uint32_t size) {
  // Changes only the number in the header; the content keeps its real length.
  declared_ = size;
  return *this;
}

ChunkFileBuilder& ChunkFileBuilder::formType(const std::string& type) {
  formType_ = type;
  return *this;
}

// Leaves the builder unchanged, so it can be called again after more chunks are added.
std::vector<std::uint8_t> ChunkFileBuilder::bytes() const {
  std::vector<std::uint8_t> out;
  const std::string magic = kind_ == Kind::wave ? "RIFF" : "FORM";
  out.insert(out.end(), magic.begin(), magic.end());
  // The 4 stands for the form type, which the size includes.
  const auto size = declared_.value_or(static_cast<std::uint32_t>(body_.size() + 4));
  if (kind_ == Kind::wave)
    putLe32(out, size);
  else
    putBe32(out, size);
  const std::string type = formType_.value_or(kind_ == Kind::wave ? "WAVE" : "AIFF");
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

std::vector<std::uint8_t> waveFormatBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                         std::uint16_t bits, std::optional<std::uint16_t> extensionSize) {
  std::vector<std::uint8_t> body;
  // Bytes per frame: 16 bits and 2 channels give 4, and at 44100 frames a second the byte rate
  // below is 176400.
  const std::uint32_t blockAlign = (static_cast<std::uint32_t>(bits) * channels) / 8;
  putLe16(body, tag);
  putLe16(body, channels);
  putLe32(body, rate);
  putLe32(body, rate * blockAlign);
  putLe16(body, blockAlign);
  putLe16(body, bits);
  if (extensionSize)
    putLe16(body, *extensionSize);
  return body;
}

std::vector<std::uint8_t> waveExtensibleBody(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                             std::uint16_t validBits, std::uint32_t subFormat) {
  // The extension size of 22 counts what follows it: 2 bytes of valid bits, 4 of channel mask and
  // a 16-byte sub-format, made of subFormat and the fixed 12-byte tail. With the 18 bytes before
  // it the body has 40.
  auto body = waveFormatBody(0xFFFE, channels, rate, bits, 22);
  putLe16(body, validBits);
  putLe32(body, channels == 1 ? 4u : 3u);
  putLe32(body, subFormat);
  const std::uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  body.insert(body.end(), std::begin(tail), std::end(tail));
  return body;
}

// Expects a positive rate, since no sign bit is written.
std::vector<std::uint8_t> extendedRate(long double rate) {
  std::vector<std::uint8_t> out;
  int exponent = 0;
  const long double fraction = std::frexp(rate, &exponent); // rate = fraction * 2^exponent, fraction in [0.5, 1)
  // Scaling by 2^64 moves the fraction's top bit to bit 63, the explicit leading one of this
  // format. That reads the fraction as lying in [1, 2), hence the exponent less one: 44100 is
  // about 0.673 * 2^16, stored as 16383 + 16 - 1 = 16398.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
  putBe16(out, static_cast<std::uint32_t>(16383 + exponent - 1));
  putBe32(out, static_cast<std::uint32_t>(mantissa >> 32));
  putBe32(out, static_cast<std::uint32_t>(mantissa));
  return out;
}

std::vector<std::uint8_t> aiffCommBody(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits,
                                       long double rate) {
  std::vector<std::uint8_t> body;
  putBe16(body, channels);
  putBe32(body, frames);
  putBe16(body, bits);
  const auto extended = extendedRate(rate);
  body.insert(body.end(), extended.begin(), extended.end());
  return body;
}

std::vector<std::uint8_t> aiffSsndBody(std::span<const std::uint8_t> audio, std::uint32_t offset,
                                       std::uint32_t blockSize) {
  std::vector<std::uint8_t> body;
  putBe32(body, offset);
  putBe32(body, blockSize);
  // The offset is filled with 0xEE and not zeros, so a reader that ignores it picks up wrong
  // samples instead of silence.
  body.insert(body.end(), offset, 0xEE);
  body.insert(body.end(), audio.begin(), audio.end());
  return body;
}

std::vector<std::uint8_t> pcmBytes(std::span<const std::int32_t> values, unsigned bits, bool aiff) {
  std::vector<std::uint8_t> out;
  const unsigned bytes = bits / 8;
  for (const std::int32_t value : values) {
    std::uint32_t stored = static_cast<std::uint32_t>(value);
    // WAVE stores 8-bit samples unsigned: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
    if (bits == 8 && !aiff)
      stored = static_cast<std::uint32_t>(value + 128);
    for (unsigned i = 0; i < bytes; ++i) {
      // AIFF starts with the highest byte, WAVE with the lowest: for 24 bits the shifts are 16, 8,
      // 0 or 0, 8, 16. Negative values come out in two's complement, so -2 in 16 bits is FE FF in
      // WAVE.
      const unsigned shift = aiff ? 8 * (bytes - 1 - i) : 8 * i;
      out.push_back(static_cast<std::uint8_t>(stored >> shift));
    }
  }
  return out;
}

std::vector<std::uint8_t> floatBytesLe(std::span<const float> values) {
  std::vector<std::uint8_t> out;
  for (const float value : values) {
    std::uint32_t bits;
    // Copies the bit pattern; a cast would convert the number instead.
    std::memcpy(&bits, &value, 4);
    putLe32(out, bits);
  }
  return out;
}

// The values are interleaved by channel, and their count isn't checked against the channel count.
std::vector<std::uint8_t> wavFile(std::uint16_t channels, std::uint32_t rate, unsigned bits,
                                  std::span<const std::int32_t> values) {
  return ChunkFileBuilder(ChunkFileBuilder::Kind::wave)
      .chunk("fmt ", waveFormatBody(1, channels, rate, static_cast<std::uint16_t>(bits)))
      .chunk("data", pcmBytes(values, bits, false))
      .bytes();
}

std::vector<std::uint8_t> wavFloatFile(std::uint16_t channels, std::uint32_t rate, std::span<const float> values) {
  return ChunkFileBuilder(ChunkFileBuilder::Kind::wave)
      .chunk("fmt ", waveFormatBody(3, channels, rate, 32))
      .chunk("data", floatBytesLe(values))
      .bytes();
}

std::vector<std::uint8_t> aiffFile(std::uint16_t channels, std::uint32_t rate, unsigned bits,
                                   std::span<const std::int32_t> values) {
  const auto audio = pcmBytes(values, bits, true);
  // COMM counts frames, not samples: 8 values in 2 channels are 4 frames. The channel count must
  // not be zero, because it divides here.
  return ChunkFileBuilder(ChunkFileBuilder::Kind::aiff)
      .chunk("COMM", aiffCommBody(channels, static_cast<std::uint32_t>(values.size() / channels),
                                  static_cast<std::uint16_t>(bits), rate))
      .chunk("SSND", aiffSsndBody(audio))
      .bytes();
}

} // namespace sorvane::test
