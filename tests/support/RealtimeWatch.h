#pragma once

#include <cstdint>

namespace sorvane::test {

// Counts the heap allocations and lock acquisitions the calling thread makes
// while a watch is open, for proving that audio-thread code does neither.
// Every test program that links the support library routes malloc and the
// pthread locks through the counter; other threads and closed regions pay
// one thread-local test. Sanitizer builds keep their own allocator, so there
// nothing is counted and `available()` says so.
class RealtimeWatch {
public:
  RealtimeWatch() noexcept;
  ~RealtimeWatch();
  RealtimeWatch(const RealtimeWatch&) = delete;
  RealtimeWatch& operator=(const RealtimeWatch&) = delete;

  // Ends the watch early; the counts stay readable.
  void stop() noexcept;

  std::uint64_t allocations() const noexcept;
  std::uint64_t allocatedBytes() const noexcept;
  std::uint64_t locks() const noexcept;

  static bool available() noexcept;

private:
  bool open_ = true;
  std::uint64_t allocations_ = 0, bytes_ = 0, locks_ = 0;
  std::uint64_t allocationsAtStart_, bytesAtStart_, locksAtStart_;
};

// A callback region: fails the running test when the code inside allocated
// or took a lock. Regions do not nest.
class RealtimeRegion {
public:
  explicit RealtimeRegion(const char* what = "audio-thread code") noexcept : what_(what) {}
  ~RealtimeRegion();
  RealtimeRegion(const RealtimeRegion&) = delete;
  RealtimeRegion& operator=(const RealtimeRegion&) = delete;

private:
  const char* what_;
  RealtimeWatch watch_;
};

} // namespace sorvane::test
