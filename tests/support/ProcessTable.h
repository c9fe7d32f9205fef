#pragma once

// The machine's processes as /proc shows them, for tests that follow the
// child processes of what they run. Header-only: it links nothing.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace sorvane::test {

// One process as /proc shows it; the start time tells a reused pid from the
// one seen.
struct ProcessEntry {
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long started = 0;
};

// A file of the process's /proc entry, or nothing once the process is gone.
// It can exit between the open and any read, which then fails (ESRCH): a
// stream reading it would throw or hand back half of it.
inline std::optional<std::string> processFile(pid_t pid, const char* name) {
  const auto path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    ::close(fd);
    if (got < 0)
      return std::nullopt;
    return text;
  }
}

// The process, unless it is gone or a zombie.
inline std::optional<ProcessEntry> processEntry(pid_t pid) {
  const auto stat = processFile(pid, "stat");
  if (!stat)
    return std::nullopt;
  const std::string text = stat->substr(0, stat->find('\n'));
  // The fields after the name, which may hold spaces: state, parent, group, ...
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size())
    return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string state, skip;
  ProcessEntry entry;
  fields >> state >> entry.parent >> entry.group;
  // Fields 6 to 21, then the start time (field 22).
  for (int i = 6; i <= 21; ++i)
    fields >> skip;
  fields >> entry.started;
  if (!fields || state == "Z")
    return std::nullopt;
  return entry;
}

inline std::map<pid_t, ProcessEntry> allProcesses() {
  std::map<pid_t, ProcessEntry> all;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator("/proc", error)) {
    const auto name = item.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (const auto entry = processEntry(pid))
      all[pid] = *entry;
  }
  return all;
}

// The processes of `all` below `root`, at any depth.
inline std::map<pid_t, ProcessEntry> descendantsOf(pid_t root, const std::map<pid_t, ProcessEntry>& all) {
  std::map<pid_t, ProcessEntry> found;
  std::set<pid_t> family{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, entry] : all)
      if (family.contains(entry.parent) && family.insert(pid).second) {
        found[pid] = entry;
        grew = true;
      }
  }
  return found;
}

// Empty for a process that is gone, or a zombie.
inline std::vector<std::string> commandLineOf(pid_t pid) {
  std::vector<std::string> arguments;
  const auto line = processFile(pid, "cmdline");
  if (!line)
    return arguments;
  for (std::size_t at = 0; at < line->size();) {
    const auto end = line->find('\0', at);
    arguments.push_back(line->substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? line->size() : end + 1;
  }
  return arguments;
}

} // namespace sorvane::test
