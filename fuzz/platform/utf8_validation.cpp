// Differential check of the strict UTF-8 validator against a plain decoder
// that builds each code point and judges it by value.
#include "platform/Utf8Validation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool referenceValid(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t lead = data[i];
    std::size_t length;
    std::uint32_t value;
    if (lead < 0x80) {
      length = 1;
      value = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2;
      value = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3;
      value = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4;
      value = lead & 0x07;
    } else {
      // Reached by a stray continuation byte (0x80 to 0xbf) and by 0xf8 to 0xff, which start no
      // sequence.
      return false;
    }
    // Subtracting cannot wrap because i is below size here, and it keeps the loop below from
    // reading past the end.
    if (size - i < length)
      return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((data[i + k] & 0xc0) != 0x80)
        return false;
      // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
      value = value << 6 | (data[i + k] & 0x3f);
    }
    // Indexed by length, so slot 0 is never used. It refuses overlong forms: c0 80 gives 0 with
    // length 2, below 0x80.
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
      return false;
    i += length;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (sorvane::prototype::isValidUtf8(data, size) != referenceValid(data, size))
    std::abort();
  return 0;
}
