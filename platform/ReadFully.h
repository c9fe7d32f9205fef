#pragma once

#include <cstddef>
#include <optional>

namespace sorvane::platform {

// Reads until `count` bytes have arrived or the file ends, through signal
// interruptions. The number read, or nothing on a read error (errno kept).
std::optional<std::size_t> readFully(int fd, void* into, std::size_t count) noexcept;

} // namespace sorvane::platform
