/*
 * Manages the undo and redo lists; record makes room before it appends, so the undo list stays
 * within the capacity reserved by the constructor.
 */
#include "workspace/WorkspaceHistory.h"

namespace sorvane::workspace_state {

WorkspaceHistory::WorkspaceHistory() {
  undo.reserve(capacity);
  redo.reserve(capacity);
}

bool WorkspaceHistory::dropOldestWhenFull() {
  if (undo.size() < capacity)
    return false;
  undo.erase(undo.begin());
  return true;
}

bool WorkspaceHistory::record(Entry entry) {
  const bool dropped = dropOldestWhenFull();
  undo.push_back(std::move(entry));
  // The undone states no longer follow from the new one.
  redo.clear();
  return dropped;
}

void WorkspaceHistory::clear() {
  undo.clear();
  redo.clear();
}

} // namespace sorvane::workspace_state
