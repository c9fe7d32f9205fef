/*
 * Connects what the user does in the workspace (pad hits, bank changes, before/after listening,
 * controller mapping) to the audio object and the on-screen selection. Handlers that change
 * playback or the project mapping generally take the engine-state lock first, then give up if
 * hostedRecallCurrent() is false. Pads are numbered across banks of 16, so currentPad carries both
 * the bank and the button position. Sounds are queued on the audio object rather than played here.
 */
#include "workspace/session/AppWorkspace.h"

#include "platform/Random.h"

namespace sorvane::prototype {

void AppWorkspace::initialiseWorkspaceBindings() {
  help.setTitle("Keyboard help");
  help.setTooltip("Help & hints\nTips, shortcuts and the hover-hint switch. F1.");
  help.setMouseClickGrabsKeyboardFocus(false);
  project.setMouseClickGrabsKeyboardFocus(false);
  mixerButton.setTitle("Mixer");
  mixerButton.setTooltip("Mixer\nAdjust each pad's volume or match all loaded pads.");
}

// The generation check matters because labels left from an earlier preparation must not mark a pad
// as busy. The range check comes first, so a negative pad never reaches the array index.
bool AppWorkspace::isPadPreparing(int pad) const {
  return pad >= 0 && pad < padCount && preparationInFlight && pendingPadLabelsGeneration == preparationGeneration &&
         pendingPadLabels[static_cast<std::size_t>(pad)].has_value();
}

void AppWorkspace::pressPad(int pad, TriggerOwner owner) {
  const auto lock = lockEngineState();
  if (!hostedRecallCurrent() || pad < 0 || pad >= padCount)
    return;
  // The selection stays put while this pad is being prepared or a deferred trigger is waiting, yet
  // the flash and the trigger below still happen.
  if (!isPadPreparing(pad) && !deferredPadTrigger) {
    const auto view = static_cast<WorkspaceView>(currentView);
    // The Sampler page follows played pads only with its own follow toggle,
    // which arrives with the sampler view.
    const bool follow = view == WorkspaceView::Edit      ? padFocusButton.getToggleState()
                        : view == WorkspaceView::Sampler ? false
                                                         : true;
    if (follow && pad != currentPad) {
      currentPad = pad;
      refreshPadButtons(false);
    }
  }
  // Sixteen buttons serve every bank, so pad 35 flashes button 3.
  padButton(pad % 16).flashUntil = juce::Time::getMillisecondCounterHiRes() + padFlashMs;
  padButton(pad % 16).repaint();
  audio->queuePadTrigger(static_cast<std::size_t>(pad), 1.0f, owner, 0.0, false);
}

void AppWorkspace::selectBank(int bank) {
  const auto lock = lockEngineState();
  if (!hostedRecallCurrent())
    return;
  // A bank change is refused while a trigger is deferred; the selector is set back so it doesn't
  // show a bank that was not taken.
  if (deferredPadTrigger) {
    bankSelector.setSelectedBank(visibleBank());
    return;
  }
  if (bank < 0 || bank > 7 || bank == visibleBank())
    return;
  // Keeps the position within the bank: with currentPad 21, choosing bank 3 gives 48 + 5 = 53.
  currentPad = bank * 16 + currentPad % 16;
  audio->selectControllerBank(static_cast<std::size_t>(bank));
  lastTriggerCountSeen = audio->lastTriggeredPad().count;
  for (auto& button : padButtons)
    button->flashUntil = 0.0;
  refreshPadButtons(false);
}

// Moves the selection without making a sound, and gives way to anything that depends on the
// current pad staying put, such as a drag, a menu or a running preparation. Empty pads are ignored
// too.
void AppWorkspace::selectPadWhenIdle(int pad) {
  if (pad < 0 || pad >= padCount || pad == currentPad || !currentState->padLoaded(pad) || selectionMode ||
      padDragActive || preparationInFlight || confirmationOpen || interactionOpen || selectedPadsOpen ||
      juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
    return;
  currentPad = pad;
  refreshPadButtons(false);
}

void AppWorkspace::playEditComparison(bool original, double position) {
  const auto lock = lockEngineState();
  if (!hostedRecallCurrent() || !outputCurrent() || !currentState->padHoldsSound(currentPad))
    return;
  // Must run before a new token is issued: the member holds one token, and overwriting it first
  // would lose the one needed to release the earlier sound. It also precedes the preparation
  // check, so a blocked request still ends the earlier playback.
  stopEditComparison();
  if (!original)
    editComparisonToken = issueGuiToken();
  if (preparationInFlight && !preparationNonBlocking)
    return;
  const auto pad = static_cast<std::size_t>(currentPad);
  if (original) {
    audio->queueComparisonTrigger(pad, true, position);
    setStatus("Playing original sound.", false);
  } else {
    audio->queuePadTrigger(pad, 1.0f, TriggerOwner{TriggerOwner::gui, editComparisonToken}, position, true);
    setStatus("Playing edited sound.", false);
  }
}

void AppWorkspace::stopEditComparison() {
  releaseGuiTrigger(editComparisonToken);
}

void AppWorkspace::resetMidiState() {
  audio->releaseAllMidiNotes();
  if (!hosted)
    audio->resetMidiClock();
}

void AppWorkspace::useControllerProfile(const domain::ControllerProfile& profile) {
  const auto lock = lockEngineState();
  // Profiles are compared by value, so picking the mapping already in use leaves the change
  // counters alone.
  if (!hostedRecallCurrent() || (projectControllerProfile && *projectControllerProfile == profile))
    return;
  const auto uuid = platform::randomUuidBytes();
  const auto id = state::ControllerProfileId::parse(juce::Uuid(uuid.data()).toDashedString().toStdString());
  auto binding = state::bindControllerProfile({id, profile});
  // Binding is tried before anything is modified, so a failure leaves the audio mapping, the
  // project fields and the counters as they were.
  if (!binding) {
    setStatus("Could not use controller mapping: " + juce::String(binding.error()), true);
    return;
  }
  audio->useControllerProfile(profile);
  projectControllerBinding = std::move(binding).value();
  projectControllerProfile = std::make_shared<const domain::ControllerProfile>(profile);
  ++profileChangeCounter;
  ++changeCounter;
  // The project title shows the change once the project commands are built.
}

} // namespace sorvane::prototype
