/*
 * Opens a WAV file, walks its chunks and serves raw frame ranges from the data chunk. Opening
 * records where the samples lie without reading them, so the format chunk may come before or after
 * the data. Range reads then seek from that recorded offset at 8 bytes per frame and copy the
 * floats unconverted. Both share the reader's one stream, so each range read moves its position.
 */
#include "stems/engine/CanonicalWavReader.h"

#include "platform/RegularFileStream.h"
#include "stems/engine/EngineBoundary.h"
#include "stems/engine/EngineErrors.h"
#include "stems/engineapi/EngineApi.h"

#include <cstring>
#include <stdexcept>

namespace sorvane::demucs::engine {
namespace {

// Assembles little-endian bytes whatever their alignment: 44 AC 00 00 in hex gives 0xAC44, which
// is 44100.
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The body must hold at least 16 bytes, which the caller checks, since fields up to offset 15 are
// read here.
void checkFormat(const std::vector<unsigned char>& body) {
  const char* wrong = "Input must already be stereo float32 at 44100 Hz";
  std::uint16_t tag = u16(body.data());
  // The extensible format keeps the real tag in the first two bytes of its subformat at offset 24,
  // and needs 40 bytes in all.
  if (tag == 0xFFFE) {
    if (body.size() < 40)
      throw std::runtime_error(wrong);
    tag = u16(body.data() + 24);
  }
  // Tag 3 is IEEE float; a block of 8 bytes is two channels of 4 bytes each.
  if (tag != 3 || u16(body.data() + 2) != 2 || u32(body.data() + 4) != 44100 || u16(body.data() + 12) != 8 ||
      u16(body.data() + 14) != 32)
    throw std::runtime_error(wrong);
}

} // namespace

CanonicalWavReader readCanonicalWav(const std::filesystem::path& path) {
  CanonicalWavReader reader;
  if (!platform::openRegularFileStream(reader.stream, path, std::ios::binary))
    throw std::runtime_error("Cannot open input WAV");
  const std::uint64_t fileSize = std::filesystem::file_size(path);
  auto& in = reader.stream;
  unsigned char riff[12];
  if (!in.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    throw std::runtime_error("Expected RIFF WAVE input");
  bool sawFormat = false;
  bool sawData = false;
  while (in) {
    const auto p = static_cast<std::uint64_t>(in.tellg());
    // Fewer than 8 trailing bytes cannot hold a chunk header and are ignored.
    if (p + 8 > fileSize)
      break;
    unsigned char header[8];
    if (!in.read(reinterpret_cast<char*>(header), 8))
      break;
    const std::uint64_t q = p + 8;
    const std::uint32_t length = u32(header + 4);
    if (q + length > fileSize)
      throw std::runtime_error("Truncated WAV chunk");
    if (std::memcmp(header, "fmt ", 4) == 0) {
      if (length < 16 || length > 4096)
        throw std::runtime_error("Unsupported WAV fmt");
      std::vector<unsigned char> body(length);
      if (!in.read(reinterpret_cast<char*>(body.data()), length))
        throw std::runtime_error("Unsupported WAV fmt");
      checkFormat(body);
      sawFormat = true;
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (sawData)
        throw std::runtime_error("Multiple WAV data chunks unsupported");
      sawData = true;
      reader.dataOffset = q;
      reader.dataLength = length;
    }
    // Chunks are padded to even length: a body of 5 bytes at offset 20 puts the next header at 26.
    // Seeking from q works whether or not the body was read.
    in.seekg(static_cast<std::streamoff>(q + length + (length % 2)));
  }
  // The walk may end with the stream in a failed state, which must not travel with the returned
  // reader.
  in.clear();
  // A frame is 8 bytes, so a remainder means the data ends inside a frame.
  if (!sawFormat || !sawData || reader.dataLength % 8 != 0)
    throw std::runtime_error("Invalid canonical WAV structure");
  reader.frames = reader.dataLength / 8;
  if (reader.frames < kMinFrames)
    throw InvalidRequest("Canonical input requires >=2 frames: unbiased variance is undefined otherwise");
  if (reader.frames > kMaxFrames)
    throw std::runtime_error("Output exceeds supported RIFF size");
  return reader;
}

void readWavRange(CanonicalWavReader& reader, std::uint64_t first, std::uint64_t count, std::vector<float>& out) {
  pollCancellation();
  // Subtracting instead of adding keeps a huge count from wrapping past the check. With 100
  // frames, first 90 allows a count of 10 but not 11.
  if (first > reader.frames || count > reader.frames - first)
    throw std::runtime_error("WAV range exceeds frames");
  out.resize(2 * count);
  // A seek does nothing on a stream whose fail bit is still set from an earlier read.
  reader.stream.clear();
  reader.stream.seekg(static_cast<std::streamoff>(reader.dataOffset + 8 * first));
  if (!reader.stream.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(8 * count)))
    throw std::runtime_error("WAV read failed");
}

} // namespace sorvane::demucs::engine
