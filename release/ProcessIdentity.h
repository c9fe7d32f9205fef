#pragma once

#include <cstdint>
#include <optional>

namespace sorvane::update {

// A process named so that a reused pid does not pass for it: the pid and its
// start ticks (field 22 of /proc/<pid>/stat, plus 1 so it is never 0). The
// all-zero identity stands for a process that could not be identified.
struct ProcessIdentity {
  std::uint64_t pid = 0;
  std::uint64_t birth = 0;

  bool isValid() const noexcept { return pid >= 1 && pid <= 4294967295ull && birth != 0; }
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

enum class ProcessState : std::uint32_t { exited = 0, running = 1, uncertain = 2 };

std::optional<ProcessIdentity> identifyProcess(std::uint64_t pid) noexcept;

// The identity of this process, or the all-zero identity.
ProcessIdentity currentProcessIdentity() noexcept;

// Running only for the same process alive; a missing pid, a zombie or a pid
// now started at another time is exited; a process we may not inspect, or an
// identity that cannot name one, is uncertain. Never throws.
ProcessState probeProcess(const ProcessIdentity& identity) noexcept;

} // namespace sorvane::update
