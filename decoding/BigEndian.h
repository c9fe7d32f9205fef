/*
 * Builds integers from bytes with shifts, so results depend on neither the host's byte order nor
 * pointer alignment; fourCC packs text the same way, so its value compares directly with
 * loadBe32's.
 */
#pragma once

#include <cstdint>

namespace sorvane::prototype::byte_order {

// Unchecked big-endian loads; callers check the bounds first.
inline std::uint16_t loadBe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((static_cast<unsigned>(p[0]) << 8) | p[1]);
}
inline std::uint32_t loadBe24(const std::uint8_t* p) {
  // Exactly three bytes are read, so the top byte of the result stays zero.
  return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) |
         static_cast<std::uint32_t>(p[2]);
}
inline std::uint32_t loadBe32(const std::uint8_t* p) {
  // Widening comes before the shift: a byte of 0x80 or more, promoted to int, would reach the sign
  // bit.
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline std::uint64_t loadBe64(const std::uint8_t* p) {
  return (static_cast<std::uint64_t>(loadBe32(p)) << 32) | loadBe32(p + 4);
}

// Four characters as the big-endian u32 that box and chunk headers carry.
constexpr std::uint32_t fourCC(const char (&text)[5]) {
  // Plain char may be signed, so going through unsigned char stops sign extension from spilling
  // into higher bytes; "moov" gives 0x6D6F6F76.
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

} // namespace sorvane::prototype::byte_order
