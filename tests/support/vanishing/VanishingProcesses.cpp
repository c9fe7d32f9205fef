// Preloaded into a test program, every read of another process's
// /proc/<pid>/cmdline or stat fails with ESRCH, as it does when that process
// exits between the open and the read. Fixtures that scan /proc must take
// such a process as gone, not fail the test.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isOtherProcessEntry(const char* path) {
  if (std::strncmp(path, "/proc/", 6) != 0)
    return false;
  const char* at = path + 6;
  char* end = nullptr;
  const long pid = std::strtol(at, &end, 10);
  if (end == at || *end != '/' || pid == static_cast<long>(::getpid()))
    return false;
  return std::strcmp(end, "/cmdline") == 0 || std::strcmp(end, "/stat") == 0;
}

bool vanished(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[256];
  const auto length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0)
    return false;
  target[length] = '\0';
  return isOtherProcessEntry(target);
}

template <typename Function> Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (vanished(fd)) {
    errno = ESRCH;
    return -1;
  }
  return real(fd, buffer, count);
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, size_t)>("__read_chk");
  if (vanished(fd)) {
    errno = ESRCH;
    return -1;
  }
  return real(fd, buffer, count, size);
}

} // extern "C"
