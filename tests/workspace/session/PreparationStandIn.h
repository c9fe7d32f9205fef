#pragma once

// Until the preparation worker and activation are built, the tests give the
// workspace a small worker and activation of their own: the worker compiles
// the requested state as it is, the activation installs it and records the
// history as the real one will.

#include "engine/PlaybackSnapshot.h"
#include "workspace/WorkspaceChange.h"
#include "workspace/WorkspaceState.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace sorvane::workspace_state {

struct PreparedState {
  std::uint64_t generation = 0;
  Change change = Change::reprepare;
  SharedState state;
  int pad = 0;
  juce::String label;
  int outputRate = 0;
  std::unique_ptr<const engine::PlaybackSnapshot> snapshot;
};

} // namespace sorvane::workspace_state

namespace sorvane::test {

// While set, workers wait (polling their cancel flags) before they finish.
extern std::atomic<bool> holdPreparations;
// Workers that started, and those that returned nothing because they saw a
// cancel flag.
extern std::atomic<int> startedPreparations;
extern std::atomic<int> cancelledPreparations;

} // namespace sorvane::test
