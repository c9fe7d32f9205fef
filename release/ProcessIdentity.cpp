/*
 * Names a process by its pid together with its start ticks, and later tells whether that same
 * process still runs. Both directions go through platform::processStartTicks, so a stored identity
 * is compared with a value obtained the same way.
 */
#include "release/ProcessIdentity.h"

#include "platform/PrivateTemp.h"

#include <cerrno>
#include <climits>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace sorvane::update {

namespace {

constexpr std::uint64_t largestPid = INT_MAX;

} // namespace

std::optional<ProcessIdentity> identifyProcess(std::uint64_t pid) noexcept {
  // The bound is checked before the cast, since a larger value could turn into another pid_t.
  if (pid < 1 || pid > largestPid)
    return std::nullopt;
  const auto ticks = platform::processStartTicks(static_cast<pid_t>(pid));
  if (!ticks)
    return std::nullopt;
  return ProcessIdentity{pid, *ticks};
}

ProcessIdentity currentProcessIdentity() noexcept {
  return identifyProcess(static_cast<std::uint64_t>(::getpid())).value_or(ProcessIdentity{});
}

ProcessState probeProcess(const ProcessIdentity& identity) noexcept {
  if (identity.pid == 0 || identity.birth == 0 || identity.pid > 4294967295ull)
    return ProcessState::uncertain;
  // Linux pids stop below 2^31: a larger one names no process.
  if (identity.pid > largestPid)
    return ProcessState::exited;
  const auto ticks = platform::processStartTicks(static_cast<pid_t>(identity.pid));
  if (!ticks) {
    // Building the path may allocate; a throw that left this function would end the program,
    // because it is noexcept.
    try {
      const std::string stat = "/proc/" + std::to_string(identity.pid) + "/stat";
      if (::access(stat.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM))
        return ProcessState::uncertain;
    } catch (...) {
      return ProcessState::uncertain;
    }
    // Gone, or a zombie: it will not run again.
    return ProcessState::exited;
  }
  return *ticks == identity.birth ? ProcessState::running : ProcessState::exited;
}

} // namespace sorvane::update
