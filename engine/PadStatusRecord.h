#pragma once

#include "engine/PadVoiceStatus.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>

namespace sorvane::prototype {

// One pad's playing state for the UI, written by one thread at a time under
// a sequence counter (odd while written). The fields are relaxed atomic
// words, so a reader that races a write sees a changed counter, never a
// torn value it would trust.
class PadStatusRecord {
public:
  struct Value {
    std::uint64_t activity = 0;
    engine::PadVoiceStatus status;
  };

  void write(std::uint64_t activity, const engine::PadVoiceStatus& s) noexcept {
    sequence_.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_release);
    store(0, activity);
    store(1, std::bit_cast<std::uint64_t>(s.progress));
    store(2, std::bit_cast<std::uint64_t>(s.position));
    store(3, std::uint64_t{s.active} | (std::uint64_t{s.originalSound} << 8) | (std::uint64_t{s.releasing} << 16));
    std::uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) {
      a |= std::uint64_t{s.sampleId[i]} << (8 * i);
      b |= std::uint64_t{s.sampleId[8 + i]} << (8 * i);
    }
    store(4, a);
    store(5, b);
    store(6, std::bit_cast<std::uint64_t>(s.releasePosition));
    store(7, std::bit_cast<std::uint64_t>(s.levelAtRelease));
    store(8, std::bit_cast<std::uint64_t>(s.releaseShare));
    store(9, std::bit_cast<std::uint64_t>(s.level));
    sequence_.fetch_add(1, std::memory_order_release);
  }

  void clear() noexcept { write(0, engine::PadVoiceStatus{}); }

  // All zero when the record was being written or changed during the read.
  Value read() const noexcept {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if ((before & 1u) != 0)
      return {};
    Value v;
    v.activity = load(0);
    v.status.progress = std::bit_cast<double>(load(1));
    v.status.position = std::bit_cast<double>(load(2));
    const std::uint64_t flags = load(3);
    v.status.active = static_cast<std::uint8_t>(flags);
    v.status.originalSound = static_cast<std::uint8_t>(flags >> 8);
    v.status.releasing = static_cast<std::uint8_t>(flags >> 16);
    const std::uint64_t a = load(4), b = load(5);
    for (int i = 0; i < 8; ++i) {
      v.status.sampleId[i] = static_cast<std::uint8_t>(a >> (8 * i));
      v.status.sampleId[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
    }
    v.status.releasePosition = std::bit_cast<double>(load(6));
    v.status.levelAtRelease = std::bit_cast<double>(load(7));
    v.status.releaseShare = std::bit_cast<double>(load(8));
    v.status.level = std::bit_cast<double>(load(9));
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before)
      return {};
    return v;
  }

  std::uint64_t sequence() const noexcept { return sequence_.load(std::memory_order_acquire); }

private:
  void store(int i, std::uint64_t v) noexcept { words_[i].store(v, std::memory_order_relaxed); }
  std::uint64_t load(int i) const noexcept { return words_[i].load(std::memory_order_relaxed); }

  std::atomic<std::uint64_t> sequence_{0};
  std::array<std::atomic<std::uint64_t>, 10> words_{};
};

} // namespace sorvane::prototype
