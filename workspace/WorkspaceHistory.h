#pragma once

#include "workspace/SamplerSourceSnapshot.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sorvane::workspace_state {

// Undo and redo lists of whole states, newest at the back. The undo list
// keeps at most `capacity` entries.
class WorkspaceHistory {
public:
  static constexpr std::size_t capacity = 100;

  struct Entry {
    SharedState state;
    int pad = 0;
    juce::String label;
    // Empty when the operation left the sampler view's source alone. The
    // snapshot to restore applies only while the sampler view still shows
    // the expected one.
    std::optional<SamplerSourceSnapshot> samplerSnapshotToRestore;
    std::optional<SamplerSourceSnapshot> samplerSnapshotExpected;
    std::uint8_t arrangement = 0;
  };

  WorkspaceHistory();

  // Appends to the undo list and empties the redo list; true when the
  // oldest entry had to go to make room.
  bool record(Entry entry);
  // Removes the oldest undo entry when the list is full; true when it did.
  bool dropOldestWhenFull();
  // Both lists emptied (a new project or kit).
  void clear();

  std::vector<Entry> undo;
  std::vector<Entry> redo;
};

} // namespace sorvane::workspace_state
