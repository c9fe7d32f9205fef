/*
 * Checks how timing scopes charge elapsed time to a lane and phase of the recorder bound to the
 * current thread. A recorder must be bound for a scope to record, and it takes its clock as a
 * function, so the tests feed it chosen times and compare exact totals. An inner scope becomes the
 * current one and its time is taken out of its parent's. Bindings and scopes unwind in reverse
 * order of construction.
 */
#include "decoding/ImportPhaseScope.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

namespace sorvane::prototype {
namespace {

using namespace import_phase_detail;

constexpr std::int64_t ms = 1'000'000;

// Binds a recorder for the lifetime of the object, as the workspace does.
struct Bound {
  // The replaced binding is saved and put back on destruction, so nested objects must be destroyed
  // in reverse order.
  Bound(ImportPhaseRecorder& recorder, int lane) : saved(bindThread(&recorder, lane)) {}
  ~Bound() { restoreThread(saved); }
  SavedBinding saved;
};

struct ManualClock {
  std::int64_t value = 0;
  std::function<std::int64_t()> function() {
    // The lambda captures this, so the clock must outlive the recorder and stay at its address;
    // the tests declare it first.
    return [this] { return value; };
  }
};

std::int64_t wall(const ImportPhaseRecorder& recorder, int lane, int phase) {
  return recorder.cell(lane, phase)->wallNanoseconds.load();
}
std::int64_t calls(const ImportPhaseRecorder& recorder, int lane, int phase) {
  return recorder.cell(lane, phase)->calls.load();
}

TEST(ImportPhaseScope, WithoutRecorderDoesNothing) {
  // Guards the precondition: a binding left on this thread by another test would make the scope
  // record.
  ASSERT_EQ(boundRecorder(), nullptr);
  {
    ImportPhaseScope scope(ImportPhaseScope::decode);
    EXPECT_EQ(currentScope(), nullptr);
  }
  EXPECT_EQ(currentScope(), nullptr);
}

TEST(ImportPhaseScope, NestedTimeBelongsToTheInnerScopeOnly) {
  ManualClock clock;
  ImportPhaseRecorder recorder(clock.function());
  Bound bound(recorder, ImportPhaseScope::audio);
  {
    ImportPhaseScope outer(ImportPhaseScope::sourceSnapshot);
    EXPECT_EQ(currentScope(), &outer);
    EXPECT_EQ(recorder.openScopes.load(), 1);
    clock.value += 3 * ms;
    {
      ImportPhaseScope inner(ImportPhaseScope::pcmFingerprint);
      EXPECT_EQ(recorder.openScopes.load(), 2);
      clock.value += 4 * ms;
    }
    EXPECT_EQ(currentScope(), &outer);
    clock.value += 3 * ms;
  }
  EXPECT_EQ(currentScope(), nullptr);
  // Of the 10 ms that pass, the inner 4 are subtracted, leaving 3 + 3 = 6 for the outer scope.
  EXPECT_EQ(wall(recorder, ImportPhaseScope::audio, ImportPhaseScope::sourceSnapshot), 6 * ms);
  EXPECT_EQ(wall(recorder, ImportPhaseScope::audio, ImportPhaseScope::pcmFingerprint), 4 * ms);
  EXPECT_EQ(calls(recorder, ImportPhaseScope::audio, ImportPhaseScope::sourceSnapshot), 1);
  EXPECT_EQ(calls(recorder, ImportPhaseScope::audio, ImportPhaseScope::pcmFingerprint), 1);
  EXPECT_EQ(calls(recorder, ImportPhaseScope::request, ImportPhaseScope::sourceSnapshot), 0);
  // One read at opening and one at closing, for two scopes.
  EXPECT_EQ(recorder.clockReads.load(), 4u);
  EXPECT_EQ(recorder.openScopes.load(), 0);
}

TEST(ImportPhaseScope, ChildLongerThanParentAddsZeroNotANegativeTime) {
  std::deque<std::int64_t> readings{100, 50, 90, 120}; // outer open, inner open, inner close, outer close
  // The deque holds exactly four readings, so the scopes must not read the clock a fifth time.
  ImportPhaseRecorder recorder([&] {
    const auto value = readings.front();
    readings.pop_front();
    return value;
  });
  Bound bound(recorder, ImportPhaseScope::request);
  {
    ImportPhaseScope outer(ImportPhaseScope::decode);
    ImportPhaseScope inner(ImportPhaseScope::conversion);
  }
  // The inner scope closes first with 90 - 50 = 40. The outer one spans 120 - 100 = 20, and 20 -
  // 40 is clamped to 0.
  EXPECT_EQ(wall(recorder, ImportPhaseScope::request, ImportPhaseScope::decode), 0);
  EXPECT_EQ(calls(recorder, ImportPhaseScope::request, ImportPhaseScope::decode), 1);
  EXPECT_EQ(wall(recorder, ImportPhaseScope::request, ImportPhaseScope::conversion), 40);
}

TEST(ImportPhaseScope, WorkUnderAnInnerBindingIsNotTheOuterScopesTime) {
  ManualClock outerClock;
  ManualClock innerClock;
  ImportPhaseRecorder outerRecorder(outerClock.function());
  ImportPhaseRecorder innerRecorder(innerClock.function());
  Bound bound(outerRecorder, ImportPhaseScope::request);
  {
    ImportPhaseScope scope(ImportPhaseScope::decode);
    outerClock.value += 2 * ms;
    {
      Bound inner(innerRecorder, ImportPhaseScope::waveform);
      EXPECT_EQ(currentScope(), nullptr);
      EXPECT_EQ(boundRecorder(), &innerRecorder);
      // Declared after the binding, so it closes while innerRecorder is still bound.
      ImportPhaseScope work(ImportPhaseScope::peakReduction);
      outerClock.value += 5 * ms;
      innerClock.value += 5 * ms;
    }
    EXPECT_EQ(currentScope(), &scope);
    EXPECT_EQ(boundRecorder(), &outerRecorder);
    outerClock.value += 1 * ms;
  }
  // The outer clock advances 2 + 5 + 1 = 8 ms, but the 5 under the inner binding are left out.
  EXPECT_EQ(wall(outerRecorder, ImportPhaseScope::request, ImportPhaseScope::decode), 3 * ms);
  EXPECT_EQ(wall(innerRecorder, ImportPhaseScope::waveform, ImportPhaseScope::peakReduction), 5 * ms);
  EXPECT_EQ(calls(outerRecorder, ImportPhaseScope::waveform, ImportPhaseScope::peakReduction), 0);
}

TEST(ImportPhaseScope, ClosingTwiceCountsOneCall) {
  ManualClock clock;
  ImportPhaseRecorder recorder(clock.function());
  Bound bound(recorder, ImportPhaseScope::lifecycle);
  {
    std::optional<ImportPhaseScope> scope(std::in_place, ImportPhaseScope::originalVerify);
    clock.value += ms;
    scope->close();
    clock.value += ms;
    scope->close();
    // Runs the destructor inside the block as a third close. The first close alone records, so the
    // total stays at 1 ms.
    scope.reset();
  }
  EXPECT_EQ(calls(recorder, ImportPhaseScope::lifecycle, ImportPhaseScope::originalVerify), 1);
  EXPECT_EQ(wall(recorder, ImportPhaseScope::lifecycle, ImportPhaseScope::originalVerify), ms);
  EXPECT_EQ(recorder.clockReads.load(), 2u);
}

TEST(ImportPhaseScope, NamesOfLanesAndPhases) {
  EXPECT_EQ(ImportPhaseScope::laneName(0), "request");
  EXPECT_EQ(ImportPhaseScope::laneName(4), "lifecycle");
  // Lanes run from 0 to 4 and phases from 0 to 18; the first index past either range gives an
  // empty name.
  EXPECT_EQ(ImportPhaseScope::laneName(5), "");
  EXPECT_EQ(ImportPhaseScope::phaseName(ImportPhaseScope::queueWait), "queue_wait");
  EXPECT_EQ(ImportPhaseScope::phaseName(ImportPhaseScope::sourceSnapshot), "source_snapshot");
  EXPECT_EQ(ImportPhaseScope::phaseName(ImportPhaseScope::pcmVerifySnapshot), "pcm_verify_snapshot");
  EXPECT_EQ(ImportPhaseScope::phaseName(18), "orlith_analysis");
  EXPECT_EQ(ImportPhaseScope::phaseName(19), "");
}

} // namespace
} // namespace sorvane::prototype
