#include "workspace/session/UndoHistoryPart.h"

#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

bool UndoHistoryPart::canCancelLoading() const {
  return session.preparing.cancellableLoad() != nullptr;
}

juce::String UndoHistoryPart::cancellableLoadLabel() const {
  const auto* load = session.preparing.cancellableLoad();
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

void UndoHistoryPart::reserveStep(workspace_state::Change change) {
  using workspace_state::Change;
  if (change == Change::undo)
    history.redo.reserve(history.redo.size() + 1);
  else if (change == Change::redo)
    history.undo.reserve(history.undo.size() + 1);
  else if (change != Change::reprepare)
    history.undo.reserve(workspace_state::WorkspaceHistory::capacity + 1);
}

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
  history.redo.clear();
  return dropped;
}

void UndoHistoryPart::undo() {
  auto& s = session;
  if (s.preparing.inFlight()) {
    // Undo doubles as the cancel of a load still being prepared; any other
    // preparation runs to its end.
    if (!canCancelLoading())
      return;
    const auto load = *s.preparing.cancellableLoad();
    s.auditioning.endPads(load.generation, false);
    load.cancel->exchange(true);
    s.finishLiveEditPreview();
    s.preparing.supersede(); // a late result of the cancelled job is stale
    const bool focus =
        s.preparing.resumesEditingAfter(load.generation) && load.state == s.currentState && load.pad == s.currentPad;
    s.preparing.abandon();
    s.setBusy(false);
    s.refreshPadButtons(focus);
    s.setStatus("Sound loading cancelled. Your pads are unchanged.", false);
    return;
  }
  if (history.undo.empty() || s.engineOutputRate() == 0)
    return;
  const auto entry = history.undo.back();
  s.preparing.clearNotice();
  if (s.preparationFlowPart.request({}, entry.pad, entry.state, Session::Change::undo, entry.label))
    s.snapshots.request(entry);
}

void UndoHistoryPart::redo() {
  auto& s = session;
  if (s.preparing.inFlight() || history.redo.empty() || s.engineOutputRate() == 0)
    return;
  const auto entry = history.redo.back();
  s.preparing.clearNotice();
  if (s.preparationFlowPart.request({}, entry.pad, entry.state, Session::Change::redo, entry.label))
    s.snapshots.request(entry);
}

void UndoHistoryPart::commitUnpreparedEdit(workspace_state::SharedState next, const juce::String& label) {
  auto& s = session;
  history.record({s.currentState, s.currentPad, label, std::nullopt, std::nullopt, 0});
  s.currentState = std::move(next);
  s.projectDocument->noteChange();
  s.refreshPadButtons(false);
  s.hosting().publishStateReporting();
}

} // namespace sorvane::prototype::workspace
