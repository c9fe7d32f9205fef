/*
 * Writes two digits per byte into a string sized beforehand.
 */
#include "platform/Hex.h"

namespace sorvane::platform {

std::string toLowerHex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // For 0xa5 the indexes are 10 and 5, giving "a5".
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return text;
}

} // namespace sorvane::platform
