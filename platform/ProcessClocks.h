#pragma once

#include <cstdint>
#include <optional>

namespace sorvane::platform {

// Time readings in the 100-ns units that timing records carry.
namespace process_clocks {

// The process's user plus system CPU time; nothing when it cannot be read.
std::optional<std::int64_t> cpuTime100ns() noexcept;
// The wall clock as 100-ns units since 1601-01-01 UTC.
std::int64_t systemTimeFiletime() noexcept;
// When the process started, in the same units: the wall clock now minus the
// time elapsed since the start on the boot-time clock, so it never depends on
// the kernel's boot stamp. Nothing when /proc cannot be read.
std::optional<std::int64_t> processCreationFiletime();

} // namespace process_clocks
} // namespace sorvane::platform
