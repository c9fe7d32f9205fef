#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

bool Session::canCancelLoading() const {
  return preparationInFlight && pendingPadLoad.has_value() && pendingPadLoad->generation == preparationGeneration;
}

juce::String Session::cancellableLoadLabel() const {
  return canCancelLoading() ? pendingPadLoad->label : juce::String();
}

void Session::undo() {
  if (preparationInFlight) {
    // Undo doubles as the cancel of a load still being prepared; any other
    // preparation runs to its end.
    if (!canCancelLoading())
      return;
    const auto generation = pendingPadLoad->generation;
    endLoadingPadAudition(generation, false);
    pendingPadLoad->cancel->exchange(true);
    finishLiveEditPreview();
    ++preparationGeneration; // a late result of the cancelled job is stale
    const bool resumeEdit = editResumeGeneration == generation;
    const bool focus = resumeEdit && pendingPadLoad->state == currentState && pendingPadLoad->pad == currentPad;
    pendingPadLoad.reset();
    for (auto& label : pendingPadLabels)
      label.reset();
    preparationInFlight = false;
    preparationNonBlocking = false;
    activationNotice.clear();
    setBusy(false);
    refreshPadButtons(focus);
    if (resumeEdit)
      editResumeGeneration.reset();
    setStatus("Sound loading cancelled. Your pads are unchanged.", false);
    return;
  }
  if (history.undo.empty() || engineOutputRate() == 0)
    return;
  const auto entry = history.undo.back();
  activationNotice.clear();
  if (beginPreparation({}, entry.pad, entry.state, Change::undo, entry.label))
    requestSamplerRestore(entry);
}

void Session::redo() {
  if (preparationInFlight || history.redo.empty() || engineOutputRate() == 0)
    return;
  const auto entry = history.redo.back();
  activationNotice.clear();
  if (beginPreparation({}, entry.pad, entry.state, Change::redo, entry.label))
    requestSamplerRestore(entry);
}

} // namespace sorvane::prototype::workspace
