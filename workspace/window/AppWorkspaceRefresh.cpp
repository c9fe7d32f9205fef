#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

void AppWorkspace::refreshPadButtons(bool keepEditor) {
  padGrid.refresh();

  padActionsButton.setButtonText("Pad actions");
  padActionsButton.setTitle("Pad actions for pad " + juce::String(kitSession.selectedPad() + 1));
  refreshWindowControls();
  // A roll refreshes the pads on every hit: the hidden pages catch up when
  // they show. The state's refresh of a page covers its controls.
  pages.stateInstalled(keepEditor);
}

void AppWorkspace::refreshControls(bool keepEditor) {
  refreshWindowControls();
  // The Edit view among them shows the kit's (or staged) settings again
  // after a refused edit.
  pages.controlsChanged(keepEditor);
}

void AppWorkspace::refreshWindowControls() {
  if (kitSession.selectedPad() != editViewPad) {
    stopEditComparison();
    editViewPad = kitSession.selectedPad();
  }
  const bool idle = !kitSession.preparations().inFlight() && !kitSession.document().isConfirmationOpen() &&
                    !interactionOpen && !selectedPadsOpen;
  const bool loaded = kitSession.state()->padLoaded(kitSession.selectedPad());
  padActionsButton.setEnabled(idle && loaded);
  // The selection controls' refresh sets the Mixer button too.
  refreshPadSelectionControls();

  const bool rate = engineAudio().deviceSampleRate() != 0;
  const bool cancellable = kitSession.undoHistory().canCancelLoading();
  undoButton.setEnabled(cancellable || (!kitSession.preparations().inFlight() &&
                                        !kitSession.undoHistory().entries().undo.empty() && rate));
  redoButton.setEnabled(!kitSession.preparations().inFlight() && !kitSession.undoHistory().entries().redo.empty() &&
                        rate);
  if (cancellable)
    undoButton.setTooltip("Undo " + kitSession.undoHistory().cancellableLoadLabel());
  else
    undoButton.setTooltip(kitSession.undoHistory().entries().undo.empty()
                              ? juce::String("Nothing to undo")
                              : "Undo " + kitSession.undoHistory().entries().undo.back().label);
  redoButton.setTooltip(kitSession.undoHistory().entries().redo.empty()
                            ? juce::String("Nothing to redo")
                            : "Redo " + kitSession.undoHistory().entries().redo.back().label);
  refreshEditedWavExportButton();
  refreshProjectTitle();
}

} // namespace sorvane::prototype
