#pragma once

#include "platform/MemoryStatus.h"

#include <cstdint>

namespace sorvane::test {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// Makes every memory query of this process see fixed figures until the
// object goes (header only: link sorvane_platform to use it).
class FixedMemoryStatus {
public:
  FixedMemoryStatus(std::uint64_t total, std::uint64_t available, bool known = true) { set(total, available, known); }
  ~FixedMemoryStatus() { platform::setMemoryStatusProvider({}); }
  FixedMemoryStatus(const FixedMemoryStatus&) = delete;
  FixedMemoryStatus& operator=(const FixedMemoryStatus&) = delete;

  void set(std::uint64_t total, std::uint64_t available, bool known = true) {
    platform::MemoryStatus status{total, available, known};
    platform::setMemoryStatusProvider([status] { return status; });
  }
};

} // namespace sorvane::test
