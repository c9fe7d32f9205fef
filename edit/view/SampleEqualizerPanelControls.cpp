/*
 * Creates the equalizer panel's buttons, combo boxes and knobs, applies edits to the selected
 * bands, and lays everything out. Data runs in a loop: a control callback changes settings, curves
 * are rebuilt and the edit is committed, while syncControls copies settings back into the widgets
 * with the syncing flag raised so that callbacks ignore it. Band edits go through the selection
 * bit mask, and focusedBand supplies the values the widgets show. Layout starts in resized, which
 * must set the plot and strip areas before updateBandControlVisibility places the band card.
 * Changes that alter which controls are shown therefore call resized as well as repaint.
 */
#include "edit/view/EqualizerParameterText.h"
#include "edit/view/EqualizerShapeIcons.h"
#include "edit/view/SampleEqualizerPanel.h"

#include "platform/Rounding.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

const juce::Colour accent(0xffe4cb62);
// Slopes in dB per octave, used directly as combo item IDs and stored as they stand in an 8-bit
// band field, so an added entry must be nonzero, unique and at most 255.
constexpr int slopes[] = {6, 12, 18, 24, 36, 48, 72, 96};
// Indexed by a band's channel number and by analyzerChannel, so the order is part of the stored
// data's meaning. Reordering would relabel existing settings.
const char* const channelNames[] = {"Stereo", "Left", "Right", "Mid", "Side"};

struct KnobSpec {
  const char* caption;
  double minimum, maximum, step, byDefault;
  const char* suffix;
  double skewMiddle; // 0: none
};

// Rows are looked up by knob index, so their order must match the knob constants and the values
// array in syncControls. Units here are what the user sees; gain, Q, threshold, range and output
// are stored as thousandths.
constexpr KnobSpec knobSpecs[] = {
    {"FREQUENCY", 10, 30000, 1, 1000, " Hz", 1000},
    {"GAIN", -30, 30, 0.001, 0, " dB", 0},
    {"Q", 0.1, 30, 0.001, 1, "", 1},
    {"THRESHOLD", -90, 0, 0.001, -24, " dB", 0},
    {"RANGE", -24, 24, 0.001, -6, " dB", 0},
    {"ATTACK", 1, 500, 1, 10, " ms", 10},
    {"RELEASE", 10, 5000, 1, 150, " ms", 150},
    {"OUTPUT", -24, 24, 0.001, 0, " dB", 0},
};

// Picks bell, the two shelves and tilt, the shapes for which the gain knob and the dynamics view
// are offered. Cuts, notch and band pass are left out.
bool gainShape(std::uint8_t shape) {
  return shape == 0 || shape == 1 || shape == 2 || shape == 7;
}

// Rounds before the cast, which alone would truncate towards zero. The cast needs a value that
// fits 32 bits; callers here pass clamped numbers or slider values times 1000, at most 30,000,000.
std::int32_t nearest(double value) {
  return static_cast<std::int32_t>(platform::roundHalfAwayFromZero(value));
}

} // namespace

// Looks a button up by its title among the direct children, so the titles given in setupControls
// serve as keys and changing one breaks lookups by the old text. An unknown title asserts in debug
// builds and otherwise yields bypassButton, since a reference has to be returned.
juce::TextButton& SampleEqualizerPanel::buttonTitled(const juce::String& title) {
  for (auto* child : getChildren())
    if (auto* button = dynamic_cast<juce::TextButton*>(child); button != nullptr && button->getTitle() == title)
      return *button;
  jassertfalse;
  return bypassButton;
}

// Fills local spec tables and loops over them to configure the widgets. The tables die on return,
// but each callback is copied into its widget and captures the panel itself, not the table.
// Knob-specific overrides come after the generic loop because they replace what it set.
void SampleEqualizerPanel::setupControls() {
  struct ButtonSpec {
    juce::TextButton& button;
    const char* text;
    const char* title;
    const char* tooltip;
    std::function<void()> action;
  };
  const ButtonSpec buttons[] = {
      {bypassButton, "EQ", "Bypass equalizer", "Bypass all EQ bands and output gain, keeping every setting.",
       [this] {
         // Gestures are finished before the setting flips and the edit is committed afterwards.
         // The other button and combo edits of settings in this file keep the same order, so a
         // drag in progress is not mixed into the new edit.
         finishGestures();
         settings.bypass = !settings.bypass;
         rebuildCurves();
         syncControls();
         commitEdit();
         repaint();
       }},
      {undoButton, "Undo", "Undo EQ", "Undo the last equalizer edit. Command/Ctrl+Z.", [this] { undoEdit(false); }},
      {redoButton, "Redo", "Redo EQ", "Redo an equalizer edit. Command/Ctrl+Shift+Z.", [this] { undoEdit(true); }},
      {compareButton, "A", "Compare A and B", "Switch between two equalizer settings for this sound.",
       [this] { swapComparison(); }},
      {copyComparisonButton, "A > B", "Copy comparison", "Copy the current EQ to the other comparison slot.",
       [this] { copyComparison(); }},
      {presetsButton, "Presets", "Equalizer presets", "Musical starting points, plus copy and paste EQ settings.",
       [this] { showPresets(); }},
      {optionsButton, "...", "Equalizer options", "Analyzer display, range and keyboard shortcuts.",
       [this] { showOptions(); }},
      {expandButton, "Expand", "Expand equalizer", "Open the equalizer in a larger window.",
       [this] {
         // The callback is optional. resized hides this button when it is empty, and the test here
         // also covers a callback cleared since the last layout.
         if (onExpand)
           onExpand();
       }},
      {matchButton, "Match", "Match tonal balance",
       "Capture a reference sound, select another sound, then match its tonal balance with editable bands.",
       [this] { showMatch(); }},
      {analyzerButton, "Analyzer", "Spectrum analyzer",
       "Show or hide spectrum overlays. Choose source and post spectra independently in Options.",
       [this] {
         analyzerVisible = !analyzerVisible;
         // Hiding the analyzer also drops the peak marker and its hover deadline, so no marker
         // stays behind without a spectrum.
         if (!analyzerVisible) {
           peakMarkerVisible = false;
           peakHoverDeadline = 0.0;
         }
         syncControls();
         repaint();
       }},
      {freezeButton, "Freeze", "Freeze spectrum", "Hold the current spectrum while editing bands.",
       [this] {
         frozen = !frozen;
         syncControls();
         repaint();
       }},
      {keysButton, "Keys", "Piano frequency ruler",
       "Select bands, then click or drag the piano ruler to tune them together by semitone, preserving their "
       "spacing. Escape cancels. Alt/Option-drag on the graph also snaps to notes.",
       [this] {
         pianoRulerVisible = !pianoRulerVisible;
         syncControls();
         // The ruler takes up to 22 pixels from the bottom of the plot display, so toggling it
         // needs a fresh layout and not just a repaint.
         resized();
         repaint();
       }},
      {rangeButton, "12 dB", "EQ display range", "Cycle between 6, 12, 24 and 30 dB of vertical range.",
       [this] {
         // Steps 6, 12, 24, 30 and back to 6. Comparing doubles exactly works because these whole
         // numbers are represented exactly; a value outside the cycle lands on 6.
         displayRange = displayRange == 6.0 ? 12.0 : displayRange == 12.0 ? 24.0 : displayRange == 24.0 ? 30.0 : 6.0;
         syncControls();
         resized();
         repaint();
       }},
      {autoGainButton, "Auto gain", "Automatic EQ gain",
       "Compensate the static EQ curve's average level using pink-spectrum weighting.",
       [this] {
         finishGestures();
         settings.autoGain = !settings.autoGain;
         rebuildCurves();
         syncControls();
         commitEdit();
         repaint();
       }},
      {listenButton, "Listen", "Listen to equalizer",
       "Listen to this layer while adjusting EQ. Space starts or stops listening.", [this] { toggleListen(); }},
      {loopButton, "Loop", "Loop equalizer preview", "Repeat this layer while listening and adjusting EQ.",
       [this] { toggleLoop(); }},
      {channelButton, "Stereo", "Analyzer channel",
       "View Stereo, Left, Right, Mid or Side spectrum and response. The output meter always measures the full "
       "signal.",
       [this] { showAnalyzerChannel(); }},
      {bandOnButton, "On", "Bypass selected bands", "Enable or bypass selected bands. B also toggles the selection.",
       [this] { toggleBandOn(); }},
      {deleteBandButton, "x", "Delete selected bands", "Remove selected bands. Delete or Backspace.",
       [this] { deleteSelectedBands(); }},
      {dynamicButton, "Dynamic", "Dynamic equalizer band",
       "Enable level-dependent EQ and edit its dynamics. D toggles dynamics. Drag the range arrows to adjust selected "
       "dynamic bands together; double-click to reset their ranges to -6 dB. Shift adjusts finely; Escape cancels.",
       [this] { toggleDynamic(); }},
      {soloButton, "Solo", "Solo selected frequency band",
       "Listen only to the selected band's frequency region and channel. This does not change saved EQ.",
       [this] { toggleSolo(); }},
      {autoThresholdButton, "Auto threshold", "Auto threshold from Listen",
       "Listen first to measure this sound. Set selected dynamic bands to a starting point of up to 3 dB on the "
       "strongest detected event. Playback does not start.",
       [this] { learnThresholds(); }},
  };
  for (const auto& spec : buttons) {
    spec.button.setButtonText(spec.text);
    spec.button.setTitle(spec.title);
    spec.button.setTooltip(spec.tooltip);
    // Clicking a button leaves keyboard focus where it was, so using the mouse does not take the
    // keys named in the tooltips, such as Space or Delete, away from the component that has focus.
    spec.button.setWantsKeyboardFocus(false);
    spec.button.setMouseClickGrabsKeyboardFocus(false);
    spec.button.onClick = spec.action;
    addAndMakeVisible(spec.button);
  }

  const char* const shapeNames[] = {"Bell",     "Low shelf", "High shelf", "Low cut",
                                    "High cut", "Notch",     "Band pass",  "Tilt"};
  // Items go through the root menu because the plain addItem call takes only text and an ID, with
  // no icon. IDs are the shape number plus one, since JUCE reserves 0 for no selection;
  // comboChanged subtracts the one again.
  for (int shape = 0; shape < 8; ++shape) {
    juce::PopupMenu::Item item(shapeNames[shape]);
    item.itemID = shape + 1;
    item.image = makeShapeIcon(static_cast<std::uint8_t>(shape));
    shapeBox.getRootMenu()->addItem(std::move(item));
  }
  shapeBox.showsIcons = true;
  for (int channel = 0; channel < 5; ++channel)
    channelBox.addItem(channelNames[channel], channel + 1);
  for (int slope : slopes)
    slopeBox.addItem(juce::String(slope) + " dB/oct", slope);
  struct BoxSpec {
    EqualizerComboBox& box;
    const char* title;
    const char* tooltip;
  };
  const BoxSpec boxes[] = {
      {shapeBox, "Band filter shape", "Choose a bell, shelf, cut, notch, band-pass or tilt filter."},
      {channelBox, "Band channel routing", "Apply this band to stereo, left, right, mid or side signal."},
      {slopeBox, "Filter slope", "Cut steepness in dB per octave."},
  };
  // The index passed to comboChanged is the position in this table: 0 shape, 1 channel, 2 slope.
  // Reordering the rows without changing that method would write IDs into the wrong band field.
  for (int which = 0; which < 3; ++which) {
    auto& spec = boxes[which];
    spec.box.setTitle(spec.title);
    spec.box.setTooltip(spec.tooltip);
    spec.box.contextToken = [this] { return contextGeneration; };
    spec.box.onChange = [this, which] { comboChanged(which); };
    addAndMakeVisible(spec.box);
  }

  for (int n = 0; n < knobCount; ++n) {
    const auto& spec = knobSpecs[n];
    auto& slider = parameterSliders[static_cast<std::size_t>(n)];
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 92, 20);
    slider.setTitle("EQ " + juce::String(spec.caption).toLowerCase());
    slider.getProperties().set("neutralDetent", false);
    slider.setRange(spec.minimum, spec.maximum, spec.step);
    slider.setDoubleClickReturnValue(true, spec.byDefault);
    slider.setTextValueSuffix(spec.suffix);
    // The skew is worked out from the slider's current limits, so setRange has to come first. For
    // frequency it puts 1000 Hz at half travel, where a linear 10 to 30000 range would have about
    // 15000.
    if (spec.skewMiddle > 0.0)
      slider.setSkewFactorFromMidPoint(spec.skewMiddle);
    slider.setColour(juce::Slider::rotarySliderFillColourId, accent);
    slider.setTooltip("Drag to adjust selected bands together. Shift for fine control. Double-click the knob to "
                      "reset; click its value to type.");
    const juce::String suffix = spec.suffix;
    // Text that cannot be parsed returns the current value, so a typing mistake leaves the setting
    // unchanged. Capturing the slider by reference is sound because the slider itself owns this
    // function.
    slider.valueFromTextFunction = [&slider, suffix](const juce::String& text) {
      return parseParameterText(text, suffix).value_or(slider.getValue());
    };
    // Each knob has one bit in two masks. A new gesture clears the knob's ignored bit, so movement
    // counts again even if the previous drag had been cut off; while that bit is set,
    // sliderValueChanged discards changes.
    slider.onGestureStart = [this, n] {
      draggingSliders |= 1u << n;
      ignoredSliders &= ~(1u << n);
      beginGesture();
    };
    // The commit happens here, once per drag, because sliderValueChanged holds back while a
    // gesture snapshot exists.
    slider.onGestureEnd = [this, n] {
      draggingSliders &= ~(1u << n);
      ignoredSliders &= ~(1u << n);
      commitEdit();
    };
    slider.onValueChange = [this, n] { sliderValueChanged(n); };
    addAndMakeVisible(slider);

    auto& label = parameterLabels[static_cast<std::size_t>(n)];
    label.setText(spec.caption, juce::dontSendNotification);
    label.setFont(juce::Font(9.0f));
    label.setJustificationType(juce::Justification::centred);
    // Captions let clicks through, so they never block what lies beneath them.
    label.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(label);
  }
  parameterSliders[frequencyKnob].setTooltip("Drag selected bands together, preserving their spacing. Type Hz, kHz, "
                                             "2.5k, or a note such as A4 or C#3. A4 is 440 Hz.");
  // The output knob sits in the bottom row as a bar with its value on the left, so the rotary
  // style set by the loop is replaced here and its caption stays hidden.
  auto& output = parameterSliders[outputKnob];
  output.setTooltip("EQ output gain, -24 to +24 dB. Click the value to type.");
  output.setSliderStyle(juce::Slider::LinearBar);
  output.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 65, 20);
  output.setColour(juce::Slider::thumbColourId, accent);
  output.setColour(juce::Slider::trackColourId, accent.withAlpha(0.5f));
  output.textFromValueFunction = [](double value) {
    return (value > 0.0 ? "+" : "") + ui::formatParameterNumber(value, 1); // the slider appends the suffix
  };
  // Installing a text function does not redraw the text already shown, so it is refreshed by hand.
  output.updateText();
  parameterLabels[outputKnob].setVisible(false);
}

// Handles a value change from any knob. Changes made while syncControls is running are dropped,
// which stops the widgets from writing their own refresh back into settings.
void SampleEqualizerPanel::sliderValueChanged(int n) {
  if (syncing || !isEnabled())
    return;
  // The gesture for this knob is no longer accepted, so the knob is put back to the stored value
  // instead of being applied.
  if ((ignoredSliders & (1u << n)) != 0) {
    syncControls();
    return;
  }
  applySliderToSelection(n);
  sendListenState();
  rebuildCurves();
  repaint();
  // Without a gesture there is no later end callback to commit the edit, so a single change is
  // committed at once.
  if (!gestureSnapshot)
    commitEdit();
}

// Applies one knob to the selected, enabled bands relative to the focused band. Frequency, Q,
// attack and release scale by ratio; gain, threshold and range shift by a difference. Output gain
// belongs to the whole equalizer and needs no selection.
void SampleEqualizerPanel::applySliderToSelection(int n) {
  const double v = parameterSliders[static_cast<std::size_t>(n)].getValue();
  const std::int32_t milli = nearest(v * 1000.0);
  if (n == outputKnob) {
    settings.outputGain = milli;
    return;
  }
  if (!hasFocusedBand())
    return;
  // During a gesture the sums start from the snapshot, so steps do not accumulate and clamping is
  // reversible. With the focused band at 2 dB and another at 29 dB, dragging to 5 dB gives 32,
  // clamped to 30; dragging back to 2 restores 29.
  const Settings& base = gestureSnapshot ? *gestureSnapshot : settings;
  // This must be a copy. Without a snapshot, base is settings itself, and once the loop rewrote
  // the focused band, later bands would be measured against its new value and would not move.
  const auto focus = base.bands[static_cast<std::size_t>(focusedBand)];
  for (std::size_t i = 0; i < Settings::bandCount; ++i) {
    auto& band = settings.bands[i];
    if ((selection & (1u << i)) == 0 || !band.enabled)
      continue;
    const auto& s = base.bands[i];
    const bool gainType = band.hasGainShape();
    switch (n) {
    case frequencyKnob:
      // The ratio keeps the musical spacing: with focus at 1000 Hz and another band at 4000 Hz,
      // turning the knob to 1500 moves the other to 6000. The floor of 1 avoids division by zero.
      band.frequency = static_cast<std::uint32_t>(
          nearest(std::clamp(v / std::max<double>(focus.frequency, 1) * s.frequency, 10.0, 30000.0)));
      break;
    case gainKnob:
      if (gainType)
        band.gain = std::clamp(s.gain + milli - focus.gain, -30000, 30000);
      break;
    case qKnob:
      // A 6 dB per octave cut is a first-order filter, which has no Q, so its stored value is left
      // alone. syncControls disables the knob under the same condition.
      if (!((band.shape == 3 || band.shape == 4) && band.slope == 6))
        band.q = static_cast<std::uint16_t>(
            nearest(std::clamp(v * 1000.0 / std::max<double>(focus.q, 1) * s.q, 100.0, 30000.0)));
      break;
    case thresholdKnob:
      if (gainType)
        band.threshold = std::clamp(s.threshold + milli - focus.threshold, -90000, 0);
      break;
    case rangeKnob:
      if (gainType)
        band.range = std::clamp(s.range + milli - focus.range, -24000, 24000);
      break;
    case attackKnob:
      if (gainType)
        band.attack = static_cast<std::uint16_t>(
            nearest(std::clamp(v / std::max<double>(focus.attack, 1) * s.attack, 1.0, 500.0)));
      break;
    case releaseKnob:
      if (gainType)
        band.release = static_cast<std::uint16_t>(
            nearest(std::clamp(v / std::max<double>(focus.release, 1) * s.release, 10.0, 5000.0)));
      break;
    default:
      break;
    }
  }
}

// Resets the selected slots to default values in place. Nothing is shifted down, so the remaining
// bands keep their indices, which the selection mask and focusedBand rely on.
void SampleEqualizerPanel::deleteSelectedBands() {
  if (!isEnabled())
    return;
  finishGestures();
  for (std::size_t i = 0; i < Settings::bandCount; ++i)
    if ((selection & (1u << i)) != 0)
      settings.bands[i] = {};
  selection = 0;
  focusedBand = -1;
  dynamicsView = false;
  if (solo)
    sendListenState();
  syncControls();
  // With no focused band the card has to disappear, and that is decided during layout.
  resized();
  repaint();
  rebuildCurves();
  commitEdit();
  repaint();
}

// Inverts the focused band's state and gives the result to the whole selection, so a mixed
// selection becomes uniform: if the focused band is on and another is off, both end up bypassed.
void SampleEqualizerPanel::toggleBandOn() {
  if (!hasFocusedBand())
    return;
  finishGestures();
  const bool bypass = !settings.bands[static_cast<std::size_t>(focusedBand)].bypass;
  for (std::size_t i = 0; i < Settings::bandCount; ++i)
    if ((selection & (1u << i)) != 0)
      settings.bands[i].bypass = bypass;
  syncControls();
  rebuildCurves();
  commitEdit();
  repaint();
}

// Acts on the focused band only. The first press turns dynamics on and opens the dynamics view,
// which is an edit to commit; on a band that is already dynamic a press just switches between the
// two views and leaves settings alone.
void SampleEqualizerPanel::toggleDynamic() {
  if (!hasFocusedBand() || !gainShape(settings.bands[static_cast<std::size_t>(focusedBand)].shape))
    return;
  finishGestures();
  auto& band = settings.bands[static_cast<std::size_t>(focusedBand)];
  if (!band.dynamic) {
    band.dynamic = true;
    dynamicsView = true;
    commitEdit();
  } else {
    dynamicsView = !dynamicsView;
  }
  syncControls();
  resized();
  rebuildCurves();
  repaint();
}

void SampleEqualizerPanel::comboChanged(int which) {
  if (syncing || !isEnabled() || !hasFocusedBand())
    return;
  finishGestures();
  // An ID of 0 means nothing is selected, as when the stored value matches no item, and must not
  // reach the subtraction below, where it would become -1.
  const int id = (which == 0 ? shapeBox : which == 1 ? channelBox : slopeBox).getSelectedId();
  if (id <= 0)
    return;
  for (std::size_t i = 0; i < Settings::bandCount; ++i) {
    if ((selection & (1u << i)) == 0)
      continue;
    auto& band = settings.bands[i];
    if (which == 0)
      band.shape = static_cast<std::uint8_t>(id - 1);
    else if (which == 1)
      band.channel = static_cast<std::uint8_t>(id - 1);
    else
      band.slope = static_cast<std::uint8_t>(id);
  }
  // Shape decides whether the card shows a gain knob or the slope box and whether the dynamics
  // view may stay open, so only this choice needs a new layout.
  if (which == 0) {
    syncControls();
    resized();
  }
  rebuildCurves();
  commitEdit();
  repaint();
}

// Copies settings and view state into the widgets, first repairing selection and focus. The
// previous syncing value is restored at the end, not simply cleared, so a nested call cannot lift
// the guard of an outer one.
void SampleEqualizerPanel::syncControls() {
  const bool wasSyncing = syncing;
  syncing = true;
  for (std::size_t i = 0; i < Settings::bandCount; ++i)
    if (!settings.bands[i].enabled)
      selection &= ~(1u << i);
  // Focus has to lie inside the selection; if it does not, the lowest selected band takes over.
  // The focus test comes first so that a focus of -1 is not used as a shift count.
  if (!(hasFocusedBand() && (selection & (1u << focusedBand)) != 0)) {
    focusedBand = -1;
    for (int i = 0; i < static_cast<int>(Settings::bandCount); ++i)
      if ((selection & (1u << i)) != 0) {
        focusedBand = i;
        break;
      }
  }
  const bool focusedValid = hasFocusedBand();
  // With no focus a default band stands in, so the code below can fill the controls without
  // testing for a missing band each time.
  const domain::SampleEqualizerBand band =
      focusedValid ? settings.bands[static_cast<std::size_t>(focusedBand)] : domain::SampleEqualizerBand{};
  // Shapes 3 to 6 have no gain to move dynamically, so the card falls back to the ordinary band
  // view.
  if (band.shape >= 3 && band.shape != 7)
    dynamicsView = false;

  shapeBox.setSelectedId(band.shape + 1, juce::dontSendNotification);
  channelBox.setSelectedId(band.channel + 1, juce::dontSendNotification);
  slopeBox.setSelectedId(band.slope, juce::dontSendNotification);
  // Converts stored units to knob units, so a gain of 3500 shows as 3.5 dB. The order must follow
  // knobSpecs.
  const double values[] = {static_cast<double>(band.frequency),
                           band.gain / 1000.0,
                           band.q / 1000.0,
                           band.threshold / 1000.0,
                           band.range / 1000.0,
                           static_cast<double>(band.attack),
                           static_cast<double>(band.release),
                           settings.outputGain / 1000.0};
  for (int n = 0; n < knobCount; ++n)
    parameterSliders[static_cast<std::size_t>(n)].setValue(values[n], juce::dontSendNotification);

  parameterSliders[outputKnob].setEnabled(true);
  for (int n = 0; n < outputKnob; ++n) {
    bool on = focusedValid;
    if (n == gainKnob)
      on = on && gainShape(band.shape);
    if (n == qKnob)
      on = on && !((band.shape == 3 || band.shape == 4) && band.slope == 6);
    parameterSliders[static_cast<std::size_t>(n)].setEnabled(on);
    parameterSliders[static_cast<std::size_t>(n)].setColour(juce::Slider::rotarySliderFillColourId,
                                                            focusedValid ? bandColour(focusedBand) : accent);
  }
  parameterSliders[outputKnob].setColour(juce::Slider::rotarySliderFillColourId, accent);

  // The lit state means the equalizer is active, the inverse of the stored bypass flag. The band's
  // On button follows the same convention.
  bypassButton.setToggleState(!settings.bypass, juce::dontSendNotification);
  undoButton.setEnabled(!undoStack.empty());
  redoButton.setEnabled(!redoStack.empty());
  compareButton.setButtonText(showingB ? "B" : "A");
  copyComparisonButton.setButtonText(showingB ? "B > A" : "A > B");
  analyzerButton.setToggleState(analyzerVisible, juce::dontSendNotification);
  freezeButton.setToggleState(frozen, juce::dontSendNotification);
  keysButton.setToggleState(pianoRulerVisible, juce::dontSendNotification);
  rangeButton.setButtonText(juce::String(static_cast<int>(displayRange)) + " dB");
  autoGainButton.setToggleState(settings.autoGain, juce::dontSendNotification);
  listenButton.setToggleState(listening, juce::dontSendNotification);
  listenButton.setButtonText(listening ? "Stop" : "Listen");
  loopButton.setToggleState(loop, juce::dontSendNotification);
  // An out-of-range channel falls back to the first name instead of reading past the array.
  channelButton.setButtonText(channelNames[analyzerChannel < 5 ? analyzerChannel : 0]);
  channelButton.setToggleState(analyzerChannel != 0, juce::dontSendNotification);
  bandOnButton.setToggleState(!band.bypass, juce::dontSendNotification);
  bandOnButton.setButtonText(band.bypass ? "Off" : "On");
  dynamicButton.setToggleState(band.dynamic, juce::dontSendNotification);
  dynamicButton.setButtonText(dynamicsView ? "Band" : "Dynamic");
  dynamicButton.setEnabled(focusedValid && gainShape(band.shape));
  soloButton.setToggleState(solo, juce::dontSendNotification);
  autoThresholdButton.setEnabled(canLearnThresholds());
  syncing = wasSyncing;
}

// Shows the controls that fit the focused band and current view, then places them in a card
// centred on the strip. It reads plotArea and bandStripArea, so resized must have set both; an
// empty plot hides the card even when a band has focus.
void SampleEqualizerPanel::updateBandControlVisibility() {
  const bool card = hasFocusedBand() && plotArea.getWidth() > 0.0f && plotArea.getHeight() > 0.0f;
  const auto* band = focusedBandValues();
  const bool cut = card && !dynamicsView && band != nullptr && (band->shape == 3 || band->shape == 4);
  const bool bandView = card && !dynamicsView;
  const bool dynView = card && dynamicsView;
  parameterSliders[frequencyKnob].setVisible(bandView);
  parameterLabels[frequencyKnob].setVisible(bandView);
  // The gain caption stays visible for cuts although the knob does not, because it is retitled
  // SLOPE further down.
  parameterLabels[gainKnob].setVisible(bandView);
  parameterSliders[gainKnob].setVisible(bandView && !cut);
  parameterSliders[qKnob].setVisible(bandView);
  parameterLabels[qKnob].setVisible(bandView);
  for (int n = thresholdKnob; n <= releaseKnob; ++n) {
    parameterSliders[static_cast<std::size_t>(n)].setVisible(dynView);
    // The threshold caption is never shown, since the auto threshold button occupies its place.
    parameterLabels[static_cast<std::size_t>(n)].setVisible(dynView && n != thresholdKnob);
  }
  autoThresholdButton.setVisible(dynView);
  slopeBox.setVisible(cut);
  parameterLabels[outputKnob].setVisible(false);
  for (juce::Component* c : std::initializer_list<juce::Component*>{&shapeBox, &channelBox, &bandOnButton,
                                                                    &deleteBandButton, &dynamicButton, &soloButton})
    c->setVisible(card);
  if (!card) {
    bandCardArea = {};
    return;
  }

  const float cardWidth = std::min(536.0f, std::max(0.0f, getWidth() - 8.0f));
  const auto strip = bandStripArea.toFloat();
  bandCardArea =
      juce::Rectangle<float>(strip.getCentreX() - cardWidth / 2.0f, strip.getY(), cardWidth, strip.getHeight());
  auto inner = bandCardArea.getSmallestIntegerContainer();
  inner = juce::Rectangle<int>::leftTopRightBottom(inner.getX() + 9, inner.getY() + 7, inner.getRight() - 9,
                                                   inner.getBottom() - 7);
  // Insetting a very small card can give negative sizes, which are raised to zero before the
  // header is cut off.
  inner.setSize(std::max(0, inner.getWidth()), std::max(0, inner.getHeight()));

  auto header = inner.removeFromTop(std::min(23, inner.getHeight()));
  deleteBandButton.setBounds(header.removeFromRight(20));
  dynamicButton.setBounds(header.removeFromRight(50));
  soloButton.setBounds(header.removeFromRight(30));
  bandOnButton.setBounds(header.removeFromLeft(26));
  header.removeFromLeft(4);
  // Takes 60 percent of what the fixed buttons leave and the channel box gets the rest. On a full
  // 536-pixel card the inner width is 518, leaving 388 here: 232 for shape, then a 4-pixel gap and
  // 152 for channel.
  shapeBox.setBounds(header.removeFromLeft(header.getWidth() * 60 / 100));
  header.removeFromLeft(4);
  channelBox.setBounds(header);

  inner.removeFromTop(std::min(5, inner.getHeight()));
  const int columns = dynamicsView ? 4 : 3;
  const int first = dynamicsView ? thresholdKnob : frequencyKnob;
  const int columnWidth = inner.getWidth() / columns;
  const int captionHeight = dynamicsView ? 18 : 13;
  for (int c = 0; c < columns; ++c) {
    // The last column takes the division remainder, so 518 pixels split into 172, 172 and 174.
    // Knob indices run on from the first one, which requires each view's knobs to be numbered
    // consecutively.
    auto column = c == columns - 1 ? inner : inner.removeFromLeft(columnWidth);
    const int n = first + c;
    auto captionArea = column.removeFromTop(std::min(captionHeight, column.getHeight()));
    parameterLabels[static_cast<std::size_t>(n)].setBounds(captionArea);
    if (n == thresholdKnob)
      autoThresholdButton.setBounds(captionArea);
    parameterSliders[static_cast<std::size_t>(n)].setBounds(column);
  }
  parameterLabels[gainKnob].setText(cut ? "SLOPE" : "GAIN", juce::dontSendNotification);
  if (cut) {
    // The hidden gain knob still received bounds in the loop above, and the slope box is centred
    // on them, so this has to follow the loop.
    const auto knobBounds = parameterSliders[gainKnob].getBounds();
    const int width = std::min(96, knobBounds.getWidth() - 8);
    slopeBox.setBounds(knobBounds.withSizeKeepingCentre(std::max(0, width), 25));
  }
}

// Carves the panel from the outside in: fixed rows at top and bottom, the band strip, the optional
// ruler, then the plot. Controls that do not fit are hidden without taking space, which passes to
// their neighbours.
void SampleEqualizerPanel::resized() {
  auto bounds = getLocalBounds();
  const int width = getWidth();
  topRowArea = bounds.removeFromTop(std::min(32, bounds.getHeight()));
  bottomRowArea = bounds.removeFromBottom(std::min(30, bounds.getHeight()));

  auto top = topRowArea.reduced(6, 3);
  bypassButton.setBounds(top.removeFromLeft(34));
  top.removeFromLeft(6);
  undoButton.setBounds(top.removeFromLeft(40));
  redoButton.setBounds(top.removeFromLeft(40));
  top.removeFromLeft(4);
  compareButton.setBounds(top.removeFromLeft(25));
  copyComparisonButton.setBounds(top.removeFromLeft(44));
  optionsButton.setBounds(top.removeFromRight(26));
  const bool showExpand = onExpand != nullptr && width >= 380;
  expandButton.setVisible(showExpand);
  if (showExpand)
    expandButton.setBounds(top.removeFromRight(52));
  listenButton.setBounds(top.removeFromRight(45));
  const bool showMatch = width >= 580;
  matchButton.setVisible(showMatch);
  if (showMatch)
    matchButton.setBounds(top.removeFromRight(48));
  // Presets takes whatever remains of the row, so it must be placed last. In a 600-pixel panel
  // with Expand and Match shown that is 224 pixels.
  presetsButton.setBounds(top);

  const bool narrow = width < 370;
  auto bottom = bottomRowArea.reduced(5, 3);
  rangeButton.setBounds(bottom.removeFromRight(narrow ? 40 : 42));
  parameterSliders[outputKnob].setBounds(bottom.removeFromRight(narrow ? 65 : 68));
  parameterSliders[outputKnob].setVisible(true);
  autoGainButton.setBounds(bottom.removeFromRight(narrow ? 57 : 62));
  analyzerButton.setBounds(bottom.removeFromLeft(narrow ? 52 : 58));
  freezeButton.setBounds(bottom.removeFromLeft(narrow ? 36 : 40));
  keysButton.setBounds(bottom.removeFromLeft(34));
  const bool showLoop = width >= 480;
  loopButton.setVisible(showLoop);
  if (showLoop)
    loopButton.setBounds(bottom.removeFromLeft(34));
  const bool showChannel = width >= 600;
  channelButton.setVisible(showChannel);
  if (showChannel)
    channelButton.setBounds(bottom.removeFromLeft(55));

  auto middle = bounds;
  // The strip gives way before the display does, which keeps 70 pixels while it can. A panel 300
  // high leaves 238 here, split 118 and 120; at 200 high, 138 is split 68 and 70.
  bandStripArea = middle.removeFromBottom(std::min(118, std::max(0, middle.getHeight() - 70)));
  auto display = middle.toFloat();
  if (pianoRulerVisible)
    pianoRulerArea = display.removeFromBottom(std::min(22.0f, display.getHeight()));
  else
    pianoRulerArea = {};
  const float plotWidth = std::max(0.0f, std::max(0.0f, display.getWidth() - 18.0f) - 43.0f);
  const float plotHeight = std::max(0.0f, std::max(0.0f, display.getHeight() - 18.0f) - 13.0f);
  plotArea = {display.getX() + 9.0f, display.getY() + 9.0f, plotWidth, plotHeight};
  // A plot too small to be useful becomes empty, which is the signal that makes the next call hide
  // the band card.
  if (plotWidth < 30.0f || plotHeight < 14.0f)
    plotArea = {};
  updateBandControlVisibility();
  // Curves are rebuilt last, once the new areas are stored.
  rebuildCurves();
}

} // namespace sorvane::prototype
