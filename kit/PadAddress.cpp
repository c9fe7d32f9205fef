/*
 * Checks bank and slot at full width before narrowing them, so 256 cannot wrap to 0; fromIndex
 * splits an index, 37 giving bank 2, slot 5.
 */
#include "kit/PadAddress.h"

#include <stdexcept>

namespace sorvane::domain {

PadAddress::PadAddress(std::size_t bank, std::size_t slot) {
  if (bank >= bankCount || slot >= slotsPerBank)
    throw std::out_of_range("Pad address must use bank [0, 7] and slot [0, 15]");
  bank_ = static_cast<std::uint8_t>(bank);
  slot_ = static_cast<std::uint8_t>(slot);
}

PadAddress PadAddress::fromIndex(std::size_t index) {
  if (index >= padCount)
    throw std::out_of_range("Pad index must be in [0, 127]");
  return PadAddress(index / slotsPerBank, index % slotsPerBank);
}

} // namespace sorvane::domain
