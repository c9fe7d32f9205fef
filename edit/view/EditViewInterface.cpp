/*
 * Takes in sounds, settings and availability from outside and keeps the edit view's state in step
 * with them. appliedSettings is the agreed state and workingSettings the edit in progress;
 * setSound renews both, and abortInteraction falls back to the applied one. Text still being typed
 * is a third layer, read by typedEditSettings from the focused or remembered field. That field is
 * remembered in pendingRefocus while the page is visible, focusAtSuspend during a suspension and
 * inactiveFocus while the page is hidden. Audition calls can delete the view, so several methods
 * check a weak reference after them.
 */
#include "edit/view/EditView.h"
#include "edit/view/SampleEffectsPanel.h"
#include "edit/view/SampleEqualizerPanel.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

bool sameTrim(const domain::SampleEditSettings& a, const domain::SampleEditSettings& b) {
  return a.trimStart == b.trimStart && a.trimEnd == b.trimEnd;
}

void focusForAccessibility(juce::Component& component) {
  if (auto* handler = component.getAccessibilityHandler())
    handler->grabFocus();
}

} // namespace

void EditView::setSound(std::shared_ptr<const engine::DecodedAudio> audio, const domain::SampleEditSettings& settings,
                        const juce::String& title, std::shared_ptr<const RenderedPreview> preview, bool padChanged,
                        bool fitView) {
  // Validation comes before any member changes, so an exception from it would leave the view as it
  // was. Null audio means that no sound is selected.
  if (audio != nullptr) {
    settings.validate();
    settings.validateForSource(audio->frameCount());
  }
  juce::WeakReference<EditView> self(this);
  // The comparisons must be made before the members are overwritten below. Audio is compared by
  // pointer, so the same samples in a new object count as another sound.
  const bool soundChanged = audio != sound;
  const bool sameSettings = settings == appliedSettings;
  const bool moved = soundChanged || !sameSettings || padChanged;
  const bool trimChanged = !sameTrim(settings, appliedSettings);
  if (moved) {
    // An engine menu opened before this point now holds an old generation, and chooseEngine drops
    // its answer.
    ++soundGeneration;
    cancelLiveChange();
    if (self == nullptr)
      return;
    // A change of settings alone lets the audition play on; another sound or pad stops it.
    if (soundChanged || padChanged) {
      panDrag = false;
      stopAudition();
      if (self == nullptr)
        return;
    }
  }
  sound = std::move(audio);
  if (moved)
    setPlayhead(std::nullopt, std::nullopt);

  // Without a new preview the old one is normally dropped. It stays when sound and pad are the
  // same and the new settings differ from the preview's but still pass samePreviewShape.
  const bool keepPreview = !soundChanged && !padChanged && preview == nullptr && renderedPreview != nullptr &&
                           !(settings == renderedPreview->settings) &&
                           samePreviewShape(settings, renderedPreview->settings);
  if (!keepPreview)
    renderedPreview = std::move(preview);

  if (soundChanged || !sameSettings || padChanged) {
    dropKnobWheelGestures();
    workingSettings = settings;
    appliedSettings = settings;
    markerPress = 0;
    endKnobGestureState();
    // Integer division rounds towards zero, so both parts share a sign: 250 becomes 2 and 50, and
    // -250 becomes -2 and -50.
    pitchSemitones = workingSettings.pitchCents / 100;
    pitchCents = workingSettings.pitchCents % 100;
  }

  setSoundTitle(title);
  const std::uint16_t channels = sound != nullptr ? sound->channelCount() : 0;
  // The channel count is painted as circles and is not part of the text, so a change needs its own
  // repaint.
  if (channels != audioFormatLabel.channelCount) {
    audioFormatLabel.channelCount = channels;
    audioFormatLabel.repaint();
  }
  if (sound != nullptr) {
    // A rate of 44100 is divided to 44.1 and written with three decimals before it is trimmed.
    const auto rate = trimNumberText(fixedDecimalText(sound->sampleRate() / 1000.0L, 3)) + " kHz";
    const bool mono = sound->channelCount() == 1;
    audioFormatLabel.setText(rate, juce::dontSendNotification);
    audioFormatLabel.setTooltip(rate + juce::String(juce::CharPointer_UTF8(" \xc2\xb7 ")) + (mono ? "Mono" : "Stereo"));
    audioFormatLabel.setTitle(audioFormatLabel.getTooltip());
    audioFormatLabel.setDescription(mono ? "One audio channel" : "Two audio channels");
  } else {
    audioFormatLabel.setText({}, juce::dontSendNotification);
    audioFormatLabel.setTooltip({});
    audioFormatLabel.setTitle({});
    audioFormatLabel.setDescription({});
  }
  audioFormatLabel.setVisible(sound != nullptr);

  if (soundChanged) {
    viewStart = 0;
    viewEnd = sound != nullptr ? sound->frameCount() : 0;
    for (auto* peaks : {&sourcePeaks, &geometryPeaks, &editedPeaks, &displayedEditedPeaks})
      peaks->clear();
    // The keys go together with the peaks, so data computed for the previous sound cannot pass as
    // current.
    sourceKey.reset();
    geometryKey.reset();
    editedKey.reset();
    for (auto* raster : {&sourceRaster, &sourceRasterDimmed, &editedRaster, &editedRasterDimmed})
      raster->invalidate();
  }

  // The view is fitted for another sound or pad, or when the trim changed while the view was
  // hidden. A trim changed in a visible view leaves the user's zoom alone.
  if (sound != nullptr && fitView && !(!soundChanged && !padChanged && (isVisible() || !trimChanged)))
    fitSourceViewToTrim();

  const bool samePad = !soundChanged && !padChanged;
  refreshFields(samePad && sameSettings, samePad ? 0 : 1);
  resized();
}

// Shows the trimmed part in the middle of a view twice its length. In 10000 frames a trim from
// 4000 to 6000 gives 3000 to 7000. A trim from 0 to 2000 would start at -1000 and is moved to 0 to
// 4000, and one longer than 5000 shows the whole sound. It needs a sound and the new
// workingSettings.
void EditView::fitSourceViewToTrim() {
  const auto frames = static_cast<double>(sound->frameCount());
  const auto trimmed = static_cast<double>(trimmedFrameCount());
  const double span = trimmed > frames / 2.0 ? frames : 2.0 * trimmed;
  const double start = std::round(std::clamp(static_cast<double>(workingSettings.trimStart) - (span - trimmed) / 2.0,
                                             0.0, std::max(frames - span, 0.0)));
  viewStart = static_cast<std::uint64_t>(start);
  viewEnd = static_cast<std::uint64_t>(start + span);
}

void EditView::dropKnobWheelGestures() {
  for (auto& knob : parameterKnobs)
    knob.abandonPendingGesture();
}

void EditView::endKnobGestureState() {
  // An interrupted drag may still have the pointer down, so it is marked as suppressed. Without an
  // active gesture the flag is left as it is.
  if (knobGesture.active)
    suppressKnobGesture = true;
  knobGesture.active = false;
  gestureStartedValid = false;
}

// Drops whatever edit is under way and returns to the applied settings. The display is left to the
// callers, which check that the view still exists before they refresh it.
void EditView::abortInteraction() {
  cancelLiveChange();
  dropKnobWheelGestures();
  markerPress = 0;
  endKnobGestureState();
  workingSettings = appliedSettings;
}

void EditView::setSoundTitle(const juce::String& title) {
  const juce::String text = sound == nullptr     ? juce::String("Select a sound")
                            : title.isNotEmpty() ? title
                                                 : juce::String("Selected sound");
  titleLabel.setText(text, juce::dontSendNotification);
  titleLabel.setTooltip(text);
}

void EditView::setLoadingName(const juce::String& name) {
  const auto text = name.isNotEmpty() ? "Loading " + name + "..." : juce::String();
  // An unchanged name skips the layout and repaint. An empty name hides the label.
  if (text == loadingLabel.getText())
    return;
  loadingLabel.setText(text, juce::dontSendNotification);
  loadingLabel.setTooltip(text);
  loadingLabel.setVisible(text.isNotEmpty());
  resized();
  repaint();
}

void EditView::setSoundAvailable(bool available, bool keepFocus) {
  juce::WeakReference<EditView> self(this);
  bool abort = false;
  if (!available) {
    panDrag = false;
    stopAudition();
    if (self == nullptr)
      return;
    // Losing the audio in the middle of a drag discards the edit, and keepFocus then has no
    // effect.
    abort = markerPress != 0 || knobGesture.active;
  }
  const bool remember = keepFocus && !abort;
  if (remember && !pageInactive)
    if (const auto focused = focusedFieldIndex())
      pendingRefocus = static_cast<std::size_t>(*focused);
  // A field losing the focus meanwhile must not commit.
  const bool wasSuspended = editingSuspended;
  editingSuspended = wasSuspended || remember;
  audioReady = available;
  if (abort) {
    abortInteraction();
    if (self == nullptr)
      return;
    refreshWaveforms();
  }
  refreshFields(remember, 0);
  // The former value is put back instead of false, because a suspension by suspendEditing may
  // still be in force.
  editingSuspended = wasSuspended;
  refreshEnablement();
  refreshViewButtons();
  if (remember && available && !pageInactive && pendingRefocus && hasEditableSound()) {
    auto& field = parameterFields[*pendingRefocus];
    // The focus returns to the field only if the view itself holds it. If it has moved to another
    // component, it stays there.
    if (hasKeyboardFocus(false))
      field.grabKeyboardFocus();
    if (field.hasKeyboardFocus(false)) {
      refocusPending = false;
      focusForAccessibility(field);
    }
  }
}

void EditView::setAudioReady(bool ready) {
  setSoundAvailable(ready, false);
}

void EditView::setMultiSelection(bool several) {
  multiSelection = several;
  if (effectsPanel != nullptr)
    effectsPanel->setMultiSelection(several);
}

void EditView::setSharedPlaybackTempo(double bpm, const juce::String& sourceName) {
  const auto text = ui::formatParameterNumber(bpm, 1) + " BPM";
  tempoButton.setButtonText(text);
  tempoButton.setTooltip("Shared playback " + (sourceName.isEmpty() ? juce::String("target") : sourceName) +
                         " tempo (" + text + "). Open BPM settings to change the target tempo or tempo following.");
}

void EditView::setIdentityEditable(bool editable) {
  identityEditable = editable;
  identityButton.setEnabled(sound != nullptr && identityEditable);
}

std::optional<int> EditView::focusedFieldIndex() const {
  for (int i = 0; i < numericFieldCount; ++i)
    if (parameterFields[i].hasKeyboardFocus(true))
      return i;
  return std::nullopt;
}

// Tells whether any field's text is unreadable or differs from the applied settings. Each field is
// parsed into a fresh copy, so a rounding or change in one cannot hide or cause a difference in
// the next.
bool EditView::hasPendingNumericEntry() {
  if (sound == nullptr)
    return false;
  // Parsing shows its message; the question must not change the status line.
  const auto status = statusLabel.getText();
  const bool statusShown = statusLabel.isVisible();
  bool pending = false;
  for (int i = 0; i < numericFieldCount && !pending; ++i) {
    auto copy = appliedSettings;
    pending = !parseNumericField(i, copy) || !(copy == appliedSettings);
  }
  if (statusLabel.getText() != status || statusLabel.isVisible() != statusShown)
    setStatusMessage(statusShown ? status : juce::String());
  return pending;
}

std::optional<domain::SampleEditSettings> EditView::currentEditSettings() {
  // This check is the difference from typedEditSettings, which can still read an entry while the
  // audio is unavailable.
  if (!audioReady)
    return std::nullopt;
  return typedEditSettings();
}

// Lays the one open entry over the working settings. During a suspension that is the field noted
// at its start; otherwise the focused field comes first, then the one awaiting focus, then that of
// the hidden page. With no such field the working settings are returned, and unreadable text gives
// no value.
std::optional<domain::SampleEditSettings> EditView::typedEditSettings() {
  if (sound == nullptr)
    return std::nullopt;
  std::optional<int> focused;
  if (editingSuspended) {
    if (focusAtSuspend)
      focused = static_cast<int>(*focusAtSuspend);
  } else {
    focused = focusedFieldIndex();
    if (!focused && pendingRefocus)
      focused = static_cast<int>(*pendingRefocus);
    // A hidden page keeps its typed field apart until it shows again.
    if (!focused && pageInactive && inactiveFocus)
      focused = static_cast<int>(*inactiveFocus);
  }
  auto settings = workingSettings;
  if (focused && !parseNumericField(*focused, settings))
    return std::nullopt;
  // A gain that differs from the applied one no longer comes from normalization. If -1.5 was
  // applied as normalized and -2 is typed, the mark is dropped.
  if (settings.gain != appliedSettings.gain)
    settings.normalized = false;
  return settings;
}

void EditView::applyFocusedEntry(const std::function<void(domain::SampleEditSettings)>& action) {
  if (editingSuspended || !hasEditableSound() || !action)
    return;
  // The entry is read before the suspension begins. Editing is still suspended when the action
  // returns, until resumeEditing lifts it.
  const auto settings = currentEditSettings();
  if (!settings || knobGesture.active)
    return;
  holdFocusAndSuspend();
  action(*settings);
}

void EditView::holdFocusAndSuspend() {
  refocusPending = false;
  // This is the fallback. On a visible page a field that has the focus right now replaces it in
  // the loop below.
  focusAtSuspend = pageInactive ? inactiveFocus : pendingRefocus;
  pendingRefocus.reset();
  if (!pageInactive)
    for (std::size_t i = 0; i < parameterFields.size(); ++i)
      if (parameterFields[i].hasKeyboardFocus(false)) {
        focusAtSuspend = i;
        break;
      }
  // The flag must be up before enablement is refreshed: a field disabled there can lose the focus,
  // and fieldFocusLost would otherwise commit its text.
  editingSuspended = true;
  refreshEnablement();
  refreshViewButtons();
}

bool EditView::suspendEditing() {
  // A second suspension is refused, so it cannot overwrite the field remembered by the first.
  if (editingSuspended || knobGesture.active)
    return false;
  holdFocusAndSuspend();
  return true;
}

void EditView::resumeEditing(bool restoreFocus, juce::Component* focusScope) {
  editingSuspended = false;
  refreshEnablement();
  refreshViewButtons();
  const auto remembered = focusAtSuspend;
  focusAtSuspend.reset();
  pendingRefocus = restoreFocus && !pageInactive ? remembered : std::nullopt;
  // The focus stays owed while there is no editable sound or a modal component blocks the view.
  refocusPending = pendingRefocus.has_value() && (!hasEditableSound() || isCurrentlyBlockedByAnotherModalComponent());
  if (!restoreFocus)
    return;
  // A hidden page cannot take the focus, so the field waits in inactiveFocus until setPageActive
  // shows the page.
  if (pageInactive) {
    inactiveFocus = remembered;
    return;
  }
  if (!remembered || !hasEditableSound())
    return;
  auto& field = parameterFields[*remembered];
  // With a scope given, the focus is taken back only from the field, the view or the scope itself,
  // and only if the scope's window is the focused one. This leaves the user's work elsewhere
  // undisturbed.
  if (focusScope != nullptr) {
    auto* now = juce::Component::getCurrentlyFocusedComponent();
    if (now != &field && now != this && now != focusScope)
      return;
    if (auto* peer = focusScope->getPeer(); peer != nullptr && !peer->isFocused())
      return;
  }
  field.grabKeyboardFocus();
  if (field.hasKeyboardFocus(false)) {
    refocusPending = false;
    focusForAccessibility(field);
  }
}

void EditView::setPageActive(bool active, bool grabFocus) {
  juce::WeakReference<EditView> self(this);
  if (!active) {
    if (equalizerPanel != nullptr) {
      equalizerPanel->stopListening();
      if (self == nullptr)
        return;
    }
    dockEqualizer();
    cancelMarkerPress();
    stopAudition();
    if (self == nullptr)
      return;
    if (knobGesture.active || markerPress != 0 || livePreviewPending) {
      abortInteraction();
      if (self == nullptr)
        return;
      refreshFields(false, 0);
      refreshWaveforms();
    }
    // A repeated call for a page already hidden must not replace the remembered field with an
    // empty pendingRefocus.
    if (!pageInactive) {
      inactiveFocus = pendingRefocus;
      pendingRefocus.reset();
      if (const auto focused = focusedFieldIndex())
        inactiveFocus = static_cast<std::size_t>(*focused);
    }
    // This is set before the page is hidden, because hiding takes the focus from a field and
    // fieldFocusLost would then commit its text.
    pageInactive = true;
    if (effectsPanel != nullptr)
      effectsPanel->setSettings(workingSettings.effects, hasEditableSound(), titleLabel.getText(), true);
    if (equalizerPanel != nullptr)
      equalizerPanel->resetInteraction();
    setVisible(false);
    return;
  }
  pageInactive = false;
  setVisible(true);
  if (inactiveFocus) {
    // The field is noted even if it does not get the focus now, so typedEditSettings still finds
    // its text.
    pendingRefocus = inactiveFocus;
    inactiveFocus.reset();
    auto& field = parameterFields[*pendingRefocus];
    if (grabFocus && hasEditableSound() && field.isShowing())
      field.grabKeyboardFocus();
  }
}

void EditView::setPadSoundPlaying(bool playing) {
  if (playing == padSoundPlaying)
    return;
  padSoundPlaying = playing;
  refreshEnablement();
  repaint();
}

void EditView::setSourceActionsEnabled(bool enabled) {
  if (enabled == sourceActionsEnabled)
    return;
  sourceActionsEnabled = enabled;
  originalButton.setEnabled(hasEditableSound() && enabled);
  editedButton.setEnabled(hasEditableSound() && enabled);
}

void EditView::startEditedAudition(std::optional<double> position) {
  if (!hasEditableSound() || !isEnabled())
    return;
  juce::WeakReference<EditView> self(this);
  const bool wasRunning = editedAuditionRunning;
  // The flag is raised before any callback, so a stop requested from inside one sees a running
  // audition. A run already going is stopped first, which makes a second start a restart.
  editedAuditionRunning = true;
  if (wasRunning && onStopEdited) {
    onStopEdited();
    if (self == nullptr)
      return;
  }
  if (position) {
    if (onSourceAudition)
      onSourceAudition(false, *position);
  } else if (onPlayEdited) {
    onPlayEdited();
  }
}

void EditView::stopAudition() {
  const bool wasRunning = editedAuditionRunning;
  editedAuditionRunning = false;
  juce::WeakReference<EditView> self(this);
  // onRelease is bound to this same method. The nested call finds both the hold and the running
  // flag cleared, so it ends without a second stop, and the outer call reports the stop once.
  if (editedButton.clearHold() && editedButton.onRelease) {
    editedButton.onRelease();
    if (self == nullptr)
      return;
  }
  if (wasRunning && onStopEdited)
    onStopEdited();
}

void EditView::toggleEditedAudition() {
  const bool wasRunning = editedAuditionRunning;
  if (!wasRunning && hasEditableSound() && isEnabled()) {
    juce::WeakReference<EditView> self(this);
    editedAuditionRunning = true;
    if (onPlayEdited)
      onPlayEdited();
    if (self == nullptr)
      return;
    // In hold mode the audition runs on until the next toggle. In the other modes start and stop
    // follow each other directly, like a short tap on the button.
    if (shownPlayback.mode() == domain::PadPlaybackMode::hold)
      return;
  }
  stopAudition();
}

} // namespace sorvane::prototype
