/*
 * Sets up the pitch, stretch and tempo controls and turns their edits into one pitch in cents and
 * one time ratio. Edits go out through callbacks, while applyPitch and applyTimeStretch bring the
 * values to the playing source. Both rely on applyPlaybackTransform, which compares against the
 * stored values, so those are updated only after it returns. A drag records its starting state so
 * that it can be undone. Callbacks may destroy the view, so code that continues after one checks a
 * safe pointer first.
 */
#include "sampler/view/SamplerView.h"

#include "app/ui/ThemeColours.h"
#include "platform/Rounding.h"

#include <cmath>

namespace sorvane::prototype {

namespace {

constexpr double pi = juce::MathConstants<double>::pi;

// The range is symmetric around 0 in whole steps, so neutral is the midpoint of the knob's travel.
void setUpPitchKnob(ui::SampleParameterControl& knob, double limit, int sensitivity, const juce::String& title,
                    const juce::String& tooltip) {
  knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
  knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
  knob.setRange(-limit, limit, 1.0);
  // The sweep is 1.5 pi, or 270 degrees, and its midpoint is 2 pi, so a value of 0 points straight
  // up.
  knob.setRotaryParameters(static_cast<float>(1.25 * pi), static_cast<float>(2.75 * pi), true);
  knob.wheelStepsByInterval = true;
  knob.setDoubleClickReturnValue(true, 0.0);
  knob.getProperties().set("bipolar", true);
  knob.setWantsKeyboardFocus(true);
  // A click leaves the focus where it is, so text still being typed in a field is not committed by
  // a focus loss before the drag starts and beginPitchGesture reads it.
  knob.setMouseClickGrabsKeyboardFocus(false);
  knob.setSliderSnapsToMousePosition(false);
  // This is the drag distance in pixels for the full range: 960 over 48 semitones is 20 pixels
  // each, and 180 over 198 cents is a little under one pixel per cent.
  knob.setMouseDragSensitivity(sensitivity);
  knob.setTitle(title);
  knob.setTooltip(tooltip);
}

void setUpPitchField(ui::SampleParameterField& field, const juce::String& title, const juce::String& tooltip) {
  // This limits the characters, not their order, so text such as "1-2" can still be entered and
  // parseDecimal has to reject it.
  field.setInputRestrictions(12, "-+.0123456789");
  field.setSelectAllWhenFocused(true);
  field.setFont(juce::Font(12.0f));
  field.setJustification(juce::Justification::centred);
  field.setBorder(juce::BorderSize<int>(1, 2, 1, 2));
  field.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
  field.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
  ui::setThemeColour(field, juce::TextEditor::textColourId, juce::Colour(0xfff3f1ea));
  ui::setThemeColour(field, juce::TextEditor::focusedOutlineColourId, juce::Colour(0xfff0a83a));
  field.setTitle(title);
  field.setTooltip(tooltip);
}

// A complete finite decimal number, every character used.
std::optional<double> parseDecimal(const juce::String& text) {
  const auto trimmed = text.trim();
  if (trimmed.isEmpty())
    return std::nullopt;
  const auto utf8 = trimmed.toStdString();
  char* end = nullptr;
  const double value = std::strtod(utf8.c_str(), &end);
  // strtod stops at the first character it cannot use, so "3.5-" leaves the end pointer short of
  // the text and is refused.
  if (end != utf8.c_str() + utf8.size() || !std::isfinite(value))
    return std::nullopt;
  // strtod reads hexadecimal and "inf" too; only plain decimals count.
  if (trimmed.containsAnyOf("xXpPeEiInN"))
    return std::nullopt;
  return value;
}

} // namespace

void SamplerView::initialisePitchControls() {
  semitoneUnitLabel.setFont(juce::Font(10.0f));
  semitoneUnitLabel.setJustificationType(juce::Justification::centred);
  pitchCaption.setText("Pitch", juce::dontSendNotification);
  pitchCaption.setJustificationType(juce::Justification::centred);
  pitchCaption.setTitle("Sampler pitch and time engine");
  pitchCaption.setTooltip("Pitch and time engine: Orlith. Click Pitch to choose.");
  pitchCaption.setClickAction([this] { showStretchEngineMenu(); });
  stretchCaption.setText("Stretch", juce::dontSendNotification);
  stretchCaption.setJustificationType(juce::Justification::centred);
  stretchCaption.icon = ui::MenuIcon::stretch;
  stretchCaption.showsIcon = true;

  setUpPitchKnob(semitoneControl, 24.0, 960, "Sampler pitch in semitones",
                 "Drag or scroll in whole semitones. Shift bypasses the neutral detent. Double-click or "
                 "Alt/Option-click to reset semitones.");
  setUpPitchKnob(finePitchControl, 99.0, 180, "Sampler fine pitch in cents",
                 "Fine-tune one cent at a time. Shift bypasses the neutral detent. Double-click or Alt/Option-click "
                 "to reset cents.");
  finePitchControl.compactKnob = true;
  setUpPitchField(semitoneField, "Sampler pitch | semitones",
                  "Drag up/down or scroll in whole semitones, from -24 to +24. Double-click to type; click elsewhere "
                  "or Return to apply, Escape cancels. Shift bypasses the neutral detent. Alt/Option-click resets "
                  "semitones. Cue pads sharing this source follow the live pitch.");
  setUpPitchField(finePitchField, "Sampler fine pitch | cents",
                  "Fine pitch from -99 to +99 cents. Return applies, Escape cancels. Cue pads sharing this source "
                  "follow the live pitch.");
  semitoneField.setPartner(&semitoneControl, 0);

  sourceTempoCaption.setText("Source BPM", juce::dontSendNotification);
  targetTempoCaption.setText("Target BPM", juce::dontSendNotification);
  processingStatusLabel.setTitle("Sampler processing status");

  // The handlers capture the knob pointer and the flag by value. The knobs are members of this
  // view, so the pointers stay valid for as long as the handlers do.
  for (auto* knob : {&semitoneControl, &finePitchControl}) {
    const bool cents = knob == &finePitchControl;
    knob->onGestureStart = [this, cents] { beginPitchGesture(cents); };
    knob->onValueChange = [this] { pitchKnobChanged(); };
    knob->onGestureEnd = [this, knob] { endPitchGesture(*knob); };
  }
  for (auto* field : {&semitoneField, &finePitchField}) {
    const bool cents = field == &finePitchField;
    field->onReturnKey = [this, cents] { commitPitchField(cents); };
    // Escape rewrites both fields from the knobs, which drops typed text without touching the
    // pitch.
    field->onEscapeKey = [this] { refreshPitchFields(); };
    field->onFocusLostWithCause = [this, field, cents](juce::Component::FocusChangeType cause) {
      // A dialog taking the focus is no decision to apply the typed value.
      const auto* modal = juce::Component::getCurrentlyModalComponent();
      // The field itself, or a modal window that contains it, does not count as blocking, so
      // moving focus inside such a window still commits.
      const bool blocked = modal != nullptr && modal != field && !modal->isParentOf(field);
      if (cause == juce::Component::focusChangedDirectly && field->isOnDesktop() && field->isShowing() && blocked)
        return;
      commitPitchField(cents);
    };
  }
  refreshPitchFields();
}

void SamplerView::initialiseTimeControls() {
  stretchControl.setSliderStyle(juce::Slider::RotaryVerticalDrag);
  stretchControl.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 20);
  stretchControl.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
  stretchControl.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
  stretchControl.setRange(50.0, 200.0, 0.1);
  // Set without notification, so starting at 100 percent is not taken for an edit.
  stretchControl.setValue(100.0, juce::dontSendNotification);
  stretchControl.setNumDecimalPlacesToDisplay(1);
  stretchControl.setTextValueSuffix(" %");
  stretchControl.setDoubleClickReturnValue(true, 100.0);
  stretchControl.setMouseDragSensitivity(440);
  stretchControl.wheelScale = 0.5f;
  stretchControl.setRotaryParameters(static_cast<float>(1.25 * pi), static_cast<float>(2.75 * pi), true);
  stretchControl.setTitle("Sampler Stretch in duration percent");
  stretchControl.setTooltip("Change duration from 50 to 200 percent without changing pitch. Hear changes while "
                            "dragging. 100 percent restores the original duration; double-click or Alt/Option-click "
                            "to reset. Shift bypasses the neutral detent. External tempo controls Stretch while "
                            "tempo follow is enabled.");
  // The text box is editable once the style above has built it.
  stretchControl.setTextBoxIsEditable(true);

  // Added without being made visible; showing them is left to other code.
  addChildComponent(sourceTempoControl);
  addChildComponent(targetTempoControl);
  sourceTempoControl.setTitle("Source tempo in BPM");
  targetTempoControl.setTitle("Target tempo in BPM");
  for (auto* control : {&sourceTempoControl, &targetTempoControl})
    control->setRange(SamplerTempoOptions::minimumBpm, SamplerTempoOptions::maximumBpm, 0.0);
  sourceTempoControl.setTooltip("Source BPM label. A dash means unknown. Confirm saves the label; Apply tempo fits "
                                "playback to the target.");
  targetTempoControl.setTooltip("Project tempo for browser matching and synced Delay/Echo. Apply tempo fits this "
                                "source and its cue pads without changing pitch.");
  followHostToggle.setTooltip("Use DAW tempo for source timing, browser matching and synced Delay/Echo. Play and "
                              "Stop stay manual.");
  followHostToggle.setMouseClickGrabsKeyboardFocus(false);

  // Records everything abortStretchGesture needs to undo the drag. The gesture is active only if
  // the knob may act now, which excludes a missing source, running work and a followed host tempo.
  stretchControl.onGestureStart = [this] {
    stretchGesture.cancelled = false;
    stretchGesture.active = source.has_value() && !sourceBusy && !operationRunning && !followHostTempo;
    stretchGesture.changed = false;
    stretchGesture.shown = {sourceBpm, targetBpm, followHostTempo};
    stretchGesture.applied = appliedTempoOptions;
    stretchGesture.playback = playbackTempoOptions;
    stretchGesture.ratio = playbackTimeRatio;
  };
  stretchControl.onValueChange = [this] {
    // After an abort the mouse may still be down, so further movement is answered by putting the
    // knob back to the ratio in use.
    if (stretchGesture.cancelled) {
      syncStretchKnob();
      return;
    }
    if (stretchGesture.active)
      stretchGesture.changed = true;
    applyStretchKnob();
  };
  stretchControl.onGestureEnd = [this] {
    // The end of an aborted drag only clears the flag, so the undone value is not applied again.
    if (std::exchange(stretchGesture.cancelled, false))
      return;
    const bool apply = stretchGesture.active && stretchGesture.changed;
    // Cleared before the call below, because applyStretchKnob stops short of applyTempoOptions
    // while a gesture is active.
    stretchGesture.active = stretchGesture.changed = false;
    if (apply)
      applyStretchKnob();
  };
}

// Adds both knobs into cents: -3 semitones and -25 cents give -325. Rounding removes any fraction
// left by the floating-point sum.
int SamplerView::knobPitch() const {
  return static_cast<int>(
      platform::roundHalfAwayFromZero(semitoneControl.getValue() * 100.0 + finePitchControl.getValue()));
}

// Integer division truncates towards zero, so both parts keep the sign of the pitch: -250 becomes
// -2 semitones and -50 cents.
void SamplerView::setKnobsToPitch(int cents) {
  semitoneControl.setValue(cents / 100, juce::dontSendNotification);
  finePitchControl.setValue(cents % 100, juce::dontSendNotification);
}

void SamplerView::refreshPitchFields() {
  for (auto [field, knob] :
       {std::pair{&semitoneField, &semitoneControl}, std::pair{&finePitchField, &finePitchControl}}) {
    field->editText.clear();
    field->displayText.clear();
    field->setText(juce::String(static_cast<int>(knob->getValue())), juce::dontSendNotification);
  }
}

// Reads a field without changing it or the knob. On unusable text it shows a hint, returns false
// and leaves the value alone.
bool SamplerView::parsePitchField(bool cents, double& value) {
  auto& field = cents ? finePitchField : semitoneField;
  const auto& knob = cents ? finePitchControl : semitoneControl;
  const auto parsed = parseDecimal(field.getText());
  if (!parsed) {
    showStatus(cents ? centsEntryText : semitoneEntryText, false);
    return false;
  }
  // Clamped to the knob's range, then rounded with halves away from zero: in the semitone field
  // "30" gives 24 and "-2.5" gives -3.
  value = platform::roundHalfAwayFromZeroToDouble(std::clamp(*parsed, knob.getMinimum(), knob.getMaximum()));
  return true;
}

void SamplerView::commitPitchField(bool cents) {
  if (!source || sourceBusy || operationRunning || pitchGesture.active)
    return;
  double value = 0.0;
  if (!parsePitchField(cents, value))
    return;
  // pitchKnobChanged discards the new value while this flag is set, so it is cleared first.
  pitchGesture.cancelled = false;
  juce::Component::SafePointer<SamplerView> alive(this);
  (cents ? finePitchControl : semitoneControl).setValue(value, juce::sendNotificationSync);
  // Needed even when the knob already had this value, since no change is sent then and text such
  // as "2.0" would stay instead of becoming "2".
  if (alive != nullptr)
    refreshPitchFields();
}

// Saves the knob positions and pitch, then takes over text typed but not yet committed for the
// other knob. If a semitone drag starts while the cents field says "30", the cents knob moves to
// 30 first, so the drag works from the combined pitch. The gesture counts as synced only if both
// fields parse.
void SamplerView::beginPitchGesture(bool fromCentsKnob) {
  pitchGesture = {true, false, false, false, semitoneControl.getValue(), finePitchControl.getValue(), pitchCents};
  if (!source || sourceBusy || operationRunning)
    return;
  double semitones = 0.0, cents = 0.0;
  const bool semitonesParse = parsePitchField(false, semitones);
  const bool centsParse = parsePitchField(true, cents);
  if (!semitonesParse || !centsParse)
    return;
  if (fromCentsKnob)
    semitoneControl.setValue(semitones, juce::dontSendNotification);
  else
    finePitchControl.setValue(cents, juce::dontSendNotification);
  pitchGesture.synced = true;
}

void SamplerView::pitchKnobChanged() {
  if (pitchGesture.cancelled) {
    applyPitch(pitchCents, false);
    return;
  }
  // A field held unusable text when the drag began, so the knobs return to their starting
  // positions. The fields are not refreshed, which leaves the typed text there to be corrected.
  if (pitchGesture.active && !pitchGesture.synced) {
    semitoneControl.setValue(pitchGesture.semitones, juce::dontSendNotification);
    finePitchControl.setValue(pitchGesture.cents, juce::dontSendNotification);
    return;
  }
  refreshPitchFields();
  if (pitchGesture.active)
    pitchGesture.changed = true;
  juce::Component::SafePointer<SamplerView> alive(this);
  requestLivePitch();
  // During a drag only the live pitch follows; processing is requested once, by endPitchGesture.
  // Changes outside a drag request it at once.
  if (alive != nullptr && !pitchGesture.active)
    fire(processSource);
}

// Hands a changed pitch to the applyPitchShift callback and does not store it here. When the edit
// cannot be accepted, the current pitch is applied again, which outside a drag puts the knobs and
// fields back.
void SamplerView::requestLivePitch() {
  const int cents = knobPitch();
  if (!applyPitchShift || !source || sourceBusy || operationRunning) {
    applyPitch(pitchCents, false);
    return;
  }
  if (cents != pitchCents)
    applyPitchShift(cents);
}

void SamplerView::endPitchGesture(ui::SampleParameterControl& knob) {
  if (!pitchGesture.active) {
    pitchGesture.cancelled = false;
    return;
  }
  // A reset counts as an edit even if no change was recorded during the gesture.
  const bool keep = pitchGesture.synced && (pitchGesture.changed || knob.resetInProgress);
  const auto recorded = pitchGesture;
  // Cleared before the pitch is requested, so that applyPitch no longer treats the drag as running
  // and brings the knobs and fields into line.
  pitchGesture.active = pitchGesture.changed = pitchGesture.synced = pitchGesture.cancelled = false;
  if (keep) {
    refreshPitchFields();
    juce::Component::SafePointer<SamplerView> alive(this);
    requestLivePitch();
    if (alive != nullptr)
      fire(processSource);
    return;
  }
  // Also undoes the value beginPitchGesture took from the other field, so a press without movement
  // leaves both knobs as they were.
  semitoneControl.setValue(recorded.semitones, juce::dontSendNotification);
  finePitchControl.setValue(recorded.cents, juce::dontSendNotification);
}

// Ends a running drag from outside. If it had changed the pitch, the starting pitch is applied
// again and pending processing is cancelled; otherwise the knobs are only brought back to the
// current pitch.
void SamplerView::abortPitchGesture() {
  const auto recorded = pitchGesture;
  const bool revert = recorded.active && recorded.synced && recorded.changed;
  const bool cancelled = recorded.cancelled || recorded.active;
  semitoneControl.abandonPendingGesture();
  finePitchControl.abandonPendingGesture();
  pitchGesture.active = pitchGesture.changed = pitchGesture.synced = false;
  pitchGesture.cancelled = cancelled;
  if (revert) {
    semitoneControl.setValue(recorded.semitones, juce::dontSendNotification);
    finePitchControl.setValue(recorded.cents, juce::dontSendNotification);
    // With stopOnFailure set, the old pitch is stored even if playback cannot follow it; the
    // source is stopped instead.
    applyPitch(recorded.pitch, true);
    fire(cancelPendingProcessing);
  } else {
    applyPitch(pitchCents, false);
  }
}

void SamplerView::endPendingTimeAndPitchEdits() {
  abortPitchGesture();
  abortStretchGesture();
}

// Makes a pitch current for the playing source, the cue pads and the controls. If playback refuses
// it, the old pitch stays and false is returned, unless stopOnFailure is set: then the source
// stops and the new pitch is stored anyway.
bool SamplerView::applyPitch(int cents, bool stopOnFailure) {
  cents = std::clamp(cents, -maximumPitchCents, maximumPitchCents);
  if (!applyPlaybackTransform(cents, playbackTimeRatio)) {
    if (stopOnFailure) {
      stopSourcePlayback();
    } else {
      setKnobsToPitch(pitchCents);
      refreshPitchFields();
      showStatus(pitchFailedText, false);
      return false;
    }
  }
  // Stored only now, because applyPlaybackTransform compares against the old value and would
  // otherwise see nothing to do.
  pitchCents = cents;
  audio.setCuePitch(pitchCents, static_cast<std::uint8_t>(stretchEngine));
  if (pitchCents != 0)
    clearPreparedPlayback();
  // While a drag runs, its knob positions are left to the user.
  if (pitchGesture.active)
    return true;
  semitoneControl.abandonPendingGesture();
  finePitchControl.abandonPendingGesture();
  pitchGesture.active = pitchGesture.changed = pitchGesture.synced = false;
  // Different knob positions can mean the same pitch: 2 semitones and -30 cents make 170, which
  // setKnobsToPitch would turn into 1 and 70. Comparing totals keeps the user's own split.
  if (knobPitch() != pitchCents)
    setKnobsToPitch(pitchCents);
  refreshPitchFields();
  return true;
}

// Brings the audible source to the given pitch and ratio. It returns true when there is nothing to
// change, including when the source is not playing, and false when the change was needed but could
// not be made. Storing the values is left to the caller.
bool SamplerView::applyPlaybackTransform(int cents, double ratio) {
  if (!sourcePlaying || !audio.auditionActive() || !audio.isAuditionSource(sourcePlayback, preparedPlayback))
    return true;
  if (cents == pitchCents && ratio == playbackTimeRatio)
    return true;
  const auto engineByte = static_cast<std::uint16_t>(stretchEngine);
  // Unprepared playback can change pitch and ratio while it runs, without a restart.
  if (preparedPlayback == nullptr)
    return audio.switchSourceEngine(sourcePlayback, cents, ratio, engineByte, orlithSource);
  // Prepared audio may keep playing at neutral settings; any other setting means going back to the
  // source playback below.
  if (cents == 0 && ratio == 1.0)
    return true;
  if (stretchEngine == domain::StretchEngine::Orlith && orlithSource == nullptr)
    return false;
  const auto playback = sourcePlayback;
  const auto sourceAudio = source ? source->audio : nullptr;
  juce::Component::SafePointer<SamplerView> alive(this);
  drainMidiCaptures();
  // Draining can run code that changes the source or destroys the view, so everything read before
  // it is checked again.
  if (alive == nullptr || playback != sourcePlayback || !source || source->audio != sourceAudio || !sourcePlaying ||
      playback == nullptr || !audio.auditionActive())
    return false;
  // Draining may also have dropped the prepared audio, in which case the simple switch is enough.
  if (preparedPlayback == nullptr)
    return audio.switchSourceEngine(sourcePlayback, cents, ratio, engineByte, orlithSource);
  if (!audio.isAuditionSource(nullptr, preparedPlayback))
    return false;
  const auto head = readPlayheadFrame();
  const auto sourceRate = static_cast<std::uint64_t>(sourceAudio->sampleRate());
  const auto playbackRate = static_cast<std::uint64_t>(playback->sampleRate());
  // Converts the playhead from the source's rate to the playback's, rounded to nearest: frame 1000
  // at 44100 Hz becomes 1088 at 48000 Hz. The result is held to the last frame, or 0 for empty
  // audio, and a rate of 0 does not divide by zero.
  const auto frame = std::min((head * playbackRate + sourceRate / 2) / std::max<std::uint64_t>(1, sourceRate),
                              playback->frameCount() > 0 ? playback->frameCount() - 1 : 0);
  const bool started = audio.startPreview(playback, audio.auditionGeneration(), frame, playback->frameCount(), cents,
                                          ratio, static_cast<std::uint8_t>(stretchEngine), orlithSource);
  // The prepared audio is given up only once its replacement has started, so a failed start leaves
  // that state as it was.
  if (started) {
    preparedPlayback.reset();
    processingPreview = false;
    processingPeaks.clear();
    playbackGeneration = audio.outputGeneration();
    playheadFrame = head;
    rebuildVisiblePeaks();
    refreshMidiCapture();
    updateControls();
  }
  return started;
}

// Selects the engine and moves live playback over to it. Without force, a missing Orlith source or
// a failed switch shows a message and keeps the old engine; with force, playback is stopped if
// necessary and the engine is set regardless.
bool SamplerView::setStretchEngine(domain::StretchEngine engine, bool force) {
  if (engine == domain::StretchEngine::Orlith && sourcePlayback != nullptr && orlithSource == nullptr) {
    if (!force) {
      showStatus(orlithMessage.isNotEmpty() ? orlithMessage : juce::String(orlithUnpreparedText), false);
      return false;
    }
    if (sourcePlaying && preparedPlayback == nullptr)
      stopSourcePlayback();
  }
  if (engine != stretchEngine && sourcePlaying && preparedPlayback == nullptr && audio.auditionActive() &&
      audio.isAuditionSource(sourcePlayback, nullptr)) {
    drainMidiCaptures();
    if (!audio.switchSourceEngine(sourcePlayback, pitchCents, playbackTimeRatio, static_cast<std::uint16_t>(engine),
                                  orlithSource) &&
        audio.isAuditionSource(sourcePlayback, nullptr)) {
      // Reached only if the source is still being auditioned after the failed switch; if it has
      // ended meanwhile, the failure has no effect on the choice.
      if (force) {
        stopSourcePlayback();
      } else {
        showStatus(engineFailedText, false);
        return false;
      }
    }
  }
  stretchEngine = engine;
  audio.setCuePitch(pitchCents, static_cast<std::uint8_t>(stretchEngine));
  pitchCaption.setTooltip(juce::String("Pitch and time engine: ") +
                          (engine == domain::StretchEngine::Orlith ? "Orlith" : "Signalsmith") +
                          ". Click Pitch to choose.");
  return true;
}

bool SamplerView::setPreparedOrlithSource(const std::shared_ptr<const engine::DecodedAudio>& playback,
                                          std::shared_ptr<const orlith::PreparedSource> prepared,
                                          const juce::String& message) {
  // A result for a source that has since been replaced is refused. A null prepared source is
  // accepted along with its message, which setStretchEngine shows when Orlith is requested.
  if (playback == nullptr || playback != sourcePlayback)
    return false;
  orlithSource = std::move(prepared);
  orlithMessage = message;
  return true;
}

void SamplerView::showStretchEngineMenu() {
  if (!pitchCaption.isEnabled() || !source || !changeStretchEngine)
    return;
  juce::PopupMenu menu;
  menu.addItem(1, "Orlith", true, stretchEngine == domain::StretchEngine::Orlith);
  menu.addItem(2, "Signalsmith", true, stretchEngine == domain::StretchEngine::Signalsmith);
  engineMenuGeneration = sourceGeneration;
  juce::Component::SafePointer<SamplerView> alive(this);
  const auto generation = sourceGeneration;
  // The menu returns at once and answers later, so the callback holds a safe pointer and the
  // generation of the source it was opened for.
  menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&pitchCaption).withMinimumWidth(140),
                     [alive, generation](int result) {
                       if (auto* view = alive.getComponent())
                         view->stretchEngineChosen(result, generation);
                     });
}

void SamplerView::stretchEngineChosen(int result, std::uint64_t generation) {
  // Checks the conditions again, since the source or the controls may have changed while the menu
  // was open. Dismissing the menu gives 0 and ends here.
  if ((result != 1 && result != 2) || !pitchCaption.isEnabled() || !pitchCaption.isShowing() || !source ||
      generation != sourceGeneration || !changeStretchEngine)
    return;
  const auto choice = result == 1 ? domain::StretchEngine::Orlith : domain::StretchEngine::Signalsmith;
  if (choice != stretchEngine)
    changeStretchEngine(choice);
}

// Fits playback to the tempo options. They are stored only after playback accepts the ratio, or
// after it has been stopped because stopOnFailure is set.
bool SamplerView::applyTimeStretch(TempoOptions options, bool stopOnFailure) {
  if (!options.usable())
    return false;
  // The ratio scales duration and is rounded to thousandths: 120 BPM to 90 BPM gives 1.333, which
  // plays longer. The limits allow 0.067 to 15.
  const double ratio =
      std::clamp(platform::roundHalfAwayFromZeroToDouble(options.sourceBpm / options.targetBpm * 1000.0), 67.0,
                 15000.0) /
      1000.0;
  if (!applyPlaybackTransform(pitchCents, ratio)) {
    if (stopOnFailure) {
      stopSourcePlayback();
    } else {
      // Once the kit has sent its tempo, the target is the kit's to keep.
      if (!kitTempoReceived) {
        targetBpm = ownTargetBpm = playbackTempoOptions.targetBpm;
        targetTempoControl.setTempo(targetBpm, juce::dontSendNotification);
      }
      syncStretchKnob();
      showStatus(stretchFailedText, false);
      return false;
    }
  }
  playbackTempoOptions = options;
  playbackTimeRatio = ratio;
  if (ratio != 1.0)
    clearPreparedPlayback();
  return true;
}

// The ratio can go beyond the knob's range, so 2.5 shows as 200 percent. No notification is sent,
// so showing it does not change the tempo.
void SamplerView::syncStretchKnob() {
  stretchControl.setValue(std::clamp(playbackTimeRatio * 100.0, 50.0, 200.0), juce::dontSendNotification);
}

void SamplerView::applyStretchKnob() {
  if (!source || sourceBusy || operationRunning || followHostTempo || !applyTempoOptions) {
    syncStretchKnob();
    return;
  }
  // Duration percent becomes a target tempo: a 120 BPM source at 80 percent needs 150 BPM.
  const double target = std::clamp(sourceBpm * 100.0 / stretchControl.getValue(), SamplerTempoOptions::minimumBpm,
                                   SamplerTempoOptions::maximumBpm);
  const TempoOptions options{sourceBpm, target, followHostTempo};
  if (!kitTempoReceived) {
    targetBpm = ownTargetBpm = target;
    targetTempoControl.setTempo(target, juce::dontSendNotification);
  }
  juce::Component::SafePointer<SamplerView> alive(this);
  fire(storeTempoOptions, options);
  // During a drag the options are only passed to storeTempoOptions; applying them waits for the
  // release.
  if (alive == nullptr || stretchGesture.active)
    return;
  applyTempoOptions(options);
  // Shows the ratio actually in use, which clamping, rounding or a failure may have made different
  // from the knob's position.
  if (alive != nullptr)
    syncStretchKnob();
}

void SamplerView::abortStretchGesture() {
  const auto recorded = stretchGesture;
  const bool revert = recorded.active && recorded.changed;
  // Set before the gesture is abandoned, so a change or end that this triggers is not taken for an
  // edit.
  stretchGesture.cancelled = recorded.cancelled || recorded.active;
  stretchControl.abandonPendingGesture();
  stretchGesture.active = false;
  if (!revert)
    return;
  sourceBpm = recorded.shown.sourceBpm;
  targetBpm = recorded.shown.targetBpm;
  followHostTempo = recorded.shown.followHostTempo;
  sourceTempoControl.setTempo(sourceBpm, juce::dontSendNotification);
  targetTempoControl.setTempo(targetBpm, juce::dontSendNotification);
  appliedTempoOptions = recorded.applied;
  // Runs before the ratio is restored below, because it compares against the current one. If
  // playback cannot return to the old ratio it is stopped, and the recorded values are restored
  // either way.
  if (!applyPlaybackTransform(pitchCents, recorded.ratio))
    stopSourcePlayback();
  playbackTempoOptions = recorded.playback;
  playbackTimeRatio = recorded.ratio;
  syncStretchKnob();
  fire(cancelPendingProcessing);
}

} // namespace sorvane::prototype
