/*
 * Works out the user's base folders from the environment, falling back to the home folder.
 * config() and data() each resolve their path on first use and keep it behind their own mutex, so
 * later changes to the environment do not move them. home() looks again on each call.
 */
#include "platform/Folders.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace sorvane::platform::folders {

std::filesystem::path home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when no entry matches, with `found` left null, so both are tested.
  // pw_dir points into `buffer`; the returned path copies it before the buffer goes away.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  throw std::system_error(ENOENT, std::generic_category(), "Could not find the home folder");
}

namespace {

std::filesystem::path resolveBase(const char* variable, const std::filesystem::path& fallback) {
  std::filesystem::path base;
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
    base = value;
  else
    base = home() / fallback;
  if (char* real = ::realpath(base.c_str(), nullptr); real != nullptr) {
    base = real;
    std::free(real);
  } else {
    // realpath fails on a base that does not exist, so this only tidies the text and leaves links
    // unresolved.
    base = base.lexically_normal();
  }
  return base / "Sorvane";
}

} // namespace

std::filesystem::path config() {
  static std::mutex mutex;
  static std::optional<std::filesystem::path> resolved;
  std::lock_guard lock(mutex);
  // When home() throws, `resolved` stays empty and the next call tries again.
  if (!resolved)
    resolved = resolveBase("XDG_CONFIG_HOME", ".config");
  return *resolved;
}

std::filesystem::path fenwold() {
  return config() / "Fenwold";
}

std::filesystem::path data() {
  static std::mutex mutex;
  static std::optional<std::filesystem::path> resolved;
  std::lock_guard lock(mutex);
  if (!resolved) {
    std::filesystem::path base;
    if (const char* value = std::getenv("XDG_DATA_HOME"); value != nullptr && value[0] == '/')
      base = value;
    else
      base = home() / ".local" / "share";
    // A base that does not exist yet cannot be resolved; it is kept as given
    // and resolved by the next process.
    if (char* real = ::realpath(base.c_str(), nullptr); real != nullptr) {
      base = real;
      // realpath allocated this text with malloc because it was given no buffer.
      std::free(real);
    } else {
      base = base.lexically_normal();
    }
    resolved = base / "Sorvane";
  }
  return *resolved;
}

} // namespace sorvane::platform::folders
