/*
 * Steps backwards and forwards through the edits of the kit. Undo and redo do not change the state
 * here: they ask for the entry's state to be prepared, and the entry stays in the history until
 * then. An edit that needs no preparation is recorded and takes effect at once.
 */
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

bool Session::canCancelLoading() const {
  return preparing.cancellableLoad() != nullptr;
}

juce::String Session::cancellableLoadLabel() const {
  const auto* load = preparing.cancellableLoad();
  return load != nullptr ? load->label : juce::String();
}

void Session::undo() {
  if (preparing.inFlight()) {
    // Undo doubles as the cancel of a load still being prepared; any other
    // preparation runs to its end.
    if (!canCancelLoading())
      return;
    // Copied, because its fields are still read after the preparation has been superseded.
    const auto load = *preparing.cancellableLoad();
    auditioning.endPads(load.generation, false);
    load.cancel->exchange(true);
    finishLiveEditPreview();
    preparing.supersede(); // a late result of the cancelled job is stale
    // Worked out before abandon, while the preparation can still say what it was to resume.
    const bool focus =
        preparing.resumesEditingAfter(load.generation) && load.state == currentState && load.pad == currentPad;
    preparing.abandon();
    setBusy(false);
    refreshPadButtons(focus);
    setStatus("Sound loading cancelled. Your pads are unchanged.", false);
    return;
  }
  // Without an output rate there is nothing to prepare for.
  if (history.undo.empty() || engineOutputRate() == 0)
    return;
  const auto entry = history.undo.back();
  preparing.clearNotice();
  if (preparationFlowPart.request({}, entry.pad, entry.state, Change::undo, entry.label))
    snapshots.request(entry);
}

void Session::redo() {
  if (preparing.inFlight() || history.redo.empty() || engineOutputRate() == 0)
    return;
  const auto entry = history.redo.back();
  preparing.clearNotice();
  if (preparationFlowPart.request({}, entry.pad, entry.state, Change::redo, entry.label))
    snapshots.request(entry);
}

void Session::commitUnpreparedEdit(SharedState next, const juce::String& label) {
  // Records the state before it is replaced below.
  history.record({currentState, currentPad, label, std::nullopt, std::nullopt, 0});
  currentState = std::move(next);
  projectDocument->noteChange();
  refreshPadButtons(false);
  publishHostStateReporting();
}

} // namespace sorvane::prototype::workspace
