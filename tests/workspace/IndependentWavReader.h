/*
 * Parses the bytes of a WAV file into header fields and samples for tests to compare. Integers are
 * put together from single bytes, least significant first, so they do not depend on the host's
 * byte order. parseWav moves from chunk to chunk by the declared sizes, and a wrong header value
 * is a non-fatal test failure after which parsing goes on. The format chunk has to come before the
 * data chunk, because samples are decoded with the width and format it sets.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sorvane::test {

// The top byte is widened to unsigned before its shift; as a plain int, a byte of 0x80 or more
// would be shifted into the sign bit.
inline std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// A WAV reader of the test's own: walks the chunks rather than trusting
// fixed offsets.
struct ParsedWav {
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0, riffSize = 0, factFrames = 0;
  std::vector<double> samples; // integers as codes, floats as values
  // Offset just past the sample bytes, not counting a padding byte.
  std::size_t dataEnd = 0;
};

inline ParsedWav parseWav(const std::vector<std::uint8_t>& b) {
  ParsedWav w;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "WAVE");
  w.riffSize = u32(b, 4);
  std::size_t at = 12;
  // A chunk header takes eight bytes, so a shorter remainder ends the walk.
  while (at + 8 <= b.size()) {
    const std::string id(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
    const std::uint32_t size = u32(b, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      w.format = u16(b, body);
      w.channels = u16(b, body + 2);
      w.rate = u32(b, body + 4);
      EXPECT_EQ(u32(b, body + 8), w.rate * u16(b, body + 12));
      w.bits = u16(b, body + 14);
      // For 16-bit stereo the block size is 2 * 16 / 8 = 4 bytes.
      EXPECT_EQ(u16(b, body + 12), w.channels * w.bits / 8);
    } else if (id == "fact") {
      w.factFrames = u32(b, body);
    } else if (id == "data") {
      const std::size_t bytesPerSample = w.bits / 8;
      for (std::size_t i = 0; i < size; i += bytesPerSample) {
        const std::uint8_t* p = b.data() + body + i;
        if (w.format == 3) {
          float f;
          std::memcpy(&f, p, 4);
          w.samples.push_back(f);
        } else if (w.bits == 16) {
          // The cast brings the sign back: bytes FF FF make 65535, which becomes -1.
          w.samples.push_back(static_cast<std::int16_t>(p[0] | (p[1] << 8)));
        } else {
          // Integer samples that are not 16 bits wide are read as three bytes. Bit 23 is the sign:
          // 0xFFFFFF is 16777215, and taking off 16777216 gives -1.
          std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
          if (v & 0x800000)
            v -= 0x1000000;
          w.samples.push_back(v);
        }
      }
      w.dataEnd = body + size;
    }
    // Chunks start on even offsets, so a body of 5 bytes moves the walk on by 6.
    at = body + size + (size % 2);
  }
  return w;
}

} // namespace sorvane::test
