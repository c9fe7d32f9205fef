/*
 * Turns the escapes of a JSON string into characters, signalling a bad one by its return value
 * instead of throwing.
 */
#include "decoding/json/JsonText.h"

#include "platform/Hex.h"

namespace sorvane::prototype {

char jsonEscapedCharacter(char letter) noexcept {
  switch (letter) {
  case '"':
  case '\\':
  case '/':
    return letter;
  case 'b':
    return '\b';
  case 'f':
    return '\f';
  case 'n':
    return '\n';
  case 'r':
    return '\r';
  case 't':
    return '\t';
  default:
    // The letter u lands here too, so its four digits need jsonHexUnit.
    return 0;
  }
}

int jsonHexUnit(std::string_view text, std::size_t at) noexcept {
  // Testing at first keeps the unsigned subtraction from wrapping when at lies past the end.
  if (at > text.size() || text.size() - at < 4)
    return -1;
  int unit = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const int digit = platform::hexDigitValue(static_cast<unsigned char>(text[k]));
    if (digit < 0)
      return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Each branch puts the top bits in the lead byte and six in each following byte: 0xe9 becomes c3
// a9.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xc0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3f));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xe0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (codePoint & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (codePoint & 0x3f));
  }
}

} // namespace sorvane::prototype
