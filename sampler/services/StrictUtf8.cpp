/*
 * Judges bytes as UTF-8 in one forward pass: the lead byte fixes the sequence's size and its
 * second byte's range, then the index jumps past the whole sequence.
 */
#include "sampler/services/StrictUtf8.h"

namespace sorvane::prototype {

bool isStrictUtf8(const std::uint8_t* bytes, int length) noexcept {
  if (length < 0 || (bytes == nullptr && length > 0))
    return false;
  int i = 0;
  while (i < length) {
    const std::uint8_t lead = bytes[i];
    if (lead == 0)
      return true;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int size = 0;
    // Four leads narrow this range, so E0 9F fails at its second byte while E0 A0 goes on to its
    // third.
    std::uint8_t secondLow = 0x80;
    std::uint8_t secondHigh = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      size = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      size = 3;
      if (lead == 0xe0)
        secondLow = 0xa0; // overlong below U+0800
      else if (lead == 0xed)
        secondHigh = 0x9f; // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      size = 4;
      if (lead == 0xf0)
        secondLow = 0x90; // overlong below U+10000
      else if (lead == 0xf4)
        secondHigh = 0x8f; // above U+10FFFF
    } else {
      return false; // stray continuation, 0xC0, 0xC1 or above 0xF4
    }
    // Checked before the reads below, so bytes[i + 1] to bytes[i + size - 1] stay within length.
    if (length - i < size)
      return false;
    if (bytes[i + 1] < secondLow || bytes[i + 1] > secondHigh)
      return false;
    for (int k = 2; k < size; ++k)
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf)
        return false;
    i += size;
  }
  return true;
}

bool isStrictUtf8(const char* bytes, int length) noexcept {
  return isStrictUtf8(reinterpret_cast<const std::uint8_t*>(bytes), length);
}

} // namespace sorvane::prototype
