/*
 * Repeats read(), since one call may return fewer bytes than asked.
 */
#include "platform/ReadFully.h"

#include <cerrno>
#include <unistd.h>

namespace sorvane::platform {

std::optional<std::size_t> readFully(int fd, void* into, std::size_t count) noexcept {
  auto* bytes = static_cast<unsigned char*>(into);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(fd, bytes + done, count - done);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return std::nullopt;
    }
    // End of file is no error: asking for 100 bytes of a 60-byte file returns 60.
    if (got == 0)
      break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

} // namespace sorvane::platform
