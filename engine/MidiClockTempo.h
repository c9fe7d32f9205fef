#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace sorvane::engine {

// Estimates the tempo of an incoming MIDI clock (24 ticks per beat) from
// the last 96 tick intervals by a least-squares fit of tick times against
// tick numbers. Ticks come from the MIDI thread only; the results are
// atomics that other threads read.
class MidiClockTempo {
public:
  static constexpr std::size_t ringSize = 96;
  static constexpr std::size_t minimumIntervals = 24;

  // One timing-clock tick at `t` seconds (MIDI thread).
  void tick(double t) noexcept;
  // From any thread: the estimate reads as none at once, and the MIDI
  // thread forgets its intervals before its next tick.
  void reset() noexcept;

  double tempo() const noexcept { return tempo_.load(std::memory_order_acquire); }
  double lastClockTime() const noexcept { return lastClock_.load(std::memory_order_acquire); }
  double acceptTime() const noexcept { return accepted_.load(std::memory_order_acquire); }
  std::uint64_t intervalCount() const noexcept { return count_; }

private:
  void forget() noexcept;

  std::array<double, ringSize> intervals_{};
  std::uint64_t count_ = 0;
  std::uint64_t write_ = 0;
  double lastTick_ = -1.0;
  std::atomic<bool> resetRequested_{false};
  std::atomic<double> tempo_{0.0};
  std::atomic<double> lastClock_{-1.0};
  std::atomic<double> accepted_{-1.0};
};

} // namespace sorvane::engine
