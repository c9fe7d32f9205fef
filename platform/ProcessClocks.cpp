/*
 * Reads CPU time, wall time and process start as counts of 100 ns. The first two are a single
 * clock reading each; the start time joins the tick count in /proc/self/stat, the boot-time clock
 * and the wall clock.
 */
#include "platform/ProcessClocks.h"

#include <fstream>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>

namespace sorvane::platform::process_clocks {
namespace {

constexpr std::int64_t secondsFrom1601To1970 = 11644473600;

// Drops the remainder below 100 ns: 1 s and 250 ns gives 10000002.
std::int64_t to100ns(const timespec& t) noexcept {
  return static_cast<std::int64_t>(t.tv_sec) * 10000000 + static_cast<std::int64_t>(t.tv_nsec) / 100;
}

} // namespace

std::optional<std::int64_t> cpuTime100ns() noexcept {
  timespec t{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0)
    return std::nullopt;
  return to100ns(t);
}

std::int64_t systemTimeFiletime() noexcept {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return (static_cast<std::int64_t>(t.tv_sec) + secondsFrom1601To1970) * 10000000 +
         static_cast<std::int64_t>(t.tv_nsec) / 100;
}

std::optional<std::int64_t> processCreationFiletime() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line))
    return std::nullopt;
  // The command name may hold spaces and ")": the fields start after the last one.
  const auto close = line.rfind(')');
  if (close == std::string::npos)
    return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Field 3 is the state; the start time is field 22.
  unsigned long long startTicks = 0;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field))
      return std::nullopt;
    if (index == 22) {
      try {
        startTicks = std::stoull(field);
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  timespec boot{};
  if (ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    return std::nullopt;
  const std::int64_t sinceBoot100ns = to100ns(boot);
  // Whole seconds and leftover ticks are scaled apart, which keeps the products small. At 100
  // ticks per second, 12345 ticks give 123 * 10000000 + 45 * 10000000 / 100 = 1234500000, or
  // 123.45 s.
  const std::int64_t startSinceBoot100ns =
      static_cast<std::int64_t>(startTicks / ticksPerSecond) * 10000000 +
      static_cast<std::int64_t>(startTicks % ticksPerSecond) * 10000000 / ticksPerSecond;
  // The bracket is the process's age, so a wall clock set differently between two calls shifts the
  // result.
  return systemTimeFiletime() - (sinceBoot100ns - startSinceBoot100ns);
}

} // namespace sorvane::platform::process_clocks
