#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sorvane::platform {

// Fills the buffer from the kernel's generator; throws std::system_error if
// the kernel cannot provide the bytes.
void randomBytes(std::span<std::uint8_t> out);

// 16 random bytes with the version-4 and variant bits set.
std::array<std::uint8_t, 16> randomUuidBytes();

} // namespace sorvane::platform
