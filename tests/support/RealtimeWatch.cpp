/*
 * Replaces the C allocation calls and the pthread and semaphore lock calls with versions that add
 * to thread-local counters and then forward: allocations to glibc's __libc_ functions, locks to
 * the next definition found by dlsym. RealtimeWatch notes the counters, switches counting on and
 * later reports the difference, which RealtimeRegion turns into test failures. A watch must be
 * stopped on the thread that opened it, since the counters belong to that thread. In sanitizer
 * builds the replacements are left out and the counts read zero.
 */
#include "tests/support/RealtimeWatch.h"

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Covers compilers that report sanitizers through __has_feature; the __SANITIZE_ macros below
// cover the rest. The outer defined() test needs its own line because a preprocessor without
// __has_feature could not parse the call.
#define SORVANE_SANITIZED_ALLOCATOR 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(SORVANE_SANITIZED_ALLOCATOR)
#define SORVANE_REALTIME_WATCH 1
#endif

#ifdef SORVANE_REALTIME_WATCH
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

namespace {

// The totals only grow and are not reset between watches, so a watch works with differences from
// its own start.
struct Counters {
  bool watching = false;
  std::uint64_t allocations = 0, bytes = 0, locks = 0;
};
// Zero-initialised thread-local storage of the program itself: reading it
// never allocates, even on a thread's first call into malloc.
thread_local Counters counters;

// Runs before the real call, so a request that then fails is counted too. The bytes are those
// asked for, not what the allocator rounds them up to.
inline void countAllocation(std::size_t bytes) noexcept {
  if (counters.watching) {
    ++counters.allocations;
    counters.bytes += bytes;
  }
}
inline void countLock() noexcept {
  if (counters.watching)
    ++counters.locks;
}

// The next definition of a symbol, looked up on first use. The dynamic
// loader's own locking and allocation use glibc-internal entry points, so the
// lookup never comes back here.
template <class F> F next(std::atomic<F>& slot, const char* name) noexcept {
  // Threads may race here on first use; each then looks up the same address and stores the same
  // value, so no lock is needed.
  F f = slot.load(std::memory_order_acquire);
  if (!f) {
    f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    slot.store(f, std::memory_order_release);
  }
  return f;
}

} // namespace

extern "C" {
// Forwarding to these names needs no lookup and does not re-enter the replacements below.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);

// operator new and every C allocation end here.
void* malloc(std::size_t size) {
  countAllocation(size);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  // The product only feeds the tally; the real call gets both factors and checks them itself.
  countAllocation(count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  // Counts the whole new size, not the growth: going from 100 to 150 bytes adds 150.
  countAllocation(size);
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  countAllocation(size);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  countAllocation(size);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  // With 8-byte pointers, 24 passes the first test but fails the second, as 24 & 23 is 16. A
  // rejected request is not counted.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
    return EINVAL;
  countAllocation(size);
  void* p = __libc_memalign(alignment, size);
  if (!p)
    return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(std::size_t size) {
  countAllocation(size);
  return __libc_valloc(size);
}
void* pvalloc(std::size_t size) {
  countAllocation(size);
  return __libc_pvalloc(size);
}

// Each use defines a function with its own slot, whose type F follows from the parameters. The
// count comes before the call, so a try or timed lock that fails to acquire still counts.
#define SORVANE_WATCHED_LOCK(name, params, args)                                                                       \
  int name params {                                                                                                    \
    using F = int(*) params;                                                                                           \
    static std::atomic<F> slot{nullptr};                                                                               \
    countLock();                                                                                                       \
    return next(slot, #name) args;                                                                                     \
  }
SORVANE_WATCHED_LOCK(pthread_mutex_lock, (pthread_mutex_t * m), (m))
SORVANE_WATCHED_LOCK(pthread_mutex_trylock, (pthread_mutex_t * m), (m))
SORVANE_WATCHED_LOCK(pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
SORVANE_WATCHED_LOCK(pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
SORVANE_WATCHED_LOCK(pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
SORVANE_WATCHED_LOCK(pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
SORVANE_WATCHED_LOCK(pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
SORVANE_WATCHED_LOCK(pthread_spin_lock, (pthread_spinlock_t * l), (l))
SORVANE_WATCHED_LOCK(pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
SORVANE_WATCHED_LOCK(pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t),
                     (c, m, t))
SORVANE_WATCHED_LOCK(sem_wait, (sem_t * s), (s))
SORVANE_WATCHED_LOCK(sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
#undef SORVANE_WATCHED_LOCK
}
#endif

namespace sorvane::test {

RealtimeWatch::RealtimeWatch() noexcept {
#ifdef SORVANE_REALTIME_WATCH
  // Start values keep earlier watches on this thread out of the result: a start of 5 and a later
  // total of 8 give 3.
  allocationsAtStart_ = counters.allocations;
  bytesAtStart_ = counters.bytes;
  locksAtStart_ = counters.locks;
  counters.watching = true;
#else
  allocationsAtStart_ = bytesAtStart_ = locksAtStart_ = 0;
#endif
}

RealtimeWatch::~RealtimeWatch() {
  stop();
}

void RealtimeWatch::stop() noexcept {
  if (!open_)
    return;
  open_ = false;
#ifdef SORVANE_REALTIME_WATCH
  // The flag is a plain bool, not a depth, so closing an inner watch would also end the counting
  // for an outer one.
  counters.watching = false;
  // Stored as differences so that a later watch on the same thread, which moves the counters on,
  // leaves these results alone.
  allocations_ = counters.allocations - allocationsAtStart_;
  bytes_ = counters.bytes - bytesAtStart_;
  locks_ = counters.locks - locksAtStart_;
#endif
}

std::uint64_t RealtimeWatch::allocations() const noexcept {
#ifdef SORVANE_REALTIME_WATCH
  return open_ ? counters.allocations - allocationsAtStart_ : allocations_;
#else
  return 0;
#endif
}

std::uint64_t RealtimeWatch::allocatedBytes() const noexcept {
#ifdef SORVANE_REALTIME_WATCH
  return open_ ? counters.bytes - bytesAtStart_ : bytes_;
#else
  return 0;
#endif
}

std::uint64_t RealtimeWatch::locks() const noexcept {
#ifdef SORVANE_REALTIME_WATCH
  return open_ ? counters.locks - locksAtStart_ : locks_;
#else
  return 0;
#endif
}

bool RealtimeWatch::available() noexcept {
#ifdef SORVANE_REALTIME_WATCH
  return true;
#else
  return false;
#endif
}

RealtimeRegion::~RealtimeRegion() {
  // Must come before the checks: building a failure message allocates, and an open watch would
  // count that as well.
  watch_.stop();
  EXPECT_EQ(watch_.allocations(), 0u) << what_ << " allocated " << watch_.allocatedBytes() << " bytes";
  EXPECT_EQ(watch_.locks(), 0u) << what_ << " took a lock";
}

} // namespace sorvane::test
