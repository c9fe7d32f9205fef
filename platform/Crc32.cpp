#include "platform/Crc32.h"

#include <zlib.h>

namespace sorvane::platform {

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t previous) noexcept {
  // zlib answers a null buffer with the initial value, not with `previous`.
  if (bytes.empty())
    return previous;
  return static_cast<std::uint32_t>(::crc32_z(previous, bytes.data(), bytes.size()));
}

} // namespace sorvane::platform
