#pragma once

#include <cstdint>
#include <span>

namespace sorvane::platform {

// CRC-32 of ISO-HDLC (zlib, PNG): reflected polynomial 0xEDB88320, preset and
// final complement. Feed pieces by passing the previous result; start from 0.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t previous = 0) noexcept;

} // namespace sorvane::platform
