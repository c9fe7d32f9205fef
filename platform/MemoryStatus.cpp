/*
 * Combines system, cgroup and process limits into one memory figure. Small parsers turn the text
 * of the source files into byte counts or nothing, and readMemoryStatus takes the smallest of the
 * results; without usable total and available figures it returns a default status with known
 * false. currentMemoryStatus calls the installed provider instead when there is one. The provider
 * pointer is the state shared between calls, and providerMutex guards it.
 */
#include "platform/MemoryStatus.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace sorvane::platform {
namespace {

constexpr std::uint64_t noLimit = std::numeric_limits<std::uint64_t>::max();
// The user half of the x86-64 address space.
constexpr std::uint64_t userAddressSpace = std::uint64_t{1} << 47;

std::optional<std::string> readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  // Files under /proc report a size of zero, so the text is read to the end instead of by size.
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    return std::nullopt;
  return text.str();
}

// Reads the leading digits after blanks and ignores what follows, so "  16384 kB" gives 16384. No
// digits, a minus sign or a value past 64 bits gives nothing.
std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data())
    return std::nullopt;
  return value;
}

// Saturates at noLimit, since a wrapped product would look like a small amount.
std::uint64_t kibToBytes(std::uint64_t kib) {
  return kib > noLimit / 1024 ? noLimit : kib * 1024;
}

// The "Key: value kB" lines of /proc/meminfo and /proc/self/status.
std::optional<std::uint64_t> kibField(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The colon must follow the key at once, so Swap does not match a SwapFree line.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':') {
      auto value = parseUnsigned(std::string_view(line).substr(key.size() + 1));
      if (!value)
        return std::nullopt;
      return kibToBytes(*value);
    }
  }
  return std::nullopt;
}

// A cgroup v2 limit file: a number, or "max" for none.
std::optional<std::uint64_t> cgroupValue(const std::filesystem::path& file) {
  auto text = readText(file);
  if (!text)
    return std::nullopt;
  std::string_view value(*text);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  if (value == "max")
    return noLimit;
  return parseUnsigned(value);
}

// The unified-hierarchy path of the process ("0::/user.slice/..."), if any.
std::optional<std::filesystem::path> unifiedCgroup(const std::filesystem::path& selfCgroup) {
  auto text = readText(selfCgroup);
  if (!text)
    return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("0::", 0) == 0) {
      // Dropping the leading slash matters: appending an absolute path would replace cgroupRoot
      // instead of extending it.
      std::filesystem::path relative = std::filesystem::path(line.substr(3)).lexically_normal().relative_path();
      for (const auto& part : relative)
        if (part == "..")
          return std::nullopt;
      return relative;
    }
  }
  return std::nullopt;
}

std::uint64_t addressSpaceHeadroom() {
  std::uint64_t limit = userAddressSpace;
  rlimit rl{};
  if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    limit = std::min<std::uint64_t>(limit, rl.rlim_cur);
  std::uint64_t used = 0;
  // An unreadable status or a missing VmSize counts as nothing used.
  if (auto status = readText("/proc/self/status"))
    used = kibField(*status, "VmSize").value_or(0);
  return limit > used ? limit - used : 0;
}

std::mutex providerMutex;
std::shared_ptr<const std::function<MemoryStatus()>> provider;

} // namespace

MemoryStatus readMemoryStatus(const MemoryStatusSources& sources) {
  auto meminfo = readText(sources.meminfo);
  if (!meminfo)
    return {};
  auto memTotal = kibField(*meminfo, "MemTotal");
  auto memAvailable = kibField(*meminfo, "MemAvailable");
  if (!memTotal || !memAvailable || *memTotal == 0)
    return {};
  std::uint64_t total = *memTotal;
  std::uint64_t physical = *memAvailable;

  // Every level of the cgroup tree can hold a limit; the tightest one counts.
  if (auto group = unifiedCgroup(sources.selfCgroup)) {
    // Walks from the process's own group up to the root, whose level is the empty path. With 200
    // of 512 MiB used in the group and 900 of 1024 MiB in its parent, total becomes at most 512
    // MiB and physical at most 124 MiB. A level without a readable limit changes nothing.
    std::filesystem::path level = *group;
    while (true) {
      auto folder = sources.cgroupRoot / level;
      auto max = cgroupValue(folder / "memory.max");
      if (max && *max != noLimit) {
        total = std::min(total, *max);
        std::uint64_t current = cgroupValue(folder / "memory.current").value_or(0);
        physical = std::min(physical, *max > current ? *max - current : 0);
      }
      if (level.empty())
        break;
      level = level.parent_path();
    }
  }
  // A memory.max of 0 at some level leads here.
  if (total == 0)
    return {};

  std::uint64_t swapFree = kibField(*meminfo, "SwapFree").value_or(0);
  std::uint64_t commit = physical > noLimit - swapFree ? noLimit : physical + swapFree;
  std::uint64_t addressSpace = sources.addressSpaceHeadroom ? *sources.addressSpaceHeadroom : addressSpaceHeadroom();

  MemoryStatus status;
  status.total = total;
  status.available = std::min({physical, commit, addressSpace});
  status.known = true;
  return status;
}

MemoryStatus currentMemoryStatus() {
  std::shared_ptr<const std::function<MemoryStatus()>> current;
  {
    // Only the pointer is copied under the lock. The provider runs outside it, so it may itself
    // call setMemoryStatusProvider, and the copy keeps it alive if another thread replaces it
    // meanwhile.
    std::lock_guard lock(providerMutex);
    current = provider;
  }
  if (current)
    return (*current)();
  return readMemoryStatus();
}

void setMemoryStatusProvider(std::function<MemoryStatus()> replacement) {
  std::shared_ptr<const std::function<MemoryStatus()>> next;
  if (replacement)
    next = std::make_shared<const std::function<MemoryStatus()>>(std::move(replacement));
  std::lock_guard lock(providerMutex);
  provider = std::move(next);
}

} // namespace sorvane::platform
