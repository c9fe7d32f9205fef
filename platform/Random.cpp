/*
 * Fills buffers from getrandom() and shapes 16 such bytes into a UUID.
 */
#include "platform/Random.h"

#include <cerrno>
#include <sys/random.h>
#include <system_error>

namespace sorvane::platform {

void randomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // One call may deliver fewer bytes than asked; the next continues behind them.
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw std::system_error(errno, std::generic_category(), "Could not read random bytes");
    }
    done += static_cast<std::size_t>(got);
  }
}

std::array<std::uint8_t, 16> randomUuidBytes() {
  std::array<std::uint8_t, 16> bytes{};
  randomBytes(bytes);
  // The low four bits stay random: 0xab becomes 0x4b.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  // The low six bits stay random: 0xff becomes 0xbf.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return bytes;
}

} // namespace sorvane::platform
