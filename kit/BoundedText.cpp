/*
 * Checks strings of the kit model and throws at the first broken rule, without changing the text.
 * Pad names may be empty and are decoded to count code points, while other texts are measured in
 * bytes alone.
 */
#include "kit/BoundedText.h"

#include "platform/Utf8Validation.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sorvane::domain {

void validateBoundedText(std::string_view text, std::string_view label) {
  // Content is tested before size, so a text that breaks both rules throws std::invalid_argument.
  if (text.empty() || text.find('\0') != std::string_view::npos || !prototype::isValidUtf8(text.data(), text.size()))
    throw std::invalid_argument(std::string(label) + " must contain non-empty, valid UTF-8");
  if (text.size() > boundedTextBytes)
    throw std::length_error(std::string(label) + " exceeds the bounded string size");
}

void validatePadName(std::string_view name) {
  // 128 characters of four bytes fill exactly 512 bytes, so a longer valid name must hold too many
  // characters and needs no decoding.
  if (name.size() > padNameBytes)
    throw std::length_error("Pad name must contain at most 128 characters");
  if (!prototype::isValidUtf8(name.data(), name.size()))
    throw std::invalid_argument("Pad name must contain valid UTF-8");
  if (name.empty())
    return;

  // The text is valid UTF-8, so every lead byte starts a complete sequence.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size();) {
    const std::uint8_t lead = bytes[i];
    std::uint32_t codePoint = 0;
    std::size_t length = 1;
    if (lead < 0x80) {
      codePoint = lead;
    } else if (lead < 0xe0) {
      codePoint = lead & 0x1fu;
      length = 2;
    } else if (lead < 0xf0) {
      codePoint = lead & 0x0fu;
      length = 3;
    } else {
      codePoint = lead & 0x07u;
      length = 4;
    }
    // Each continuation byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29, which is 0xE9.
    for (std::size_t k = 1; k < length; ++k)
      codePoint = codePoint << 6 | (bytes[i + k] & 0x3fu);
    if (codePoint <= 0x1f || (codePoint >= 0x7f && codePoint <= 0x9f) || codePoint == 0x2028 || codePoint == 0x2029)
      throw std::invalid_argument("Pad name must not contain control characters");
    ++characters;
    i += length;
  }
  if (characters > padNameCharacters)
    throw std::length_error("Pad name must contain at most 128 characters");
}

} // namespace sorvane::domain
