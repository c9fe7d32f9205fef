/*
 * Undo and redo do not switch the state themselves: they pass the newest history entry to
 * beginPreparation, and both need a running output. While a pad load is being prepared, undo
 * cancels that load instead, and redo does nothing.
 */
#include "workspace/session/AppWorkspace.h"

namespace sorvane::prototype {

// The generation ties the record to the running job; one left from an earlier preparation cannot
// be cancelled.
bool AppWorkspace::canCancelLoading() const {
  return preparationInFlight && pendingPadLoad.has_value() && pendingPadLoad->generation == preparationGeneration;
}

void AppWorkspace::undo() {
  if (preparationInFlight) {
    // Undo doubles as the cancel of a load still being prepared; any other
    // preparation runs to its end.
    if (!canCancelLoading())
      return;
    const auto generation = pendingPadLoad->generation;
    endLoadingPadAudition(generation, false);
    // The flag only asks the job to end, so its result may still arrive.
    pendingPadLoad->cancel->exchange(true);
    finishLiveEditPreview();
    ++preparationGeneration; // a late result of the cancelled job is stale
    // Both answers are worked out before pendingPadLoad is reset, since they compare against its
    // contents.
    const bool resumeEdit = editResumeGeneration == generation;
    const bool focus = resumeEdit && pendingPadLoad->state == currentState && pendingPadLoad->pad == currentPad;
    pendingPadLoad.reset();
    for (auto& label : pendingPadLabels)
      label.reset();
    preparationInFlight = false;
    preparationNonBlocking = false;
    activationNotice.clear();
    processingState->setSourceActive(ui::ProcessingState::kitPreparation, false);
    refreshPadButtons(focus);
    if (resumeEdit)
      editResumeGeneration.reset();
    setStatus("Sound loading cancelled. Your pads are unchanged.", false);
    return;
  }
  if (history.undo.empty() || engineOutputRate() == 0)
    return;
  const auto& entry = history.undo.back();
  activationNotice.clear();
  beginPreparation({}, entry.pad, entry.state, Change::undo, entry.label);
}

void AppWorkspace::redo() {
  if (preparationInFlight || history.redo.empty() || engineOutputRate() == 0)
    return;
  const auto& entry = history.redo.back();
  activationNotice.clear();
  beginPreparation({}, entry.pad, entry.state, Change::redo, entry.label);
}

} // namespace sorvane::prototype
