#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sorvane::platform {

// Lowercase hexadecimal text of raw bytes, high nibble first ("0123456789abcdef").
// The one encoder for identifiers, digests and folder names.
std::string toLowerHex(std::span<const std::uint8_t> bytes);

// The value of one hexadecimal digit of either case, or -1.
constexpr int hexDigitValue(unsigned char c) noexcept {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace sorvane::platform
