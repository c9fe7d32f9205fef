/*
 * Labels the project and mixer buttons, moves the selection between banks and pads, and plays the
 * selected pad's original or edited sound for comparison. Bank changes and comparisons take the
 * engine state lock first and give up when recallCurrent() fails. Both selection paths set the
 * current pad before refreshing the buttons, so the refresh follows the new selection.
 */
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

void AppWorkspace::initialiseWorkspaceBindings() {
  // The menu's items press these buttons; their tooltips name the keys.
  saveProjectButton.setTooltip("Save project\nSave edits, mapping and links to the original samples. To copy the audio "
                               "too, use Collect project and samples. Cmd/Ctrl-S.");
  openProjectButton.setTooltip("Open a Sorvane project and verify its original sound files. Cmd/Ctrl-O.");
  newProjectButton.setTooltip("Start an empty project, keeping your controller mapping and output settings. "
                              "Cmd/Ctrl-N. Unsaved changes can be saved first.");
  collectProjectButton.setTooltip("Copy the kit and all retained original sounds into a new folder to move together.");
  locateSoundsButton.setTooltip("After an unsuccessful Open, select the missing original sound files and retry.");
  mixerButton.setTitle("Mixer");
  mixerButton.setTooltip("Mixer\nAdjust each pad's volume or match all loaded pads.");
  // The other buttons get text only here; this one also gets its click action.
  mixerButton.onClick = [this] { chooseKitLoudnessMatch(); };
}

// Keeps the position within the bank: if padsPerBank were 16, going from pad 21 to bank 2 gives 2
// * 16 + 21 % 16 = 37.
void AppWorkspace::selectBank(int bank) {
  const auto lock = kitSession.lockEngineState();
  if (!kitSession.hosting().recallCurrent())
    return;
  // A clicked pad waits to become current: the bank stays the current pad's.
  if (kitSession.preparations().deferredPadTrigger()) {
    banks().setSelectedBank(visibleBank());
    return;
  }
  if (bank < 0 || bank >= workspace::Session::bankCount || bank == visibleBank())
    return;
  kitSession.setCurrentPad(bank * padsPerBank + kitSession.selectedPad() % padsPerBank);
  kitSession.forgetTriggersSoFar();
  padGrid.forgetLights();
  refreshPadButtons(false);
}

// A request that arrives at a busy moment is dropped, not queued. The range test comes first so
// that padLoaded() is not asked about a pad outside 0 to padCount - 1.
void AppWorkspace::selectPadWhenIdle(int pad) {
  if (pad < 0 || pad >= padCount || pad == kitSession.selectedPad() || !kitSession.state()->padLoaded(pad) ||
      kitSession.padSelection().active() || padDrag.active() || kitSession.preparations().inFlight() ||
      kitSession.document().isConfirmationOpen() || interactionOpen || selectedPadsOpen ||
      juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0 || hasPendingNumericEntry())
    return;
  kitSession.setCurrentPad(pad);
  refreshPadButtons(false);
}

void AppWorkspace::playEditComparison(bool original, double position) {
  const auto lock = kitSession.lockEngineState();
  if (!kitSession.hosting().recallCurrent() || !kitSession.outputCurrent() ||
      !kitSession.state()->padHoldsSound(kitSession.selectedPad()))
    return;
  // Must come before holdComparison(), or it would release the new hold instead of the previous
  // one.
  stopEditComparison();
  const std::uint32_t token = original ? 0 : triggers.holdComparison();
  if (kitSession.preparations().inFlight() && !kitSession.preparations().nonBlocking())
    return;
  const auto pad = static_cast<std::size_t>(kitSession.selectedPad());
  if (original) {
    engineAudio().queueComparisonTrigger(pad, true, position);
    setStatus("Playing original sound.", false);
  } else {
    // The owner carries the token from holdComparison(), while the original sound is queued
    // without one.
    engineAudio().queuePadTrigger(pad, 1.0f, TriggerOwner{TriggerOwner::gui, token}, position, true);
    setStatus("Playing edited sound.", false);
  }
}

void AppWorkspace::stopEditComparison() {
  triggers.releaseComparison();
}

} // namespace sorvane::prototype
