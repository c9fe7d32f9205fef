#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvane::prototype {

// The Ogg page checksum (CRC-32, polynomial 0x04C11DB7, no reflection, no
// final XOR) of a whole page, its four stored CRC bytes counted as zero.
std::uint32_t oggPageCrc(const std::uint8_t* page, std::size_t size);

// Continues a page checksum over `size` more bytes starting at page offset
// `offset` (for callers that check cancellation between pieces).
std::uint32_t oggPageCrcUpdate(std::uint32_t crc, const std::uint8_t* bytes, std::size_t offset, std::size_t size);

} // namespace sorvane::prototype
