#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

void AppWorkspace::initialiseWorkspaceBindings() {
  help.setTitle("Keyboard help");
  help.setTooltip("Help & hints\nTips, shortcuts and the hover-hint switch. F1.");
  help.setMouseClickGrabsKeyboardFocus(false);
  project.setMouseClickGrabsKeyboardFocus(false);
  mixerButton.setTitle("Mixer");
  mixerButton.setTooltip("Mixer\nAdjust each pad's volume or match all loaded pads.");
  mixerButton.onClick = [this] { chooseKitLoudnessMatch(); };
}

void AppWorkspace::pressPad(int pad, TriggerOwner owner) {
  const auto lock = kitSession.lockEngineState();
  if (!kitSession.hostedRecallCurrent() || pad < 0 || pad >= padCount)
    return;
  if (!kitSession.isPadPreparing(pad) && !kitSession.isPadTriggerDeferred()) {
    const auto follows = pages.active().padsFollowed();
    const bool follow = follows.pressed || (follows.withPadFocus && padFocusButton.getToggleState());
    if (follow && pad != kitSession.selectedPad()) {
      kitSession.setCurrentPad(pad);
      refreshPadButtons(false);
    }
  }
  // A press on a bank the view does not show lights its bank button, not
  // the same slot of the shown bank.
  if (pad / 16 == visibleBank())
    padButton(pad % 16).flash(juce::Time::getMillisecondCounterHiRes() + padFlashMs);
  engineAudio().queuePadTrigger(static_cast<std::size_t>(pad), 1.0f, owner, 0.0, false);
}

void AppWorkspace::selectBank(int bank) {
  const auto lock = kitSession.lockEngineState();
  if (!kitSession.hostedRecallCurrent())
    return;
  if (kitSession.isPadTriggerDeferred()) {
    bankSelector.setSelectedBank(visibleBank());
    return;
  }
  if (bank < 0 || bank > 7 || bank == visibleBank())
    return;
  kitSession.setCurrentPad(bank * 16 + kitSession.selectedPad() % 16);
  engineAudio().selectControllerBank(static_cast<std::size_t>(bank));
  kitSession.forgetTriggersSoFar();
  for (auto& button : padButtons)
    button->flashUntil = 0.0;
  refreshPadButtons(false);
}

void AppWorkspace::selectPadWhenIdle(int pad) {
  if (pad < 0 || pad >= padCount || pad == kitSession.selectedPad() || !kitSession.state()->padLoaded(pad) ||
      kitSession.selectionMode || pendingPadDrag.has_value() || kitSession.isPreparationInFlight() ||
      kitSession.isConfirmationOpen() || interactionOpen || selectedPadsOpen ||
      juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
    return;
  kitSession.setCurrentPad(pad);
  refreshPadButtons(false);
}

void AppWorkspace::playEditComparison(bool original, double position) {
  const auto lock = kitSession.lockEngineState();
  if (!kitSession.hostedRecallCurrent() || !kitSession.outputCurrent() ||
      !kitSession.state()->padHoldsSound(kitSession.selectedPad()))
    return;
  stopEditComparison();
  if (!original)
    editComparisonToken = issueGuiToken();
  if (kitSession.isPreparationInFlight() && !kitSession.isPreparationNonBlocking())
    return;
  const auto pad = static_cast<std::size_t>(kitSession.selectedPad());
  if (original) {
    engineAudio().queueComparisonTrigger(pad, true, position);
    setStatus("Playing original sound.", false);
  } else {
    engineAudio().queuePadTrigger(pad, 1.0f, TriggerOwner{TriggerOwner::gui, editComparisonToken}, position, true);
    setStatus("Playing edited sound.", false);
  }
}

void AppWorkspace::stopEditComparison() {
  releaseGuiTrigger(editComparisonToken);
}

} // namespace sorvane::prototype
