#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sorvane::domain {

using Sha256Digest = std::array<std::uint8_t, 32>;

// 64 lowercase hexadecimal digits of a SHA-256 digest.
std::string sha256Hex(const Sha256Digest& digest);

} // namespace sorvane::domain
