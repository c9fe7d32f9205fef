/*
 * Decodes fixed-width numbers and compares short texts inside a byte span without copying it. The
 * number readers and fourCc do no bounds check, so `at` plus the width must lie within the span.
 * hasBytes and the word comparison check the bounds themselves and answer false when the text
 * would not fit.
 */
#pragma once

#include "decoding/BigEndian.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

// Fixed-width reads at an offset of a byte span for the tempo readers.
// Callers check the bounds first.
namespace sorvane::prototype::tempo_bytes_detail {

using Bytes = std::span<const std::uint8_t>;

inline std::uint16_t u16be(Bytes b, std::size_t at) noexcept {
  return byte_order::loadBe16(b.data() + at);
}

inline std::uint32_t u24be(Bytes b, std::size_t at) noexcept {
  return byte_order::loadBe24(b.data() + at);
}

inline std::uint32_t u32be(Bytes b, std::size_t at) noexcept {
  return byte_order::loadBe32(b.data() + at);
}

inline std::uint64_t u64be(Bytes b, std::size_t at) noexcept {
  return byte_order::loadBe64(b.data() + at);
}

inline std::uint32_t u32le(Bytes b, std::size_t at) noexcept {
  // Each high byte is widened before its shift; as a promoted int, a byte of 0x80 or more shifted
  // by 24 would not fit.
  return (std::uint32_t{b[at + 3]} << 24) | (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 1]} << 8) | b[at];
}

inline float f32le(Bytes b, std::size_t at) noexcept {
  const std::uint32_t bits = u32le(b, at);
  float value = 0.0f;
  // Copies the bit pattern, since reading the integer through a float pointer would break the
  // aliasing rules.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The bytes at `at` spell `text` exactly.
inline bool hasBytes(Bytes b, std::size_t at, std::string_view text) noexcept {
  // The offset is compared first because the subtraction is unsigned and would wrap to a huge
  // length if `at` lay past the end.
  return at <= b.size() && b.size() - at >= text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

inline std::string_view fourCc(Bytes b, std::size_t at) noexcept {
  // The view points into the span and has no terminator, so it must not outlive the bytes.
  return {reinterpret_cast<const char*>(b.data() + at), 4};
}

inline std::uint8_t asciiLower(std::uint8_t c) noexcept {
  // Works on ASCII alone, so the result does not depend on the locale and bytes from 0x80 up stay
  // as they are.
  return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c - 'A' + 'a') : c;
}

// The bytes at `at` spell the ASCII `word` in any case.
inline bool hasWordIgnoringCase(Bytes b, std::size_t at, std::string_view word) noexcept {
  if (at > b.size() || b.size() - at < word.size())
    return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (asciiLower(b[at + i]) != asciiLower(static_cast<std::uint8_t>(word[i])))
      return false;
  return true;
}

inline std::string_view asText(Bytes b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

} // namespace sorvane::prototype::tempo_bytes_detail
