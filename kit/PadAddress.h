#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvane::domain {

// One of the 128 pads: bank 0 to 7, slot 0 to 15, index = bank x 16 + slot.
// Never out of range.
class PadAddress {
public:
  static constexpr std::size_t bankCount = 8;
  static constexpr std::size_t slotsPerBank = 16;
  static constexpr std::size_t padCount = bankCount * slotsPerBank;

  // Throws std::out_of_range "Pad address must use bank [0, 7] and slot [0, 15]".
  PadAddress(std::size_t bank, std::size_t slot);
  // Throws std::out_of_range "Pad index must be in [0, 127]".
  static PadAddress fromIndex(std::size_t index);

  std::uint8_t bank() const { return bank_; }
  std::uint8_t slot() const { return slot_; }
  std::size_t index() const { return std::size_t{bank_} * slotsPerBank + slot_; }

  friend bool operator==(const PadAddress&, const PadAddress&) = default;

private:
  std::uint8_t bank_;
  std::uint8_t slot_;
};

} // namespace sorvane::domain
