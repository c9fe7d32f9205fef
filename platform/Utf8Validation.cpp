#include "platform/Utf8Validation.h"

namespace sorvane::platform {

namespace {

bool isContinuation(std::uint8_t byte) {
  return byte >= 0x80 && byte <= 0xbf;
}

// True when none of the eight bytes has its high bit set (and, where a zero
// byte ends the text, none is zero).
bool isPlainAsciiRun(const std::uint8_t* bytes, Utf8Nul nul) {
  std::uint8_t high = 0;
  bool zero = false;
  for (std::size_t k = 0; k < 8; ++k) {
    high |= bytes[k];
    zero |= bytes[k] == 0;
  }
  return (high & 0x80) == 0 && !(nul == Utf8Nul::endsText && zero);
}

} // namespace

bool isValidUtf8(const std::uint8_t* bytes, std::size_t size, Utf8Nul nul) noexcept {
  if (bytes == nullptr)
    return size == 0;
  std::size_t i = 0;
  while (i < size) {
    // Text is mostly ASCII: skip it eight bytes at a time.
    while (size - i >= 8 && isPlainAsciiRun(bytes + i, nul))
      i += 8;
    if (i == size)
      break;
    const std::uint8_t lead = bytes[i];
    if (lead == 0 && nul == Utf8Nul::endsText)
      return true;
    if (lead <= 0x7f) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t secondLow = 0x80;
    std::uint8_t secondHigh = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0)
        secondLow = 0xa0; // overlong below U+0800
      else if (lead == 0xed)
        secondHigh = 0x9f; // surrogates U+D800 to U+DFFF
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0)
        secondLow = 0x90; // overlong below U+10000
      else if (lead == 0xf4)
        secondHigh = 0x8f; // above U+10FFFF
    } else {
      return false; // stray continuation, 0xC0, 0xC1 or above 0xF4
    }
    if (size - i < length)
      return false;
    const std::uint8_t second = bytes[i + 1];
    if (second < secondLow || second > secondHigh)
      return false;
    for (std::size_t k = 2; k < length; ++k)
      if (!isContinuation(bytes[i + k]))
        return false;
    i += length;
  }
  return true;
}

bool isValidUtf8(const char* bytes, std::size_t size, Utf8Nul nul) noexcept {
  return isValidUtf8(reinterpret_cast<const std::uint8_t*>(bytes), size, nul);
}

} // namespace sorvane::platform
