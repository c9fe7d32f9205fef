#pragma once

#include "platform/MemoryStatus.h"

#include <cstdint>
#include <string_view>

namespace sorvane::engine {

// Throws std::runtime_error with the text shown when an allocation fails
// although the budget admitted it.
[[noreturn]] void throwAudioAllocationFailure();

// The process-wide budget for large audio buffers. Every operation that needs
// big temporary buffers reserves (or only checks) its working memory here
// first, so that a long sound is refused with a sentence instead of
// exhausting the machine. Never called from the audio thread.
class AudioProcessingMemory {
public:
  static constexpr std::uint64_t noCap = ~std::uint64_t{0};

  // What one reserve call added; hand it back to release, innermost first.
  struct Reservation {
    std::uint64_t previousHeld = 0;
    std::uint64_t added = 0;
  };

  // Releases its reservation when it goes, on every path.
  class Scoped {
  public:
    Scoped(std::uint64_t bytes, std::string_view label) : reservation_(reserve(bytes, label)) {}
    ~Scoped() { release(reservation_); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

  private:
    Reservation reservation_;
  };

  // The machine's memory, taken through the replaceable provider.
  static platform::MemoryStatus status();
  // The size of the shared budget for a status.
  static std::uint64_t limitFor(const platform::MemoryStatus& status);
  // What the calling thread may still reserve now.
  static std::uint64_t available();

  static Reservation reserve(std::uint64_t bytes, std::string_view label);
  static void release(const Reservation& reservation) noexcept;
  // Throws the refusal when the bytes would not fit now; reserves nothing.
  static void check(std::uint64_t bytes, std::string_view label);
  // Adds headroom for allocator overhead: bytes + bytes/128 + 2 MiB, saturating.
  static std::uint64_t reservationBytes(std::uint64_t bytes) noexcept;

  // Narrows the calling thread's cap (never widens it); returns the previous
  // cap for restoreThreadLimit, which pool jobs call on every exit path.
  static std::uint64_t limitThread(std::uint64_t cap) noexcept;
  static void restoreThreadLimit(std::uint64_t previousCap) noexcept;
  static std::uint64_t threadLimit() noexcept;

  // Bytes reserved by all threads together, and by the calling thread.
  static std::uint64_t reservedBytes();
  static std::uint64_t threadHeldBytes() noexcept;
};

// Memory held by one live pitch/time playback engine, counted in a pool of
// its own (clamp(total / 16, 512 MiB, 4 GiB)) that must also fit the shared
// budget. Released when the object goes.
class PitchPlaybackMemory {
public:
  PitchPlaybackMemory() = default;
  ~PitchPlaybackMemory() { release(); }
  PitchPlaybackMemory(const PitchPlaybackMemory&) = delete;
  PitchPlaybackMemory& operator=(const PitchPlaybackMemory&) = delete;

  // Throws std::runtime_error when the bytes do not fit; then holds nothing.
  void reserve(std::uint64_t bytes, std::string_view label);
  // Lowers the held amount to `bytes` when that is less.
  void shrink(std::uint64_t bytes) noexcept;
  void release() noexcept;
  std::uint64_t heldBytes() const noexcept { return held_; }

  static std::uint64_t poolCapFor(const platform::MemoryStatus& status);
  // Bytes held by every live engine together.
  static std::uint64_t reservedBytes();

private:
  std::uint64_t held_ = 0;
};

} // namespace sorvane::engine
