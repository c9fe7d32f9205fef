/*
 * Rounds a buffer inward to whole pages and passes that range to madvise with MADV_HUGEPAGE,
 * ignoring the result.
 */
#include "platform/MemoryAdvice.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace sorvane::platform {

void adviseHugePages(const void* data, std::size_t bytes) noexcept {
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (data == nullptr || pageSize <= 0)
    return;
  const auto page = static_cast<std::uintptr_t>(pageSize);
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  if (bytes > UINTPTR_MAX - start)
    return;
  // With 4096-byte pages, start 5000 and 10000 bytes give 8192 to 12288, one page.
  const std::uintptr_t begin = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes) / page * page;
  if (end > begin)
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace sorvane::platform
