/*
 * Connects the edit page's controls to the view and carries out the engine, reset, reverse and
 * normalize edits. Engine, reverse and the removal of normalization start from
 * currentEditSettings, so a typed but uncommitted entry is kept, while reset starts from defaults.
 * Each of these edits replaces workingSettings, refreshes the display and calls
 * applyWorkingSettings last. Menu choices arrive later than the click, so they are checked against
 * the sound generation before they take effect.
 */
#include "edit/view/EditView.h"

namespace sorvane::prototype {

void EditView::bindHandlers() {
  collapseButton.onClick = [this] {
    waveformCollapsed = !waveformCollapsed;
    resized();
    repaint();
  };
  identityButton.onClick = [this] {
    if (sound != nullptr && identityEditable && onIdentityClicked)
      onIdentityClicked();
  };
  for (int i = 0; i < numericFieldCount; ++i) {
    auto& field = parameterFields[i];
    field.onReturnKey = [this, i] { commitNumericField(i); };
    field.onEscapeKey = [this] { discardNumericInput(); };
    field.onFocusLostWithCause = [this, i](juce::Component::FocusChangeType cause) { fieldFocusLost(i, cause); };
    auto& knob = parameterKnobs[i];
    knob.onGestureStart = [this, i] { beginKnobGesture(i); };
    knob.onValueChange = [this, i] { knobValueChanged(i); };
    knob.onGestureEnd = [this] { endKnobGesture(); };
  }
  tempoButton.onClick = [this] {
    if (onTempoClicked)
      onTempoClicked();
  };
  reverseToggle.onClick = [this] { reverseClicked(); };
  normalizeToggle.onClick = [this] { normalizeClicked(); };
  originalButton.onClick = [this] {
    if (!hasEditableSound())
      return;
    // Stopping the audition calls out and can delete the view, so the original is started only
    // after a check.
    juce::WeakReference<EditView> self(this);
    stopAudition();
    if (self != nullptr && onPlayOriginal)
      onPlayOriginal();
  };
  // EditedActionButton handles the mouse and the plain space and return keys itself, through
  // onPress and onRelease. onClick is left for clicks triggered in other ways, which have no
  // release and therefore toggle.
  editedButton.onClick = [this] { toggleEditedAudition(); };
  editedButton.onPress = [this] { startEditedAudition(); };
  editedButton.onRelease = [this] { stopAudition(); };
  for (int unit = 0; unit < 3; ++unit)
    unitButtons[unit].onClick = [this, unit] { setTrimUnit(unit); };
  viewButtons[0].onClick = [this] {
    if (canNavigateWaveform())
      setSourceView(0, sourceFrames());
    refreshViewButtons();
  };
  viewButtons[1].onClick = [this] {
    if (canNavigateWaveform())
      setSourceView(workingSettings.trimStart, effectiveTrimEnd());
    refreshViewButtons();
  };
  viewButtons[2].onClick = [this] { zoomSourceView(0.5, 0.5); };
  viewButtons[3].onClick = [this] { zoomSourceView(2.0, 0.5); };
  viewButtons[4].onClick = [this] { panSourceView(-0.25); };
  viewButtons[5].onClick = [this] { panSourceView(0.25); };
  parameterLabels[FinePitch].setClickAction([this] { showEngineMenu(); });
  resetButton.onClick = [this] { resetEdits(); };
  // Builds a click handler from a page's show function. Enablement is refreshed even when the
  // switch was refused, unless the view was deleted by it.
  auto tab = [this](bool (EditView::*show)()) {
    return [this, show] {
      juce::WeakReference<EditView> self(this);
      (this->*show)();
      if (self != nullptr)
        refreshEnablement();
    };
  };
  editTab.onClick = tab(&EditView::showEditPage);
  equalizerTab.onClick = tab(&EditView::showEqualizer);
  effectsTab.onClick = tab(&EditView::showEffects);
}

void EditView::fieldFocusLost(int index, juce::Component::FocusChangeType cause) {
  const bool direct = cause == juce::Component::focusChangedDirectly;
  auto& field = parameterFields[index];
  // A menu or dialog that takes the focus does not end the typing, so the text stays uncommitted.
  if (direct && field.isShowing() && field.isCurrentlyBlockedByAnotherModalComponent())
    return;
  // setSoundAvailable and holdFocusAndSuspend raise editingSuspended before they disable fields,
  // so the loss of focus that may follow ends here without a commit.
  if (pageInactive || editingSuspended || knobGesture.active)
    return;
  // The focus is due back in this field, so its entry is still open.
  if (direct && pendingRefocus == static_cast<std::size_t>(index))
    return;
  commitNumericField(index);
}

void EditView::showEngineMenu() {
  juce::PopupMenu menu;
  const bool orlith = workingSettings.engine == domain::StretchEngine::Orlith;
  menu.addItem(1, "Orlith", true, orlith);
  menu.addItem(2, "Signalsmith", true, !orlith);
  juce::WeakReference<EditView> self(this);
  // The menu returns at once and answers later. By then the view may be gone or show another
  // sound, so the callback holds a weak reference and the generation from the time of opening.
  const auto generation = soundGeneration;
  menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&parameterLabels[FinePitch]).withMinimumWidth(140),
                     [self, generation](int result) {
                       if (auto* view = self.get())
                         view->chooseEngine(result, generation);
                     });
}

void EditView::chooseEngine(int result, std::uint64_t generation) {
  // Result 0 is a dismissed menu. If the menu opened at generation 7 and setSound has since moved
  // to 8, the choice belongs to earlier settings and is dropped.
  if (result == 0 || generation != soundGeneration || !hasEditableSound() || interactionUnderWay())
    return;
  if (!parameterLabels[FinePitch].isShowing())
    return;
  const auto engine = result == 1 ? domain::StretchEngine::Orlith : domain::StretchEngine::Signalsmith;
  if (engine == workingSettings.engine)
    return;
  auto current = currentEditSettings();
  if (!current) {
    // The message explains why the typed entry was refused, so it is saved and shown again after
    // the refresh.
    const auto message = statusLabel.getText();
    refreshFields(true, 0);
    setStatusMessage(message);
    return;
  }
  workingSettings = *current;
  workingSettings.engine = engine;
  refreshFields(false, 0);
  applyWorkingSettings();
}

void EditView::resetEdits() {
  if (!hasEditableSound() || interactionUnderWay())
    return;
  ScopedCommitOrigin origin(*this, resetEditsOrigin);
  // Gain alone survives the reset, and it comes from the applied settings, so a gain still being
  // edited is lost. The engine and the normalized mark return to their defaults too.
  domain::SampleEditSettings defaults;
  defaults.gain = appliedSettings.gain;
  workingSettings = defaults;
  refreshFields(false, 0);
  refreshWaveforms();
  applyWorkingSettings();
}

void EditView::reverseClicked() {
  // The toggle has already flipped when this runs, so its state is the request. It must be read
  // first, because a refused entry turns the toggle back.
  const bool requested = reverseToggle.getToggleState();
  auto current = currentEditSettings();
  if (!current) {
    reverseToggle.setToggleState(workingSettings.reverse, juce::dontSendNotification);
    return;
  }
  workingSettings = *current;
  workingSettings.reverse = requested;
  refreshFields(false, 0);
  refreshWaveforms();
  applyWorkingSettings();
}

void EditView::normalizeClicked() {
  const bool requested = normalizeToggle.getToggleState();
  const bool marked = workingSettings.normalized;
  // The toggle goes back to the stored mark at once. Switching on merely asks onNormalize for the
  // work, and the mark changes when new settings arrive.
  normalizeToggle.setToggleState(sound != nullptr && marked, juce::dontSendNotification);
  auto current = currentEditSettings();
  if (!current)
    return;
  if (requested) {
    if (onNormalize)
      onNormalize(*current);
    return;
  }
  if (!marked)
    return;
  ScopedCommitOrigin origin(*this, Gain);
  workingSettings = *current;
  // Taking normalization off sets the gain to 0 instead of bringing back the gain from before it.
  workingSettings.gain = 0;
  workingSettings.normalized = false;
  refreshFields(false, 0);
  refreshWaveforms();
  applyWorkingSettings();
}

} // namespace sorvane::prototype
