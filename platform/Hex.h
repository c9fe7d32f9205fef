#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sorvane::platform {

// Lowercase hexadecimal text of raw bytes, high nibble first ("0123456789abcdef").
// The one encoder for identifiers, digests and folder names.
std::string toLowerHex(std::span<const std::uint8_t> bytes);

} // namespace sorvane::platform
