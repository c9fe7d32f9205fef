/*
 * Computes the Ogg page CRC a byte at a time through a 256-entry table built on first use.
 */
#include "decoding/OggCrc.h"

#include <array>

namespace sorvane::prototype {
namespace {

const std::array<std::uint32_t, 256>& crcTable() {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      // Bits leave from the left: entry 1 shifts seven times to 0x80000000, and the eighth step
      // yields 0x04C11DB7.
      std::uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k)
        r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
      t[i] = r;
    }
    return t;
  }();
  return table;
}

} // namespace

std::uint32_t oggPageCrcUpdate(std::uint32_t crc, const std::uint8_t* bytes, std::size_t offset, std::size_t size) {
  const auto& table = crcTable();
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t at = offset + i;
    // Tests the page position, not i, so a piece starting at 4096 keeps its own bytes 22 to 25.
    const std::uint8_t byte = (at >= 22 && at < 26) ? 0 : bytes[i];
    crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
  }
  return crc;
}

std::uint32_t oggPageCrc(const std::uint8_t* page, std::size_t size) {
  return oggPageCrcUpdate(0, page, 0, size);
}

} // namespace sorvane::prototype
