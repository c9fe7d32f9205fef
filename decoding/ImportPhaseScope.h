#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

namespace sorvane::prototype {

// Exclusive wall time and call counts per lane and phase of one import,
// shared by every thread that works for it. Created zeroed; the clock is the
// monotonic steady clock in nanoseconds unless a test replaces it.
struct ImportPhaseRecorder {
  static constexpr int laneCount = 5;
  static constexpr int phaseCount = 19;

  struct Cell {
    std::atomic<std::int64_t> wallNanoseconds{0};
    std::atomic<std::int64_t> calls{0};
  };

  ImportPhaseRecorder();
  explicit ImportPhaseRecorder(std::function<std::int64_t()> clock);
  ImportPhaseRecorder(const ImportPhaseRecorder&) = delete;
  ImportPhaseRecorder& operator=(const ImportPhaseRecorder&) = delete;

  // Reads the clock and counts the read.
  std::int64_t now() noexcept;
  // Lane and phase outside their ranges give nothing.
  Cell* cell(int lane, int phase) noexcept;
  const Cell* cell(int lane, int phase) const noexcept;

  std::function<std::int64_t()> clock;
  std::atomic<std::uint64_t> clockReads{0};
  std::atomic<std::int64_t> openScopes{0};
  std::array<Cell, laneCount * phaseCount> cells{};
};

// Times one synchronous step on the calling thread into the recorder bound
// to the thread (see import_phase_detail::bindThread). Time spent in scopes
// nested inside it is not counted as its own. Without a bound recorder it
// does nothing. Never throws, never allocates; close on the opening thread,
// innermost first.
class ImportPhaseScope {
public:
  enum Lane : int { request = 0, audio = 1, waveform = 2, speculation = 3, lifecycle = 4 };

  enum Phase : int {
    queueWait = 0,
    workerStartup = 1,
    openingPreflight = 2,
    decode = 3,
    conversion = 4,
    freshness = 5,
    publication = 6,
    peakReduction = 7,
    preparedRead = 8,
    streamingWait = 9,
    other = 10,
    sourceSnapshot = 11,
    pcmFingerprint = 12,
    originalWrite = 13,
    originalVerify = 14,
    pcmWrite = 15,
    pcmVerifySnapshot = 16,
    pcmVerify = 17,
    orlithAnalysis = 18,
  };

  // Names written to the readiness log; empty outside the ranges.
  static std::string_view laneName(int lane) noexcept;
  static std::string_view phaseName(int phase) noexcept;

  explicit ImportPhaseScope(int phase) noexcept;
  ~ImportPhaseScope() { close(); }
  ImportPhaseScope(const ImportPhaseScope&) = delete;
  ImportPhaseScope& operator=(const ImportPhaseScope&) = delete;

  // Records the scope; later calls do nothing.
  void close() noexcept;

private:
  friend struct ImportPhaseBindingAccess;

  ImportPhaseRecorder* recorder_ = nullptr;
  int lane_ = 0;
  int phase_ = 0;
  ImportPhaseScope* parent_ = nullptr;
  std::int64_t start_ = 0;
  std::int64_t childTime_ = 0;
};

namespace import_phase_detail {

// The thread's binding as it was before bindThread, to hand back to
// restoreThread. The workspace's readiness scope is built on this pair.
struct SavedBinding {
  ImportPhaseRecorder* recorder = nullptr;
  int lane = 0;
  ImportPhaseScope* suspended = nullptr;
  std::int64_t suspendedAt = 0;
};

// Binds recorder and lane to the calling thread. A scope that was current is
// suspended (one read of its recorder's clock), so the work done under the new
// binding is not counted as its exclusive time.
SavedBinding bindThread(ImportPhaseRecorder* recorder, int lane) noexcept;
// Gives the suspended scope the time since its suspension as child time and
// restores the previous recorder, lane and current scope.
void restoreThread(const SavedBinding& saved) noexcept;

// The calling thread's current binding, for tests and diagnostics.
ImportPhaseRecorder* boundRecorder() noexcept;
ImportPhaseScope* currentScope() noexcept;

} // namespace import_phase_detail

} // namespace sorvane::prototype
