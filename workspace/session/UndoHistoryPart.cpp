/*
 * Keeps the undo and redo lists and starts the steps through them. undo and redo copy the newest
 * entry and request a preparation for it, leaving both lists as they are; newestStep, reserveStep
 * and takeStep then serve the activation that moves the entry across. While a cancellable load is
 * in flight, undo cancels that load instead of stepping back.
 */
#include "workspace/session/UndoHistoryPart.h"

#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

bool UndoHistoryPart::canCancelLoading() const {
  return shared.preparations().cancellableLoad() != nullptr;
}

juce::String UndoHistoryPart::cancellableLoadLabel() const {
  const auto* load = shared.preparations().cancellableLoad();
  return load != nullptr ? load->label : juce::String();
}

void UndoHistoryPart::replaceNewestUndoEntry(workspace_state::WorkspaceHistory::Entry entry) {
  if (!history.undo.empty())
    history.undo.back() = std::move(entry);
}

const workspace_state::WorkspaceHistory::Entry* UndoHistoryPart::newestStep(bool undoing) const {
  const auto& list = undoing ? history.undo : history.redo;
  return list.empty() ? nullptr : &list.back();
}

// Undoing grows the redo list and redoing grows the undo list, so room is reserved on the opposite
// list. A new edit reserves capacity plus one on the undo list, and a reprepare reserves nothing.
void UndoHistoryPart::reserveStep(workspace_state::Change change) {
  using workspace_state::Change;
  if (change == Change::undo)
    history.redo.reserve(history.redo.size() + 1);
  else if (change == Change::redo)
    history.undo.reserve(history.undo.size() + 1);
  else if (change != Change::reprepare)
    history.undo.reserve(workspace_state::WorkspaceHistory::capacity + 1);
}

// For undo and redo the list being popped must not be empty. Only a new edit can push out the
// oldest step, so the other two return false.
bool UndoHistoryPart::takeStep(workspace_state::Change change, workspace_state::WorkspaceHistory::Entry entry) {
  using workspace_state::Change;
  if (change == Change::undo) {
    history.undo.pop_back();
    history.redo.push_back(std::move(entry));
    return false;
  }
  if (change == Change::redo) {
    history.redo.pop_back();
    history.undo.push_back(std::move(entry));
    return false;
  }
  const bool dropped = history.dropOldestWhenFull();
  history.undo.push_back(std::move(entry));
  // A new edit branches off from the present state, so steps undone earlier can no longer be
  // redone.
  history.redo.clear();
  return dropped;
}

void UndoHistoryPart::undo() {
  if (shared.preparations().inFlight()) {
    // Undo doubles as the cancel of a load still being prepared; any other
    // preparation runs to its end.
    if (!canCancelLoading())
      return;
    // Copied, because the load's fields are still needed after the preparations have been
    // superseded.
    const auto load = *shared.preparations().cancellableLoad();
    session.loadingAuditions().endPads(load.generation, false);
    load.cancel->exchange(true);
    session.finishLiveEditPreview();
    shared.preparations().supersede(); // a late result of the cancelled job is stale
    // Editing resumes only if state and pad are still those the load began with; this is worked
    // out before abandon() clears the preparation.
    const bool focus = shared.preparations().resumesEditingAfter(load.generation) && load.state == shared.state() &&
                       load.pad == shared.currentPad();
    shared.preparations().abandon();
    shared.setBusy(false);
    shared.refreshPadButtons(focus);
    session.preparationFlow().releaseEditing(focus);
    shared.setStatus("Sound loading cancelled. Your pads are unchanged.", false);
    return;
  }
  if (history.undo.empty() || shared.engineOutputRate() == 0)
    return;
  const auto entry = history.undo.back();
  shared.historyStepping();
  shared.preparations().clearNotice();
  if (session.preparationFlow().request({}, entry.pad, entry.state, Session::Change::undo, entry.label))
    session.samplerSnapshots().request(entry);
}

void UndoHistoryPart::redo() {
  if (shared.preparations().inFlight() || history.redo.empty() || shared.engineOutputRate() == 0)
    return;
  const auto entry = history.redo.back();
  shared.historyStepping();
  shared.preparations().clearNotice();
  if (session.preparationFlow().request({}, entry.pad, entry.state, Session::Change::redo, entry.label))
    session.samplerSnapshots().request(entry);
}

void UndoHistoryPart::commitUnpreparedEdit(workspace_state::SharedState next, const juce::String& label) {
  // Recorded before install, while shared.state() is still the state that undo must bring back.
  history.record({shared.state(), shared.currentPad(), label, std::nullopt, std::nullopt, 0});
  shared.install(std::move(next));
  session.document().noteChange();
  shared.refreshPadButtons(false);
  session.hosting().publishStateReporting();
}

} // namespace sorvane::prototype::workspace
