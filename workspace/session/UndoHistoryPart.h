#pragma once

#include "workspace/WorkspaceChange.h"
#include "workspace/WorkspaceHistory.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;

// The kit's history, with undo and redo through it, the cancel of a sound
// load that undo doubles as, and the edits that need no preparation, each
// recorded as one step. Activation moves a step once its preparation plays;
// a replaced kit empties the history; the sampler's commits record theirs.
//
// Threads: message thread only. Undo and redo hand their step to a
// preparation; the history moves when it is activated.
class UndoHistoryPart {
public:
  UndoHistoryPart(SessionShared& shared, Session& session) : shared(shared), session(session) {}
  UndoHistoryPart(const UndoHistoryPart&) = delete;
  UndoHistoryPart& operator=(const UndoHistoryPart&) = delete;

  // Both ask the sampler snapshots for the page the step brings back once
  // its preparation has started.
  void undo();
  void redo();
  bool canCancelLoading() const;
  // The label of the load that undo would cancel; empty without one.
  juce::String cancellableLoadLabel() const;
  const workspace_state::WorkspaceHistory& entries() const { return history; }
  // One step of an edit that needs no preparation, or whose preparation
  // has been activated already; true when the oldest step made room.
  bool record(workspace_state::WorkspaceHistory::Entry entry) { return history.record(std::move(entry)); }
  // A new project or kit starts its history afresh.
  void clear() { history.clear(); }

  // Activation's side: the newest undo (or redo) step, null without one;
  // the room its step needs, reserved before anything changes so that the
  // step cannot fail once the snapshot plays; and the step taken, true when
  // the oldest undo step made room.
  const workspace_state::WorkspaceHistory::Entry* newestStep(bool undoing) const;
  void reserveStep(workspace_state::Change change);
  bool takeStep(workspace_state::Change change, workspace_state::WorkspaceHistory::Entry entry);
  // Tests put sampler snapshots or an arrangement on the newest undo step;
  // nothing without one.
  void replaceNewestUndoEntry(workspace_state::WorkspaceHistory::Entry entry);
  // A pad look or name edit, which needs no preparation: one undo step,
  // then shown on the pads and published to the host.
  void commitUnpreparedEdit(workspace_state::SharedState next, const juce::String& label);

private:
  SessionShared& shared;
  Session& session;
  workspace_state::WorkspaceHistory history;
};

} // namespace sorvane::prototype::workspace
