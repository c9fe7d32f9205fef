/*
 * Checks that adviseHugePages marks the whole pages inside a buffer, and only those, by reading
 * the mapping flags that the kernel lists in /proc/self/smaps. Lengths or buffers without a whole
 * page are accepted and do nothing.
 */
#include "platform/MemoryAdvice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>

namespace sorvane::platform {
namespace {

// The VmFlags line of the mapping that holds `address`.
std::string flagsOfMappingAt(const void* address) {
  const auto target = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    // A mapping starts with a line like "7f00-7f20 rw-p 0 08:01", where the first space comes
    // before any colon; a field such as "Size: 4 kB" has its colon first. The end address is
    // exclusive.
    if (range >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' '))
      inside = begin <= target && target < end;
    else if (inside && line.rfind("VmFlags:", 0) == 0)
      return line;
  }
  return {};
}

TEST(MemoryAdvice, MarksTheWholePagesOfALargeBufferForHugePages) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"))
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  constexpr std::size_t size = hugePageAdviceMinimum;
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* bytes = static_cast<std::uint8_t*>(mapping);
  EXPECT_EQ(flagsOfMappingAt(bytes + size / 2).find(" hg"), std::string::npos);

  // A buffer that starts and ends inside pages: only its whole pages change.
  adviseHugePages(bytes + 100, size - 200);
  // With 4096-byte pages the start at 100 rounds up to 4096 and the end rounds down to size -
  // 4096. The middle is marked, while the first page, only partly covered, keeps its old flags.
  EXPECT_NE(flagsOfMappingAt(bytes + size / 2).find(" hg"), std::string::npos);
  EXPECT_EQ(flagsOfMappingAt(bytes).find(" hg"), std::string::npos);
  std::memset(bytes, 1, size); // still ordinary memory
  EXPECT_EQ(bytes[size - 1], 1);
  ::munmap(mapping, size);

  // Nothing to advise is no failure.
  adviseHugePages(nullptr, size);
  adviseHugePages(bytes, 0);
  // Bytes 1 to 10 contain no whole page. The mapping is already gone, so these calls can only work
  // on the address as a number.
  adviseHugePages(bytes + 1, 10);
}

} // namespace
} // namespace sorvane::platform
