#pragma once

// The machine's processes as /proc shows them, for tests that follow the
// child processes of what they run. Header-only: it links nothing.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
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

// The process, unless it is gone or a zombie.
inline std::optional<ProcessEntry> processEntry(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text))
    return std::nullopt;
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
  for (const auto& item : std::filesystem::directory_iterator("/proc")) {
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

inline std::vector<std::string> commandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  for (std::string argument; std::getline(in, argument, '\0');)
    arguments.push_back(argument);
  return arguments;
}

} // namespace sorvane::test
