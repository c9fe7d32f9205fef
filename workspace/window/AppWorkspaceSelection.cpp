/*
 * Turns clicks and drags on the pad grid into changes of the pad selection and shows the result on
 * the buttons. The selection itself is kept by the session's padSelection(); the methods here
 * check whether the window is free, release held pads and refresh the controls. A press in
 * selectPad begins a stroke, which selectPadsInDrag then extends.
 */
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

// Includes interactionOpen, so code that ends a menu or dialog has to clear that flag before it
// refreshes controls that depend on this.
bool AppWorkspace::kitBusy() const {
  return kitSession.preparations().inFlight() || kitSession.document().isConfirmationOpen() || interactionOpen ||
         exportFlow.busy();
}

void AppWorkspace::setSelectionMode(bool on, bool explicitly) {
  // Pads are released only when the mode really switches; setting the same mode again lets them
  // sound.
  if (on != kitSession.padSelection().active())
    releaseHeldPads();
  if (kitSession.padSelection().setMode(on, explicitly, kitSession.selectedPad()))
    refreshPadSelectionControls();
}

void AppWorkspace::selectAllClicked() {
  releaseHeldPads();
  kitSession.padSelection().toggleAll(visibleBank());
  refreshPadSelectionControls();
}

void AppWorkspace::selectPad(int pad, bool toggle) {
  auto& selection = kitSession.padSelection();
  // Comes before the checks so that a refused press cannot leave an old stroke for the next drag
  // to extend.
  selection.endStroke();
  if (kitBusy() || selectedPadsOpen || pad < 0 || pad >= padCount)
    return;
  const auto& button = padGrid.button(pad % padsPerBank);
  // The stroke starts at the middle of the button, not at the mouse. Halves are rounded down: x 10
  // and width 61 give 40.
  const workspace::PadSelectionPart::Point centre{button.getX() + button.getWidth() / 2,
                                                  button.getY() + button.getHeight() / 2};
  if (selection.beginStroke(pad, toggle, kitSession.selectedPad(), centre))
    releaseHeldPads();
  refreshPadSelectionControls();
}

void AppWorkspace::selectPadsInDrag(juce::Point<int> point) {
  if (kitBusy() || selectedPadsOpen)
    return;
  const auto slotAt = [this](workspace::PadSelectionPart::Point at) { return padGrid.slotAt({at.x, at.y}); };
  if (kitSession.padSelection().strokeTo({point.x, point.y}, visibleBank(), slotAt))
    refreshPadSelectionControls();
}

void AppWorkspace::extendPadSelection(int pad, bool selected) {
  if (kitSession.padSelection().set(pad, selected))
    refreshPadSelectionControls();
}

void AppWorkspace::refreshPadSelectionControls() {
  // The engine's pad restriction on the Sampler page follows the mode here
  // once the engine offers it.
  const bool controlsOn = !kitBusy();
  const bool outputReady = kitSession.outputCurrent();
  // The first argument means busy, hence the negation. Texts and enabled states come from this one
  // result, so the buttons agree with each other.
  const auto shown = kitSession.padSelection().controls(!controlsOn, selectedPadsOpen, outputReady);
  // No notification is sent, as this shows the state and must not act like a click.
  selectAllButton.setToggleState(shown.selectAllOn, juce::dontSendNotification);
  selectAllButton.setButtonText(shown.selectAllText);
  selectAllButton.getProperties().set("quiet", !shown.selectAllOn);
  selectAllButton.repaint();

  loadSampleButton.setEnabled(shown.loadOn);
  loadSampleButton.setTooltip(shown.loadTip);

  selectAllButton.setEnabled(shown.selectionControlsOn);
  selectAllButton.setTitle(shown.selectAllText);
  selectAllButton.setTooltip(shown.selectAllTip);
  selectAllButton.setDescription(shown.selectAllTip);

  clearPadButton.setButtonText(shown.clearText);
  clearPadButton.setEnabled(shown.clearOn);

  selectedPadActionsButton.setEnabled(shown.actionsOn);

  mixerButton.setButtonText("Mixer...");
  mixerButton.setTitle("Mixer");
  mixerButton.setTooltip("Adjust each pad's volume or match all loaded pads using loudness and a peak ceiling.");
  mixerButton.setEnabled(kitSession.mixer().buttonEnabled(!controlsOn));

  padGrid.refreshSelection();
  selectedPadActionsButton.setButtonText("Actions");
  selectedPadActionsButton.setTitle(shown.actionsTitle);
  refreshPadPlaybackEditor();
}

} // namespace sorvane::prototype
