#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

void AppWorkspace::initialiseWorkspaceBindings() {
  mixerButton.setTitle("Mixer");
  mixerButton.setTooltip("Mixer\nAdjust each pad's volume or match all loaded pads.");
  mixerButton.onClick = [this] { chooseKitLoudnessMatch(); };
}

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

void AppWorkspace::selectPadWhenIdle(int pad) {
  if (pad < 0 || pad >= padCount || pad == kitSession.selectedPad() || !kitSession.state()->padLoaded(pad) ||
      kitSession.padSelection().active() || padDrag.active() || kitSession.preparations().inFlight() ||
      kitSession.document().isConfirmationOpen() || interactionOpen || selectedPadsOpen ||
      juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
    return;
  kitSession.setCurrentPad(pad);
  refreshPadButtons(false);
}

void AppWorkspace::playEditComparison(bool original, double position) {
  const auto lock = kitSession.lockEngineState();
  if (!kitSession.hosting().recallCurrent() || !kitSession.outputCurrent() ||
      !kitSession.state()->padHoldsSound(kitSession.selectedPad()))
    return;
  stopEditComparison();
  const std::uint32_t token = original ? 0 : triggers.holdComparison();
  if (kitSession.preparations().inFlight() && !kitSession.preparations().nonBlocking())
    return;
  const auto pad = static_cast<std::size_t>(kitSession.selectedPad());
  if (original) {
    engineAudio().queueComparisonTrigger(pad, true, position);
    setStatus("Playing original sound.", false);
  } else {
    engineAudio().queuePadTrigger(pad, 1.0f, TriggerOwner{TriggerOwner::gui, token}, position, true);
    setStatus("Playing edited sound.", false);
  }
}

void AppWorkspace::stopEditComparison() {
  triggers.releaseComparison();
}

} // namespace sorvane::prototype
