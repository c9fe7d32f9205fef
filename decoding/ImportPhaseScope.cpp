/*
 * Measures how long each lane spends in each phase, counting nested work only once. A thread-local
 * binding names the recorder, the lane and the innermost open scope; a scope links itself in when
 * built and, on closing, adds its own time to the recorder and its full time to its parent. Scopes
 * must therefore close on their own thread in reverse order of opening. Binding a thread anew sets
 * the open scope aside until the binding is restored.
 */
#include "decoding/ImportPhaseScope.h"

#include <chrono>

namespace sorvane::prototype {
namespace {

// With a null recorder, scopes opened on the thread do nothing.
struct ThreadBinding {
  ImportPhaseRecorder* recorder = nullptr;
  int lane = 0;
  ImportPhaseScope* current = nullptr;
};

thread_local ThreadBinding binding;

std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::array<std::string_view, ImportPhaseRecorder::laneCount> laneNames{"request", "audio", "waveform",
                                                                                 "speculation", "lifecycle"};

// Indexed by phase number, so the order must follow the numbering of the phases; the lane names
// above work the same way.
constexpr std::array<std::string_view, ImportPhaseRecorder::phaseCount> phaseNames{
    "queue_wait", "worker_startup",      "opening_preflight", "decode",         "conversion",
    "freshness",  "publication",         "peak_reduction",    "prepared_read",  "streaming_wait",
    "other",      "source_snapshot",     "pcm_fingerprint",   "original_write", "original_verify",
    "pcm_write",  "pcm_verify_snapshot", "pcm_verify",        "orlith_analysis"};

} // namespace

struct ImportPhaseBindingAccess {
  static void addChildTime(ImportPhaseScope* scope, std::int64_t nanoseconds) { scope->childTime_ += nanoseconds; }
  static ImportPhaseRecorder* recorderOf(const ImportPhaseScope* scope) { return scope->recorder_; }
};

ImportPhaseRecorder::ImportPhaseRecorder() : clock(steadyNanoseconds) {}

// An empty function is replaced by the steady clock, since calling it would throw on each reading.
ImportPhaseRecorder::ImportPhaseRecorder(std::function<std::int64_t()> clockFunction)
    : clock(clockFunction ? std::move(clockFunction) : std::function<std::int64_t()>(steadyNanoseconds)) {}

// A clock that throws yields 0 instead of ending the program through noexcept; the reading is
// counted either way.
std::int64_t ImportPhaseRecorder::now() noexcept {
  clockReads.fetch_add(1, std::memory_order_relaxed);
  try {
    return clock();
  } catch (...) {
    return 0;
  }
}

ImportPhaseRecorder::Cell* ImportPhaseRecorder::cell(int lane, int phase) noexcept {
  if (lane < 0 || lane >= laneCount || phase < 0 || phase >= phaseCount)
    return nullptr;
  // Cells lie lane by lane, so phase 0 of lane 1 sits at index phaseCount.
  return &cells[static_cast<std::size_t>(lane * phaseCount + phase)];
}

const ImportPhaseRecorder::Cell* ImportPhaseRecorder::cell(int lane, int phase) const noexcept {
  return const_cast<ImportPhaseRecorder*>(this)->cell(lane, phase);
}

std::string_view ImportPhaseScope::laneName(int lane) noexcept {
  return lane >= 0 && lane < ImportPhaseRecorder::laneCount ? laneNames[static_cast<std::size_t>(lane)]
                                                            : std::string_view{};
}

std::string_view ImportPhaseScope::phaseName(int phase) noexcept {
  return phase >= 0 && phase < ImportPhaseRecorder::phaseCount ? phaseNames[static_cast<std::size_t>(phase)]
                                                               : std::string_view{};
}

ImportPhaseScope::ImportPhaseScope(int phase) noexcept
    : recorder_(binding.recorder), lane_(binding.lane), phase_(phase) {
  if (recorder_ == nullptr)
    return;
  parent_ = binding.current;
  binding.current = this;
  start_ = recorder_->now();
  recorder_->openScopes.fetch_add(1, std::memory_order_relaxed);
}

// A scope of 100 ns with a 30 ns child records 70, and the child 30. Clearing `recorder_` at the
// end makes a second call do nothing.
void ImportPhaseScope::close() noexcept {
  if (recorder_ == nullptr)
    return;
  const std::int64_t elapsed = recorder_->now() - start_;
  const std::int64_t exclusive = elapsed - childTime_;
  if (auto* cell = recorder_->cell(lane_, phase_); cell != nullptr) {
    // Clamped because a failed clock reading of 0 can make the difference negative.
    cell->wallNanoseconds.fetch_add(exclusive > 0 ? exclusive : 0, std::memory_order_relaxed);
    cell->calls.fetch_add(1, std::memory_order_relaxed);
  }
  // The parent gets the full time, not the exclusive one, so time spent in grandchildren is
  // deducted from it too.
  if (parent_ != nullptr)
    parent_->childTime_ += elapsed;
  binding.current = parent_;
  recorder_->openScopes.fetch_sub(1, std::memory_order_relaxed);
  recorder_ = nullptr;
}

namespace import_phase_detail {

// Notes when the open scope was set aside, by that scope's own recorder, because the new one may
// use another clock.
SavedBinding bindThread(ImportPhaseRecorder* recorder, int lane) noexcept {
  SavedBinding saved{binding.recorder, binding.lane, binding.current, 0};
  if (saved.suspended != nullptr) {
    if (auto* owner = ImportPhaseBindingAccess::recorderOf(saved.suspended); owner != nullptr)
      saved.suspendedAt = owner->now();
  }
  binding = ThreadBinding{recorder, lane, nullptr};
  return saved;
}

// Takes the value from the matching bindThread, on the same thread. The time in between is booked
// as child time, so the suspended scope does not count it as its own.
void restoreThread(const SavedBinding& saved) noexcept {
  if (saved.suspended != nullptr) {
    if (auto* owner = ImportPhaseBindingAccess::recorderOf(saved.suspended); owner != nullptr)
      ImportPhaseBindingAccess::addChildTime(saved.suspended, owner->now() - saved.suspendedAt);
  }
  binding = ThreadBinding{saved.recorder, saved.lane, saved.suspended};
}

ImportPhaseRecorder* boundRecorder() noexcept {
  return binding.recorder;
}
ImportPhaseScope* currentScope() noexcept {
  return binding.current;
}

} // namespace import_phase_detail

} // namespace sorvane::prototype
