#pragma once

#include "workspace/WorkspaceHistory.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

namespace sorvane::prototype::workspace {

class Session;

// Undo and redo through the kit's history, the cancel of a sound load that
// undo doubles as, and the edits that need no preparation, each recorded as
// one step. The history itself stays the session's: activation, a replaced
// kit and the sampler's commits write it too.
//
// Threads: message thread only. Undo and redo hand their step to a
// preparation; the history moves when it is activated.
class UndoHistoryPart {
public:
  explicit UndoHistoryPart(Session& session) : session(session) {}
  UndoHistoryPart(const UndoHistoryPart&) = delete;
  UndoHistoryPart& operator=(const UndoHistoryPart&) = delete;

  // Both ask the sampler snapshots for the page the step brings back once
  // its preparation has started.
  void undo();
  void redo();
  bool canCancelLoading() const;
  // The label of the load that undo would cancel; empty without one.
  juce::String cancellableLoadLabel() const;
  const workspace_state::WorkspaceHistory& entries() const;
  // Tests put sampler snapshots or an arrangement on the newest undo step;
  // nothing without one.
  void replaceNewestUndoEntry(workspace_state::WorkspaceHistory::Entry entry);
  // A pad look or name edit, which needs no preparation: one undo step,
  // then shown on the pads and published to the host.
  void commitUnpreparedEdit(workspace_state::SharedState next, const juce::String& label);

private:
  Session& session;
};

} // namespace sorvane::prototype::workspace
