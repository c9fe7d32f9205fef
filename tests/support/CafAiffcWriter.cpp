/*
 * Assembles AIFF-C and CAF files in memory for tests. Chunk builders fill a body through the
 * big-endian helpers, and the two file functions wrap finished bodies in identifiers, sizes and a
 * file header. storePcm turns floats into the sample bytes that go into a sound or data chunk.
 * Nothing checks that chunks agree with each other, so a caller can describe a layout the samples
 * do not have.
 */
#include "tests/support/CafAiffcWriter.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace sorvane::test {

namespace {

void be16(PcmBytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void be32(PcmBytes& out, std::uint32_t v) {
  be16(out, static_cast<std::uint16_t>(v >> 16));
  be16(out, static_cast<std::uint16_t>(v));
}
void be64(PcmBytes& out, std::uint64_t v) {
  be32(out, static_cast<std::uint32_t>(v >> 32));
  be32(out, static_cast<std::uint32_t>(v));
}
void text(PcmBytes& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

} // namespace

PcmBytes extended80(std::uint32_t rate) {
  PcmBytes out;
  // Zero has no set bit, so top would be -1 and the shift below 64, which is undefined; ten zero
  // bytes encode it instead.
  if (rate == 0) {
    out.assign(10, 0);
    return out;
  }
  // The mantissa keeps its leading one explicitly, so the highest set bit is moved to bit 63. For
  // 48000 (0xBB80) top is 15, the exponent 16398 (0x400E) and the mantissa begins with BB 80.
  const int top = 31 - std::countl_zero(rate);
  be16(out, static_cast<std::uint16_t>(16383 + top));
  be64(out, static_cast<std::uint64_t>(rate) << (63 - top));
  return out;
}

PcmChunk aiffCVersionChunk(std::uint32_t timestamp) {
  PcmChunk chunk{"FVER", {}};
  be32(chunk.body, timestamp);
  return chunk;
}

PcmChunk aiffCCommonChunk(std::uint16_t channels, std::uint32_t frames, std::uint16_t sampleSize,
                          const PcmBytes& rate80, std::string_view compression, std::string_view compressionName) {
  PcmChunk chunk{"COMM", {}};
  be16(chunk.body, channels);
  be32(chunk.body, frames);
  be16(chunk.body, sampleSize);
  chunk.body.insert(chunk.body.end(), rate80.begin(), rate80.end());
  text(chunk.body, compression);
  chunk.body.push_back(static_cast<std::uint8_t>(compressionName.size()));
  text(chunk.body, compressionName);
  // Count byte and name together must have an even length: the 14 characters of "not compressed"
  // plus the count make 15, so a zero follows that the count leaves out.
  if ((compressionName.size() + 1) % 2 != 0)
    chunk.body.push_back(0);
  return chunk;
}

PcmChunk aiffCSoundChunk(const PcmBytes& sampleBytes) {
  PcmChunk chunk{"SSND", {}};
  // Offset and block size are both zero, so the samples start right after these eight bytes.
  be32(chunk.body, 0);
  be32(chunk.body, 0);
  chunk.body.insert(chunk.body.end(), sampleBytes.begin(), sampleBytes.end());
  return chunk;
}

PcmBytes aiffCFile(const std::vector<PcmChunk>& chunks, bool omitLastPad) {
  PcmBytes body;
  bool trailingPad = false;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const PcmChunk& chunk = chunks[i];
    text(body, chunk.id);
    be32(body, static_cast<std::uint32_t>(chunk.body.size()));
    body.insert(body.end(), chunk.body.begin(), chunk.body.end());
    if (chunk.body.size() % 2 != 0) {
      if (omitLastPad && i + 1 == chunks.size())
        trailingPad = true;
      else
        body.push_back(0);
    }
  }
  PcmBytes out;
  text(out, "FORM");
  // The extra four bytes are the AIFC type. One chunk with a 3-byte body gives 4 + 8 + 4 = 16, or
  // 15 with omitLastPad; the file has the same length either way.
  be32(out, static_cast<std::uint32_t>(body.size() + 4));
  text(out, "AIFC");
  out.insert(out.end(), body.begin(), body.end());
  if (trailingPad)
    out.push_back(0);
  return out;
}

PcmChunk cafDescriptionChunk(double rate, std::uint32_t flags, std::uint32_t bytesPerPacket, std::uint32_t channels,
                             std::uint32_t bitsPerChannel, std::string_view format, std::uint32_t framesPerPacket) {
  PcmChunk chunk{"desc", {}};
  be64(chunk.body, std::bit_cast<std::uint64_t>(rate));
  text(chunk.body, format);
  be32(chunk.body, flags);
  be32(chunk.body, bytesPerPacket);
  be32(chunk.body, framesPerPacket);
  be32(chunk.body, channels);
  be32(chunk.body, bitsPerChannel);
  return chunk;
}

PcmChunk cafDataChunk(const PcmBytes& sampleBytes) {
  PcmChunk chunk{"data", {}};
  // The edit count is part of the body, so the chunk size is four more than the sample bytes.
  be32(chunk.body, 0);
  chunk.body.insert(chunk.body.end(), sampleBytes.begin(), sampleBytes.end());
  return chunk;
}

PcmBytes cafFile(const std::vector<PcmChunk>& chunks) {
  PcmBytes out;
  text(out, "caff");
  be16(out, 1);
  be16(out, 0);
  for (const PcmChunk& chunk : chunks) {
    text(out, chunk.id);
    be64(out, chunk.body.size());
    out.insert(out.end(), chunk.body.begin(), chunk.body.end());
  }
  return out;
}

PcmBytes storePcm(const std::vector<float>& samples, unsigned kind, unsigned validBits, unsigned storageBytes,
                  bool bigEndian) {
  PcmBytes out;
  out.reserve(samples.size() * storageBytes);
  for (float sample : samples) {
    std::uint64_t value = 0;
    if (kind == 1) {
      value = std::bit_cast<std::uint32_t>(sample);
    } else {
      const double scale = std::ldexp(1.0, static_cast<int>(validBits) - 1);
      double scaled = std::round(static_cast<double>(sample) * scale);
      // At 16 bits, 1.0 scales to 32768 and is clamped to 32767, while -1.0 stays at -32768. A NaN
      // ends up as the minimum, because fmax returns its other argument.
      scaled = std::fmin(std::fmax(scaled, -scale), scale - 1);
      const auto integer = static_cast<std::int64_t>(scaled);
      value = static_cast<std::uint64_t>(integer) & ((std::uint64_t{1} << validBits) - 1);
      // Left-justifies the value, so validBits must not exceed the storage width: -1 with 20 bits
      // in 3 bytes becomes 0xFFFFF0.
      value <<= 8 * storageBytes - validBits;
    }
    for (unsigned i = 0; i < storageBytes; ++i) {
      const unsigned shift = bigEndian ? 8 * (storageBytes - 1 - i) : 8 * i;
      out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  return out;
}

} // namespace sorvane::test
