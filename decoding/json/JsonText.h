#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvane::prototype {

// The pieces of JSON's string syntax that every reader decodes the same way;
// what a reader refuses around them stays its own.

// The character a one-letter escape stands for ("\n", "\"", "\/" ...), or 0
// when the letter is not one of JSON's eight.
char jsonEscapedCharacter(char letter) noexcept;

// The UTF-16 unit of the four hexadecimal digits at `at`, or -1 when they are
// missing or malformed.
int jsonHexUnit(std::string_view text, std::size_t at) noexcept;

constexpr bool isHighSurrogate(std::uint32_t unit) noexcept {
  return unit >= 0xd800 && unit <= 0xdbff;
}

constexpr bool isLowSurrogate(std::uint32_t unit) noexcept {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

// The code point of a high and a low surrogate.
constexpr std::uint32_t joinSurrogates(std::uint32_t high, std::uint32_t low) noexcept {
  return 0x10000 + ((high - 0xd800) << 10) + (low - 0xdc00);
}

// A code point below 0x110000 as UTF-8.
void appendUtf8(std::string& out, std::uint32_t codePoint);

} // namespace sorvane::prototype
