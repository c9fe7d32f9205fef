/*
 * Converts between the edit settings and the texts and knobs that show them, and hands changes on
 * to the callbacks. Typed text is parsed into a copy of workingSettings, which replaces the
 * original only if parsing and checking succeed; a knob writes to workingSettings directly inside
 * a gesture. Both paths then rewrite the controls through refreshFields and finish in
 * applyWorkingSettings, which compares with appliedSettings and calls onApply. Live changes sent
 * on the way stay pending until they are applied or cancelled. Callbacks may destroy the view, so
 * code that continues after one checks a weak reference first.
 */
#include "edit/view/EditView.h"
#include "edit/view/SampleEffectsPanel.h"
#include "edit/view/SampleEqualizerPanel.h"

#include "platform/Rounding.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::prototype {

namespace {

// Indexed by field. The first four entries are empty because the trim and fade fields build their
// message from the current unit.
constexpr const char* messages[] = {"",
                                    "",
                                    "",
                                    "",
                                    "Enter a gain between -96 and +24 dB.",
                                    "Enter a duration between 50 and 200 percent.",
                                    "Enter a pitch between -24 and +24 semitones.",
                                    "Enter fine pitch between -99 and +99 cents.",
                                    "Enter a start shift between 0 and 2000 milliseconds."};
constexpr const char* unitMessage = "Complete the trim or fade value before changing its unit.";
constexpr const char* trimTitles[] = {"Trim start", "Trim end", "Fade in", "Fade out"};
constexpr const char* trimCaptions[] = {"Start", "End", "Fade in", "Fade out"};
constexpr const char* trimNames[] = {"Trim start | source frame", "Trim end | exclusive frame", "Fade in | frames",
                                     "Fade out | frames"};

int roundHalfAway(double value) {
  return static_cast<int>(platform::roundHalfAwayFromZero(value));
}

juce::String withoutLeadingPlus(juce::String text) {
  return text.startsWithChar('+') ? text.substring(1) : text;
}

// Time in permille as a percent with one decimal.
juce::String percentText(int permille) {
  // Splits off the last digit, so 1005 becomes "100.5".
  return juce::String(permille / 10) + "." + juce::String(permille % 10);
}

juce::String gainText(int milliDecibels, int decimals) {
  return fixedDecimalText(static_cast<long double>(milliDecibels) / 1000.0L, decimals);
}

} // namespace

// Gives the length in frames after trimming and time stretching. An unset trim end means the end
// of the source, and an end at or before the start counts as zero frames.
std::uint64_t EditView::renderedLength(const domain::SampleEditSettings& settings) const {
  if (sound == nullptr)
    return 1;
  const auto end = settings.trimEnd.value_or(sound->frameCount());
  const auto trimmed = end > settings.trimStart ? end - settings.trimStart : 0;
  try {
    return domain::stretchedFrameCount(trimmed, settings.timePermille);
  } catch (const std::length_error&) {
    // A length too large to represent saturates, so the fades are then practically unlimited
    // instead of the edit failing.
    return std::numeric_limits<std::uint64_t>::max();
  }
}

// A fade has to stay at least one frame shorter than the rendered sound: 1000 frames allow 999,
// and lengths of 0 or 1 allow none.
std::uint64_t EditView::fadeMaximum(const domain::SampleEditSettings& settings) const {
  const auto rendered = renderedLength(settings);
  return rendered < 2 ? 0 : rendered - 1;
}

void EditView::checkSettings(const domain::SampleEditSettings& settings) const {
  settings.validate();
  if (sound != nullptr)
    settings.validateForSource(sound->frameCount());
}

juce::String EditView::fieldTextToParse(int index) const {
  const auto& field = parameterFields[index];
  if (field.showingDisplayText && field.getText() == field.displayText)
    return field.editText;
  return field.getText();
}

// Parses one field into the given settings. Text that can't be read sets a status message and
// returns false with the settings untouched, while a number out of range is clamped: a gain of 200
// becomes 24000 thousandths of a decibel.
bool EditView::parseNumericField(int index, domain::SampleEditSettings& settings) {
  const auto text = fieldTextToParse(index);
  if (index >= Gain) {
    double value = 0.0;
    if (!parseDecimalText(withoutLeadingPlus(text), value)) {
      setStatusMessage(messages[index]);
      return false;
    }
    switch (index) {
    case Gain:
      settings.gain = roundHalfAway(std::clamp(value, -96.0, 24.0) * 1000.0);
      break;
    case Stretch:
      if (value != settings.timePermille / 10.0)
        settings.timePermille = static_cast<std::uint16_t>(roundHalfAway(std::clamp(value, 50.0, 200.0) * 10.0));
      break;
    case Pitch:
      // The typed semitones are combined with the cents already held, so 3 typed with 20 cents
      // gives 320. FinePitch does the reverse.
      settings.pitchCents = std::clamp(roundHalfAway(std::clamp(value, -24.0, 24.0)) * 100 + pitchCents, -2499, 2499);
      break;
    case FinePitch:
      settings.pitchCents =
          std::clamp(pitchSemitones * 100 + roundHalfAway(std::clamp(value, -99.0, 99.0)), -2499, 2499);
      break;
    default:
      settings.effects.shiftMilliseconds =
          static_cast<decltype(settings.effects.shiftMilliseconds)>(roundHalfAway(std::clamp(value, 0.0, 2000.0)));
      break;
    }
  } else {
    const auto frames = parseTrimText(text, sourceRate(), trimUnit);
    if (!frames) {
      setStatusMessage(trimUnit == Frames ? juce::String("Enter a whole frame number.")
                                          : "Enter a non-negative time in " + trimUnitName(trimUnit) + ".");
      return false;
    }
    const auto total = sourceFrames();
    switch (index) {
    case TrimStart: {
      const auto end = settings.trimEnd.value_or(total);
      // The start is kept at least one frame before the end: with an end of 500, typing 800 gives
      // 499.
      settings.trimStart = std::min(*frames, end - 1);
      break;
    }
    case TrimEnd: {
      const auto end = std::clamp(*frames, settings.trimStart + 1, total);
      if (end == total && !appliedSettings.trimEnd)
        settings.trimEnd.reset();
      else
        settings.trimEnd = end;
      break;
    }
    case FadeIn:
      settings.fadeIn = *frames;
      break;
    default:
      settings.fadeOut = *frames;
      break;
    }
  }
  // Done for each field, since a new trim or time value can shorten the sound below a fade that
  // fitted before.
  const auto maximum = fadeMaximum(settings);
  settings.fadeIn = std::min(settings.fadeIn, maximum);
  settings.fadeOut = std::min(settings.fadeOut, maximum);
  checkSettings(settings);
  return true;
}

// Applies one field's text. Nothing happens during a knob gesture, because the gesture owns
// workingSettings until it ends.
void EditView::commitNumericField(int index) {
  if (!hasEditableSound() || knobGesture.active)
    return;
  auto copy = workingSettings;
  if (!parseNumericField(index, copy)) {
    // refreshFields replaces the status text, so the parse message is saved and put back
    // afterwards.
    const auto message = statusLabel.getText();
    refreshFields(false, 0);
    setStatusMessage(message);
    return;
  }
  // The copy holds only the pitch total, so the typed text is read again to learn which semitone
  // was meant. This has to happen before refreshFields overwrites that text.
  if (index == Pitch) {
    double value = 0.0;
    if (parseDecimalText(withoutLeadingPlus(fieldTextToParse(Pitch)), value)) {
      pitchSemitones = roundHalfAway(std::clamp(value, -24.0, 24.0));
      pitchCents = copy.pitchCents - pitchSemitones * 100;
    }
  } else if (index == FinePitch) {
    pitchCents = copy.pitchCents - pitchSemitones * 100;
  }
  workingSettings = copy;
  refreshFields(false, 0);
  refreshWaveforms();
  ScopedCommitOrigin origin(*this, index);
  applyWorkingSettings();
}

// Rewrites the fields from workingSettings, which drops typed text that wasn't committed. It
// returns false during a marker press or knob gesture, so Escape then counts as unhandled.
bool EditView::discardNumericInput() {
  if (editingSuspended || markerPress != 0 || knobGesture.active)
    return false;
  refreshFields(false, 0);
  return true;
}

void EditView::storeFieldTexts(int index, const juce::String& exact, const juce::String& display) {
  auto& field = parameterFields[index];
  field.editText = exact;
  field.displayText = display;
  field.hasDisplayText = true;
  // A focused field shows the exact text for editing and the others the shorter form. The text is
  // set without a change notification.
  const bool focused = field.hasKeyboardFocus(true);
  field.showingDisplayText = !focused;
  field.setText(focused ? exact : display, false);
}

// Brings the controls in line with workingSettings. With keepTexts set, typed input and a pending
// refocus survive; otherwise both are discarded.
void EditView::refreshFields(bool keepTexts, int panelHint) {
  if (!keepTexts) {
    pendingRefocus.reset();
    refocusPending = false;
    inactiveFocus.reset();
  }
  const bool editable = hasEditableSound();
  for (auto& field : parameterFields)
    field.setEnabled(editable);
  reverseToggle.setEnabled(editable);
  parameterLabels[FinePitch].setTooltip(
      juce::String("Pitch and time engine: ") +
      (workingSettings.engine == domain::StretchEngine::Orlith ? "Orlith" : "Signalsmith") +
      ". Click Pitch to choose.");
  identityButton.setEnabled(sound != nullptr && identityEditable);
  normalizeToggle.setEnabled(editable);
  originalButton.setEnabled(editable && sourceActionsEnabled);
  editedButton.setEnabled(editable && sourceActionsEnabled);
  refreshEnablement();
  refreshViewButtons();
  // Has to run before the texts are rewritten, because it may read the old Pitch and FinePitch
  // texts to choose the split.
  syncPitchParts();

  if (!keepTexts) {
    // Without a sound these strings stay empty, which blanks the fields.
    std::array<juce::String, numericFieldCount> exact;
    std::array<juce::String, numericFieldCount> display;
    if (sound != nullptr) {
      const auto rate = sourceRate();
      const std::uint64_t frames[] = {workingSettings.trimStart, effectiveTrimEnd(), workingSettings.fadeIn,
                                      workingSettings.fadeOut};
      for (int i = 0; i < 4; ++i) {
        exact[i] = formatTrimExact(frames[i], rate, trimUnit);
        display[i] = formatTrimDisplay(frames[i], rate, trimUnit);
      }
      exact[Gain] = gainText(workingSettings.gain, 3);
      display[Gain] = trimNumberText(gainText(workingSettings.gain, 1));
      exact[Stretch] = percentText(workingSettings.timePermille);
      display[Stretch] = trimNumberText(exact[Stretch]);
      exact[Pitch] = juce::String(pitchSemitones);
      exact[FinePitch] = juce::String(pitchCents);
      exact[StartShift] = juce::String(static_cast<int>(workingSettings.effects.shiftMilliseconds));
      for (int i = Pitch; i <= StartShift; ++i)
        display[i] = exact[i];
    }
    for (int i = 0; i < numericFieldCount; ++i)
      storeFieldTexts(i, exact[i], display[i]);
  }

  if (effectsPanel != nullptr)
    effectsPanel->setSettings(workingSettings.effects, editable, titleLabel.getText(), panelHint != 0);
  updateEqualizerPanel(panelHint);

  refreshTrimUnitControls();
  refreshKnobs();
  reverseToggle.setToggleState(sound != nullptr && workingSettings.reverse, juce::dontSendNotification);
  normalizeToggle.setToggleState(sound != nullptr && workingSettings.normalized, juce::dontSendNotification);

  if (sound != nullptr) {
    setStatusMessage(audioReady ? juce::String() : juce::String("Waiting for audio."));
  } else {
    updatingLabel.setText({}, juce::dontSendNotification);
    updatingLabel.setTooltip({});
    updatingLabel.setVisible(false);
    setStatusMessage({});
  }
}

void EditView::refreshKnobs() {
  syncPitchParts();
  const double frames = static_cast<double>(sourceFrames());
  const double end = static_cast<double>(effectiveTrimEnd());
  const double trimStart = static_cast<double>(sound != nullptr ? workingSettings.trimStart : 0);
  const double fadeMax = static_cast<double>(fadeMaximum(workingSettings));
  const double rate = static_cast<double>(sourceRate());
  struct Setting {
    double minimum, maximum, interval, value, reset;
    std::optional<double> midPoint;
  };
  // The rows follow the field order. Trim start and trim end limit each other so that one frame
  // remains between them. The fade midpoint is a tenth of a second, or a quarter of the maximum if
  // that is less: at 48000 Hz it is 4800 frames, but 2000 when the maximum is 8000.
  const Setting settings[] = {
      {0.0, end - 1.0, 1.0, trimStart, 0.0, {}},
      {trimStart + 1.0, frames, 1.0, end, frames, {}},
      {0.0, fadeMax, 1.0, static_cast<double>(workingSettings.fadeIn), 0.0,
       fadeMax > 1.0 ? std::optional<double>(std::min(0.1 * rate, fadeMax / 4.0)) : std::nullopt},
      {0.0, fadeMax, 1.0, static_cast<double>(workingSettings.fadeOut), 0.0,
       fadeMax > 1.0 ? std::optional<double>(std::min(0.1 * rate, fadeMax / 4.0)) : std::nullopt},
      {-96.0, 24.0, 0.001, workingSettings.gain / 1000.0, 0.0, -12.0},
      {50.0, 200.0, 0.1, workingSettings.timePermille / 10.0, 100.0, {}},
      {-24.0, 24.0, 1.0, static_cast<double>(pitchSemitones), 0.0, {}},
      {-99.0, 99.0, 1.0, static_cast<double>(pitchCents), 0.0, {}},
      {0.0, 2000.0, 1.0, static_cast<double>(workingSettings.effects.shiftMilliseconds), 0.0, 350.0},
  };
  for (int i = 0; i < numericFieldCount; ++i) {
    const auto& setting = settings[i];
    auto& knob = parameterKnobs[i];
    // A slider needs a maximum above its minimum. An empty range, such as the trim start of a
    // one-frame source, is widened by one and the knob is disabled.
    const bool usable = setting.maximum > setting.minimum;
    const double maximum = usable ? setting.maximum : setting.minimum + 1.0;
    knob.setRange(setting.minimum, maximum, setting.interval);
    if (setting.midPoint && *setting.midPoint > setting.minimum && *setting.midPoint < maximum)
      knob.setSkewFactorFromMidPoint(*setting.midPoint);
    else
      knob.setSkewFactor(1.0);
    // The range is set before the value, since the slider limits a value to its current range.
    // Without a notification this can't lead back into knobValueChanged.
    knob.setValue(setting.value, juce::dontSendNotification);
    knob.setDoubleClickReturnValue(true, setting.reset, juce::ModifierKeys::altModifier);
    knob.setEnabled(hasEditableSound() && usable);
  }
}

void EditView::refreshEnablement() {
  // The tabs need only an idle view, while the editing controls also need an editable sound.
  const bool idle = !interactionUnderWay();
  const bool editing = hasEditableSound() && idle;
  resetButton.setEnabled(editing);
  parameterLabels[FinePitch].setEnabled(editing);
  editTab.setToggleState(!effectsShown && !equalizerShown, juce::dontSendNotification);
  equalizerTab.setToggleState(equalizerShown, juce::dontSendNotification);
  effectsTab.setToggleState(effectsShown, juce::dontSendNotification);
  for (auto* tab : {&editTab, &equalizerTab, &effectsTab})
    tab->setEnabled(idle);
  if (equalizerPanel != nullptr)
    equalizerPanel->setEnabled(editing);
}

// Keeps pitchSemitones * 100 + pitchCents equal to the pitch in workingSettings. A total has
// several splits, as 250 is 2 and 50 or 3 and -50, so the current split is kept if it still adds
// up, then the one in the field texts is tried.
void EditView::syncPitchParts() {
  const int pitch = workingSettings.pitchCents;
  if (pitchSemitones * 100 + pitchCents == pitch)
    return;
  double semitones = 0.0;
  double cents = 0.0;
  if (parseDecimalText(withoutLeadingPlus(parameterFields[Pitch].getText()), semitones) &&
      parseDecimalText(withoutLeadingPlus(parameterFields[FinePitch].getText()), cents)) {
    const int high = roundHalfAway(std::clamp(semitones, -24.0, 24.0));
    const int low = roundHalfAway(std::clamp(cents, -99.0, 99.0));
    if (high * 100 + low == pitch) {
      pitchSemitones = high;
      pitchCents = pitch - high * 100;
      return;
    }
  }
  // Division truncates toward zero, so both parts get the same sign: -250 becomes -2 and -50.
  pitchSemitones = pitch / 100;
  pitchCents = pitch % 100;
}

void EditView::refreshTrimUnitControls() {
  const bool navigable = canNavigateWaveform();
  for (int unit = 0; unit < 3; ++unit) {
    unitButtons[unit].setEnabled(navigable);
    unitButtons[unit].setToggleState(trimUnit == unit, juce::dontSendNotification);
  }
  for (int i = 0; i < 4; ++i) {
    auto& field = parameterFields[i];
    parameterLabels[i].setText(trimCaptions[i], juce::dontSendNotification);
    field.setTitle(trimUnit == Frames ? juce::String(trimNames[i])
                                      : juce::String(trimTitles[i]) + " | " + trimUnitName(trimUnit));
    const auto description = juce::String(i < 2 ? "Source position in " : "Fade duration after Time in ") +
                             trimUnitName(trimUnit) + ". Values align to the nearest sample frame.";
    field.setDescription(description);
    field.setTooltip(description + " Press Return or leave the field to apply. Escape discards your input.");
    // Frames are whole numbers, so the decimal point is accepted only for the time units.
    field.setInputRestrictions(20, trimUnit == Frames ? "0123456789" : ".0123456789");
  }
}

// Changes the unit of the trim and fade fields without committing them. The four texts are parsed
// in the old unit first, so a single unreadable one leaves the unit and all the texts as they
// were.
bool EditView::setTrimUnit(int unit) {
  if (unit == trimUnit) {
    refreshTrimUnitControls();
    return true;
  }
  if (unit < Milliseconds || unit > Frames) {
    refreshTrimUnitControls();
    return false;
  }
  if (sound != nullptr && !canNavigateWaveform()) {
    refreshTrimUnitControls();
    return false;
  }
  std::array<std::uint64_t, 4> parsed{};
  std::array<bool, 4> pending{};
  if (sound != nullptr) {
    const std::uint64_t current[] = {workingSettings.trimStart, effectiveTrimEnd(), workingSettings.fadeIn,
                                     workingSettings.fadeOut};
    for (int i = 0; i < 4; ++i) {
      const auto frames = parseTrimText(fieldTextToParse(i), sourceRate(), trimUnit);
      if (!frames) {
        setStatusMessage(unitMessage);
        refreshTrimUnitControls();
        return false;
      }
      parsed[i] = *frames;
      // Marks a value that was typed but not yet committed.
      pending[i] = *frames != current[i];
    }
  }
  trimUnit = unit;
  if (sound != nullptr) {
    for (int i = 0; i < 4; ++i) {
      auto& field = parameterFields[i];
      // Read before the text is replaced, so that a full selection can be restored on the new
      // text.
      const bool allSelected =
          field.getHighlightedRegion().getLength() == field.getTotalNumChars() && field.getTotalNumChars() > 0;
      const auto exact = formatTrimExact(parsed[i], sourceRate(), trimUnit);
      // A typed value is rewritten in the new unit as ordinary text with no display form, so it
      // still parses as the user's input when the field is committed.
      if (pending[i]) {
        field.hasDisplayText = false;
        field.showingDisplayText = false;
        field.setText(exact, false);
      } else {
        storeFieldTexts(i, exact, formatTrimDisplay(parsed[i], sourceRate(), trimUnit));
      }
      if (allSelected)
        field.selectAll();
    }
  }
  refreshTrimUnitControls();
  // Clears only the message set by this method and leaves others standing.
  if (statusLabel.getText() == unitMessage)
    setStatusMessage({});
  refreshWaveforms();
  return true;
}

void EditView::setStatusMessage(const juce::String& text) {
  statusLabel.setText(text, juce::dontSendNotification);
  statusLabel.setTooltip(text);
  const bool visible = text.isNotEmpty();
  // The layout gives the message a row of its own only while it is visible, so a new layout is
  // needed just when that changes.
  if (statusLabel.isVisible() != visible) {
    statusLabel.setVisible(visible);
    resized();
  }
}

// Makes workingSettings the applied state and reports it through onApply. If there is nothing to
// apply, a pending live change is cancelled instead.
void EditView::applyWorkingSettings() {
  if (!hasEditableSound()) {
    cancelLiveChange();
    return;
  }
  // With several samples selected, a commit that has an origin goes through even if the values
  // match, as does the gain rule below.
  if (workingSettings == appliedSettings && !(multiSelection && commitOrigin.has_value())) {
    cancelLiveChange();
    return;
  }
  // Setting a gain by hand switches normalizing off.
  if (workingSettings.gain != appliedSettings.gain || (multiSelection && commitOrigin == Gain)) {
    workingSettings.normalized = false;
    normalizeToggle.setToggleState(false, juce::dontSendNotification);
  }
  checkSettings(workingSettings);
  // A pitch or time change that had no live change yet, such as a typed one, sends one before it
  // is applied. That callback may destroy the view, hence the check.
  if (!livePreviewPending && (workingSettings.pitchCents != appliedSettings.pitchCents ||
                              workingSettings.timePermille != appliedSettings.timePermille)) {
    juce::WeakReference<EditView> self(this);
    sendLiveChange();
    if (self == nullptr)
      return;
  }
  // Pending state and appliedSettings are updated before the callback, so a call back into this
  // method finds nothing left to apply.
  livePreviewPending = false;
  appliedSettings = workingSettings;
  editedButton.setEnabled(hasEditableSound() && sourceActionsEnabled);
  if (onApply)
    onApply(workingSettings);
}

void EditView::sendLiveChange() {
  if (!onLiveChange)
    return;
  juce::WeakReference<EditView> self(this);
  // During a gesture the origin is the turned knob for the length of the callback. It is put back
  // only if the view still exists.
  const auto previous = commitOrigin;
  if (knobGesture.active)
    commitOrigin = knobGesture.index;
  livePreviewPending = true;
  onLiveChange(workingSettings);
  if (self != nullptr)
    commitOrigin = previous;
}

void EditView::cancelLiveChange() {
  // The flag is cleared before the callback, so a nested call can't cancel a second time.
  const bool pending = livePreviewPending;
  livePreviewPending = false;
  if (pending && onLiveChangeCancelled)
    onLiveChangeCancelled();
}

// Shortens the fades in workingSettings itself, so making the sound longer again doesn't bring the
// old fades back.
void EditView::clampFadesToRenderedLength() {
  const auto maximum = fadeMaximum(workingSettings);
  workingSettings.fadeIn = std::min(workingSettings.fadeIn, maximum);
  workingSettings.fadeOut = std::min(workingSettings.fadeOut, maximum);
}

// Starts a gesture for one knob and takes over the current settings, including typed text not yet
// committed if currentEditSettings returns it. Returns false if another gesture is running or the
// knob can't be used.
bool EditView::beginKnobGesture(int index) {
  if (!hasEditableSound())
    return false;
  if (editingSuspended || knobGesture.active)
    return false;
  if (!parameterKnobs[index].isEnabled())
    return false;
  knobGesture = {index, true};
  gestureChanged = false;
  suppressKnobGesture = false;
  const auto current = currentEditSettings();
  // With no valid settings the gesture still runs, but knobValueChanged then puts the knobs back
  // and endKnobGesture cancels instead of applying.
  gestureStartedValid = current.has_value();
  if (current) {
    workingSettings = *current;
    syncPitchParts();
    if (parameterKnobs[index].resetInProgress)
      refreshKnobs();
  }
  refreshViewButtons();
  refreshEnablement();
  return true;
}

// Writes a knob position into workingSettings. Changes to trim or time are followed by a fade
// clamp, since they can shorten the sound.
void EditView::writeKnobValue(int index, double value) {
  auto& settings = workingSettings;
  switch (index) {
  case Gain:
    settings.gain = roundHalfAway(value * 1000.0);
    break;
  case StartShift:
    settings.effects.shiftMilliseconds =
        static_cast<decltype(settings.effects.shiftMilliseconds)>(roundHalfAway(value));
    break;
  case Stretch:
    settings.timePermille = static_cast<std::uint16_t>(roundHalfAway(value * 10.0));
    clampFadesToRenderedLength();
    break;
  case Pitch:
  case FinePitch:
    (index == Pitch ? pitchSemitones : pitchCents) = roundHalfAway(value);
    // The part that wasn't turned keeps its value: moving from 3 to 4 semitones with 20 cents
    // gives 420.
    settings.pitchCents = std::clamp(pitchSemitones * 100 + pitchCents, -2499, 2499);
    pitchCents = settings.pitchCents - pitchSemitones * 100;
    break;
  case TrimStart: {
    const auto frames = static_cast<std::uint64_t>(platform::roundHalfAwayFromZero(value));
    // effectiveTrimEnd is at least one here, so the start stays below the end.
    settings.trimStart = std::min(effectiveTrimEnd() - 1, frames);
    clampFadesToRenderedLength();
    break;
  }
  case TrimEnd: {
    const auto total = sourceFrames();
    const auto frames = static_cast<std::uint64_t>(platform::roundHalfAwayFromZero(std::max(0.0, value)));
    const auto end = std::clamp(frames, settings.trimStart + 1, total);
    if (end == total && !appliedSettings.trimEnd)
      settings.trimEnd.reset();
    else
      settings.trimEnd = end;
    clampFadesToRenderedLength();
    break;
  }
  default:
    (index == FadeIn ? settings.fadeIn : settings.fadeOut) =
        static_cast<std::uint64_t>(platform::roundHalfAwayFromZero(std::max(0.0, value)));
    clampFadesToRenderedLength();
    break;
  }
}

void EditView::knobValueChanged(int index) {
  auto& knob = parameterKnobs[index];
  // A refused change is undone by setting the knobs back to the stored values.
  if (!hasEditableSound() || editingSuspended || suppressKnobGesture || !knob.isEnabled()) {
    refreshKnobs();
    return;
  }
  // A change that arrives outside a gesture gets a short one of its own, so it is written, sent
  // live and applied in this single call.
  bool startedHere = false;
  if (!knobGesture.active)
    startedHere = beginKnobGesture(index);
  juce::WeakReference<EditView> self(this);
  if (gestureStartedValid && knobGesture.active && knobGesture.index == index) {
    gestureChanged = true;
    writeKnobValue(index, knob.getValue());
    refreshFields(false, 0);
    refreshWaveforms();
    sendLiveChange();
    if (self != nullptr && startedHere)
      endKnobGesture();
    return;
  }
  // Reached if the gesture belongs to another knob or began without valid settings. The knob
  // returns to its stored value.
  refreshKnobs();
  if (startedHere)
    endKnobGesture();
}

void EditView::endKnobGesture() {
  suppressKnobGesture = false;
  if (!knobGesture.active)
    return;
  juce::WeakReference<EditView> self(this);
  bool kept = false;
  {
    ScopedCommitOrigin origin(*this, knobGesture.index);
    const bool reset = parameterKnobs[knobGesture.index].resetInProgress;
    // A reset counts as a change even if the knob already stood at its reset value, so it still
    // reaches applyWorkingSettings.
    if (gestureChanged || reset) {
      kept = true;
      if (gestureStartedValid && reset) {
        refreshFields(false, 0);
        refreshWaveforms();
      }
    } else {
      // A press without movement drops the settings that beginKnobGesture took over.
      workingSettings = appliedSettings;
      refreshKnobs();
    }
    // The gesture ends before the refreshes and the apply step, so a live change sent from there
    // no longer replaces the commit origin with the knob's index.
    knobGesture.active = false;
    const bool startedValid = gestureStartedValid;
    gestureStartedValid = false;
    refreshViewButtons();
    refreshEnablement();
    if (startedValid && kept)
      applyWorkingSettings();
    else
      cancelLiveChange();
  }
}

} // namespace sorvane::prototype
