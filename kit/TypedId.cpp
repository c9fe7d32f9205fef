/*
 * Converts 16-byte identifiers to and from their canonical text. Parsing checks the dash layout
 * first, then strips the dashes, decodes the digits in pairs and lastly refuses nil, so text
 * accepted here formats back to the same characters.
 */
#include "kit/TypedId.h"

#include "platform/Hex.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::domain::typed_id_detail {

namespace {

constexpr std::size_t canonicalLength = 36;
constexpr std::size_t dashPositions[] = {8, 13, 18, 23};

// Uppercase letters give -1, so an ID has one accepted spelling.
int lowerHexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

} // namespace

void requireNotNil(const Bytes& bytes) {
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }))
    throw std::invalid_argument("Stable IDs must not use the nil UUID");
}

Bytes parseCanonical(std::string_view text) {
  bool layout = text.size() == canonicalLength;
  // The size test comes first, so these indexes exist.
  for (std::size_t i = 0; layout && i < std::size(dashPositions); ++i)
    layout = text[dashPositions[i]] == '-';
  if (!layout)
    throw std::invalid_argument("Stable IDs must use canonical 8-4-4-4-12 lowercase UUID text");

  std::string digits;
  digits.reserve(canonicalLength);
  for (char c : text)
    if (c != '-')
      digits.push_back(c);
  // A surplus dash inside a group passes the layout check but leaves fewer than 32 digits;
  // stopping here keeps the decoding loop within the string.
  if (digits.size() < 32)
    throw std::invalid_argument("Stable IDs has the wrong length");

  Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = lowerHexValue(digits[2 * i]);
    const int low = lowerHexValue(digits[2 * i + 1]);
    if (high < 0 || low < 0)
      throw std::invalid_argument("Stable IDs must use canonical lowercase hexadecimal");
    // For example "a7" gives 10 << 4 | 7, which is 167.
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  requireNotNil(bytes);
  return bytes;
}

std::string formatCanonical(const Bytes& bytes) {
  const std::string hex = platform::toLowerHex(bytes);
  std::string text;
  text.reserve(canonicalLength);
  text.append(hex, 0, 8).append(1, '-');
  text.append(hex, 8, 4).append(1, '-');
  text.append(hex, 12, 4).append(1, '-');
  text.append(hex, 16, 4).append(1, '-');
  text.append(hex, 20, 12);
  return text;
}

} // namespace sorvane::domain::typed_id_detail
