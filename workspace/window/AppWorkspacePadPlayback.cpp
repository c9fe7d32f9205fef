/*
 * Takes playback edits from the pad playback editor to the session. Beginning an edit records the
 * state, selected pad, output generation and target pads; previews then play a changed copy of the
 * state, and a commit or cancel ends the edit. Refresh and commit compare the record with the
 * present, so an edit begun on one kit or pad cannot land on another. An edit that starts no
 * change must end its preview with finishLiveSampleState(true), or the edited values would go on
 * sounding.
 */
#include "workspace/window/AppWorkspace.h"

#include "kit/PadPlaybackFields.h"

namespace sorvane::prototype {

void AppWorkspace::initialisePadPlaybackControls() {
  padPlaybackEditor = std::make_unique<PadPlaybackEditor>();
  addChildComponent(*padPlaybackEditor);
  auto& editor = *padPlaybackEditor;
  // The sample gain sits beside the playback settings; the sound editor
  // keeps owning its controls. The selection button stays clickable while
  // one of its numeric fields holds a typed entry.
  if (auto* sound = pages.soundEditor()) {
    const auto gain = sound->gainControls();
    editor.attachGainControls(gain.label, gain.control, gain.field);
    sound->gainControlsLent(editor.selectionButton());
  }
  editor.onBeginEdit = [this] { return beginPadPlaybackEdit(); };
  editor.onPreview = [this](domain::PadPlaybackSettings values) { previewPadPlaybackChange(values); };
  editor.onEndEdit = [this] { cancelPadPlaybackEdit(); };
  editor.onCommit = [this](domain::PadPlaybackSettings values) { return commitPadPlaybackEdit(values); };
  editor.onClearSelection = [this] {
    if (!kitSession.isPreparationInFlight() && !kitSession.isConfirmationOpen() && !interactionOpen &&
        !selectedPadsOpen)
      setSelectionMode(false, true);
  };
  selectedPadActionsButton.onClick = [this] { chooseSelectedPadActions(&selectedPadActionsButton); };
  // A field that ends its entry gives the focus away to nothing; the pad
  // keys and shortcuts work again once the workspace has it back.
  std::vector<ui::SampleParameterField*> fields{&editor.voicesField(), &editor.chokeField()};
  for (int i = 0; i < 5; ++i)
    fields.push_back(&editor.valueField(i));
  for (auto* field : fields)
    for (auto* callback : {&field->onReturnKey, &field->onEscapeKey}) {
      // The field's own handler is copied before it is replaced and still runs first. The focus is
      // checked in a later message, when the field has let go of it, and a component that has
      // taken it by then keeps it.
      auto inner = *callback;
      *callback = [this, inner] {
        if (inner)
          inner();
        juce::Component::SafePointer<AppWorkspace> self(this);
        juce::MessageManager::callAsync([self] {
          if (auto* workspace = self.getComponent(); workspace != nullptr && workspace->isShowing() &&
                                                     juce::Component::getCurrentlyFocusedComponent() == nullptr)
            workspace->grabKeyboardFocus();
        });
      };
    }
}

void AppWorkspace::showPadPlayback(const domain::PadPlaybackSettings& settings) {
  if (auto* sound = pages.soundEditor())
    sound->showPadPlayback(settings);
}

bool AppWorkspace::padPlaybackEditable() const {
  return !kitSession.isPreparationInFlight() && !kitSession.isConfirmationOpen() && !interactionOpen &&
         !selectedPadsOpen && kitSession.outputCurrent();
}

void AppWorkspace::refreshPadPlaybackEditor() {
  if (padPlaybackEditor == nullptr)
    return;
  auto& editor = *padPlaybackEditor;
  const bool editable = padPlaybackEditable();
  if (padPlaybackGesture) {
    const auto& gesture = *padPlaybackGesture;
    // One difference is enough. If the edit began on pad 3 and pad 4 is now selected, the record
    // no longer fits and the edit is dropped.
    const bool stale = gesture.state != kitSession.state() || gesture.pad != kitSession.selectedPad() ||
                       gesture.outputGeneration != kitSession.engineAuditionGeneration() ||
                       padPlaybackEditSet != kitSession.playbackTargets() || !editable;
    // This can call back into cancelPadPlaybackEdit and reset the gesture. The reference above
    // must not be used after it, which is why the result was stored in stale first.
    if (stale)
      editor.refreshControls();
    // The editor may not have had the gesture open (a refused begin).
    if (stale && padPlaybackGesture)
      cancelPadPlaybackEdit();
  }
  const auto& state = *kitSession.state();
  // During an edit the sound editor keeps the previewed values; writing the stored ones here would
  // undo the preview on screen.
  if (!padPlaybackGesture)
    showPadPlayback(state.kit.pad(static_cast<std::size_t>(kitSession.selectedPad())).playback());
  const auto view = kitSession.padPlaybackView();
  // A single pad must hold a sound to be edited, while in selection mode a count above 0 is
  // enough.
  const bool enabled =
      editable && view.count > 0 && (kitSession.isSelectionMode() || state.padHoldsSound(kitSession.selectedPad()));
  editor.setValues(view.pad, view.settings, enabled, view.mixed, view.count, view.gainPresent);
  // Leaves out outputCurrent, which editable includes, so a selection can still be cleared while
  // the output is not current.
  editor.selectionButton().setEnabled(!kitSession.isPreparationInFlight() && !kitSession.isConfirmationOpen() &&
                                      !interactionOpen && !selectedPadsOpen);
}

bool AppWorkspace::beginPadPlaybackEdit() {
  const auto targets = kitSession.playbackTargets();
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || interactionOpen || selectedPadsOpen ||
      targets.none())
    return false;
  // suspendEditing stays last because it acts on the sound editor. Tested earlier, it could leave
  // that editor suspended when a later condition refuses the edit.
  if (page() != static_cast<int>(WorkspaceView::Edit) || !kitSession.outputCurrent() ||
      !(kitSession.isSelectionMode() || kitSession.state()->padHoldsSound(kitSession.selectedPad())) ||
      !suspendEditing())
    return false;
  // Recorded only after all the checks have passed, so a refused begin leaves no gesture behind.
  padPlaybackEditSet = targets;
  padPlaybackGesture =
      PadPlaybackGesture{kitSession.state(), kitSession.selectedPad(), kitSession.engineAuditionGeneration()};
  return true;
}

void AppWorkspace::previewPadPlaybackChange(domain::PadPlaybackSettings values) {
  const int pad = kitSession.selectedPad();
  // The sound editor shows the current pad, which need not be selected. With pads 2 and 5 selected
  // and pad 7 current, the preview sounds on 2 and 5 but the display for 7 stays as it is.
  const bool covers = !kitSession.isSelectionMode() || kitSession.selection().test(static_cast<std::size_t>(pad));
  if (padPlaybackEditor == nullptr)
    return;
  const auto field = padPlaybackEditor->activeParameter();
  const auto state = kitSession.state();
  if (covers) {
    try {
      const auto& current = state->kit.pad(static_cast<std::size_t>(pad)).playback();
      showPadPlayback(domain::applyPlaybackField(current, values, field));
    } catch (const std::invalid_argument&) {
      // The editor only offers values in range; nothing to show otherwise.
    }
  }
  // Pads played during the edit already sound with the edited values; a
  // kit or output changed since the edit began previews nothing.
  if (!padPlaybackGesture || padPlaybackGesture->state != state ||
      padPlaybackGesture->outputGeneration != kitSession.engineAuditionGeneration())
    return;
  try {
    // Each preview starts again from the session's state, so successive steps of a drag do not add
    // up. The state itself is not touched, and its pointer still matches the one in the gesture.
    auto previewed = std::make_shared<workspace_state::State>(*state);
    for (std::size_t index = 0; index < workspace_state::State::padCount; ++index)
      if (padPlaybackEditSet.test(index))
        previewed->kit.setPadPlayback(index,
                                      domain::applyPlaybackField(previewed->kit.pad(index).playback(), values, field));
    kitSession.requestLiveSampleState(std::move(previewed));
  } catch (const std::exception&) {
    // A failed preview ends the live state altogether, so an earlier step does not go on sounding.
    kitSession.finishLiveSampleState(true);
  }
}

void AppWorkspace::cancelPadPlaybackEdit() {
  const auto gesture = std::move(padPlaybackGesture);
  // Moving from an optional leaves it engaged, so the reset is what ends the gesture. Doing it
  // first means that calls coming back from the steps below find no edit open.
  padPlaybackGesture.reset();
  padPlaybackEditSet.reset();
  if (gesture) {
    kitSession.finishLiveSampleState(true);
    // The focus goes back only if the kit and pad are still those the edit began with. Without a
    // gesture only the stored values are shown again.
    resumeEditing(gesture->state == kitSession.state() && gesture->pad == kitSession.selectedPad());
  }
  showPadPlayback(kitSession.state()->kit.pad(static_cast<std::size_t>(kitSession.selectedPad())).playback());
}

// Returns true only when a change was started. Each false after a gesture was found has already
// ended the preview and resumed the sound editor.
bool AppWorkspace::commitPadPlaybackEdit(domain::PadPlaybackSettings values) {
  const auto gesture = std::move(padPlaybackGesture);
  const auto editSet = padPlaybackEditSet;
  padPlaybackGesture.reset();
  padPlaybackEditSet.reset();
  if (!gesture)
    return false;
  // A started change replaces the preview when it is activated; any other
  // end of the commit plays the stored settings again.
  if (gesture->state != kitSession.state() || gesture->pad != kitSession.selectedPad()) {
    kitSession.finishLiveSampleState(true);
    // The kit or pad has changed, so the focus is left alone; the next refusal, with both
    // unchanged, asks for it back.
    resumeEditing(false);
    return false;
  }
  const auto targets = kitSession.playbackTargets();
  if (targets != editSet || kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || interactionOpen ||
      selectedPadsOpen || page() != static_cast<int>(WorkspaceView::Edit) || !kitSession.outputCurrent() ||
      gesture->outputGeneration != kitSession.engineAuditionGeneration()) {
    kitSession.finishLiveSampleState(true);
    resumeEditing(true);
    return false;
  }
  const int pad = kitSession.selectedPad();
  // The two levels tell two cases apart. An empty outer value means the current pad is not a
  // target or holds no sound, so no settings are needed; an empty inner value means the settings
  // were asked for but none came, and the commit stops.
  std::optional<std::optional<domain::SampleEditSettings>> taken;
  if (targets.test(static_cast<std::size_t>(pad)) && kitSession.state()->padHoldsSound(pad))
    taken = currentEditSettings();
  // Runs after the settings were read, so resuming cannot change what is committed. The focus is
  // requested when no settings were taken or none came, but not when valid ones did.
  resumeEditing(!taken || !*taken);
  if (taken && !*taken) {
    kitSession.finishLiveSampleState(true);
    return false;
  }
  const std::optional<domain::SampleEditSettings> settings = taken ? *taken : std::nullopt;
  const auto field = static_cast<int>(padPlaybackEditor->activeParameter());
  if (!kitSession.isSelectionMode()) {
    try {
      const auto& current = kitSession.state()->kit.pad(static_cast<std::size_t>(pad));
      const auto playback =
          domain::applyPlaybackField(current.playback(), values, padPlaybackEditor->activeParameter());
      const auto edit = settings ? *settings : current.layers().front().edit();
      kitSession.changePadPlayback(pad, playback, edit);
    } catch (const std::exception& error) {
      setStatus("Could not change pad playback: " + juce::String::fromUTF8(error.what()), true);
    }
  } else if (kitSession.commitSelectedPadPlayback(targets, values, field, settings, gesture->outputGeneration)) {
    return true;
  }
  // changePadPlayback gives no result here, so the session is asked whether a preparation is
  // running. If one is, it will replace the preview; after an exception there is normally none,
  // and the preview must be ended.
  if (kitSession.isPreparationInFlight())
    return true;
  kitSession.finishLiveSampleState(true);
  return false;
}

} // namespace sorvane::prototype
