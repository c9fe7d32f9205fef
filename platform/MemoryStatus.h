#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace sorvane::platform {

// A snapshot of the machine's memory. `available` is the smallest of free
// physical memory, free commit (physical plus swap) and free address space.
// `known` is false when the figures could not be read or the total is 0.
struct MemoryStatus {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  bool known = false;

  bool operator==(const MemoryStatus&) const = default;
};

// Where the figures come from. The defaults read the running process; tests
// point them at files of their own.
struct MemoryStatusSources {
  std::filesystem::path meminfo = "/proc/meminfo";
  std::filesystem::path selfCgroup = "/proc/self/cgroup";
  std::filesystem::path cgroupRoot = "/sys/fs/cgroup";
  // Free address space of the process; nothing means "ask getrlimit".
  std::optional<std::uint64_t> addressSpaceHeadroom;
};

// Reads /proc/meminfo and the cgroup v2 limits of the process (memory.max and
// memory.current of its cgroup and every ancestor; "max" means no limit).
MemoryStatus readMemoryStatus(const MemoryStatusSources& sources = {});

// The status every caller uses: the system's, unless a provider was set.
MemoryStatus currentMemoryStatus();

// Replaces the source of currentMemoryStatus (tests pass fixed figures); an
// empty function restores the system's. Safe to call from any thread.
void setMemoryStatusProvider(std::function<MemoryStatus()> provider);

} // namespace sorvane::platform
