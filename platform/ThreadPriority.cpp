/*
 * Moves the calling thread to a lower scheduling priority and back. lowerCurrent takes the nice
 * route or the SCHED_BATCH route, depending on a probe whose result is shared by the whole
 * process, and records the route in Saved. restore acts on the thread that calls it, so it must
 * run on the thread that was lowered.
 */
#include "platform/ThreadPriority.h"

#include <cerrno>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sorvane::platform {
namespace {

constexpr int belowNormalNice = 5;

// Linux keeps a nice value per thread, and with this id PRIO_PROCESS reaches only the calling one.
id_t currentThreadId() noexcept {
  return static_cast<id_t>(::syscall(SYS_gettid));
}

// Whether a raised nice value can be taken back: tried once on a throwaway
// thread would be cleaner, but the probe raises and restores this thread's
// value, which only costs two calls.
bool niceIsRestorable() noexcept {
  static const bool restorable = [] {
    const id_t self = currentThreadId();
    // -1 is also a legal nice value, so only errno, cleared first, tells a failure from a result.
    errno = 0;
    const int before = ::getpriority(PRIO_PROCESS, self);
    if (before == -1 && errno != 0)
      return false;
    if (::setpriority(PRIO_PROCESS, self, before + 1) != 0)
      return false;
    return ::setpriority(PRIO_PROCESS, self, before) == 0;
  }();
  return restorable;
}

} // namespace

ThreadPriority::Saved ThreadPriority::lowerCurrent() noexcept {
  Saved saved;
  if (niceIsRestorable()) {
    const id_t self = currentThreadId();
    errno = 0;
    const int before = ::getpriority(PRIO_PROCESS, self);
    if (before == -1 && errno != 0)
      return saved;
    saved.valid = true;
    saved.value = before;
    // A thread already at 5 or above keeps its value: 10 stays 10, 0 becomes 5.
    if (before < belowNormalNice)
      ::setpriority(PRIO_PROCESS, self, belowNormalNice);
    return saved;
  }
  const int policy = ::sched_getscheduler(0);
  if (policy < 0)
    return saved;
  saved.valid = true;
  saved.batch = true;
  saved.value = policy;
  if (policy == SCHED_OTHER) {
    // SCHED_BATCH, like SCHED_OTHER, accepts only a static priority of 0.
    sched_param param{};
    ::sched_setscheduler(0, SCHED_BATCH, &param);
  }
  return saved;
}

void ThreadPriority::restore(const Saved& saved) noexcept {
  if (!saved.valid)
    return;
  if (saved.batch) {
    sched_param param{};
    ::sched_setscheduler(0, saved.value, &param);
    return;
  }
  ::setpriority(PRIO_PROCESS, currentThreadId(), saved.value);
}

// Raising the nice value needs no privilege, so no probe is made.
void ThreadPriority::lowerCurrentForGood() noexcept {
  errno = 0;
  const id_t self = currentThreadId();
  const int before = ::getpriority(PRIO_PROCESS, self);
  if (!(before == -1 && errno != 0) && before < belowNormalNice)
    ::setpriority(PRIO_PROCESS, self, belowNormalNice);
}

} // namespace sorvane::platform
