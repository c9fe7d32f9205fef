/*
 * Edits one set of sample effects through knobs, boxes and buttons. `settings` holds the values
 * being edited and `committedSettings` the last ones received or reported. A knob gesture sends
 * previews and commits at its end; the other controls write their field and commit at once.
 * syncControls copies `settings` back to the controls silently, and setSettings replaces both
 * copies and drops a running gesture. The owner's callbacks may destroy the panel, so code that
 * goes on after one checks a weak reference first.
 */
#include "edit/view/SampleEffectsPanel.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ThemeColours.h"
#include "edit/SampleEffectTiming.h"

#include <cmath>

namespace sorvane::prototype {
namespace {

struct KnobSpec {
  const char* title;
  const char* label;
  double minimum, maximum, step, reset;
  const char* suffix;
  double midPoint; // 0: linear
  int section;     // 0 to 4, 5 the output row
  const char* tooltip;
};

constexpr int outputRow = 5;

// The row number is the knob's index everywhere: for its label, for writeKnob's cases and for the
// values in syncControls. Moving a row alone would connect a knob to another setting.
const KnobSpec knobSpecs[SampleEffectsPanel::knobCount] = {
    {"Reverb", "Amount", 0, 100, 1, 0, " %", 0, 0, "Add a room around the sound."},
    {"Low-pass", "Cutoff", 20, 20000, 1, 20000, " Hz", 2200, 1,
     "Soften bright frequencies. 20 kHz bypasses the filter."},
    {"Drive", "Drive", 0, 100, 1, 0, " %", 0, 2, "Add saturation. Warm selects a softer, darker character."},
    {"Delay amount", "Amount", 0, 100, 1, 0, " %", 0, 3, "Blend in clean repeats."},
    {"Delay time", "Time", 1, 2000, 1, 250, " ms", 350, 3, "Time between clean repeats."},
    {"Delay feedback", "Feedback", 0, 85, 1, 35, " %", 0, 3, "Let clean repeats linger."},
    {"Echo amount", "Amount", 0, 100, 1, 0, " %", 0, 4, "Blend in Echo repeats. Tone shapes their brightness."},
    {"Echo time", "Time", 1, 2000, 1, 375, " ms", 350, 4, "Time between Echo repeats."},
    {"Echo feedback", "Feedback", 0, 85, 1, 45, " %", 0, 4, "Let Echo repeats linger."},
    {"Echo tone", "Tone", 0, 100, 1, 50, " %", 0, 4,
     "Shape Echo repeats from dark (0%) to bright (100%). 50% keeps the original tone. The dry attack stays "
     "unchanged."},
    {"Reverb decay", "Decay", 100, 10000, 1, 1500, " ms", 1500, 0, "Room decay time, in milliseconds."},
    {"Reverb pre-delay", "Pre-delay", 0, 250, 1, 0, " ms", 0, 0,
     "Silence before room reflections; the dry attack stays unchanged."},
    {"Reverb tone", "Tone", 0, 100, 1, 50, " %", 0, 0,
     "Dark to bright room reflections. 50% preserves the original room tone."},
    {"FX output", "FX output", -24, 12, 0.1, 0, " dB", 0, outputRow,
     "Output trim after effects; global FX bypass also bypasses this trim."},
    {"Low-pass resonance", "Resonance", 0, 100, 1, 0, " %", 0, 1,
     "Emphasize frequencies around the cutoff. Higher values give a sharper, more synth-like filter."},
};

// The sixth colour belongs to the output row, which has neither a section name nor a heading.
constexpr juce::uint32 sectionColours[] = {0xffb4a3e8, 0xffdfbb83, 0xffdf987f, 0xff7cc9df, 0xff91c9a9, 0xffc5afec};
constexpr const char* sectionNames[] = {"Reverb", "Low-pass", "Drive", "Delay", "Echo"};
// Drive's heading is empty because resized puts the knob's own label in that place.
constexpr const char* headings[] = {"REVERB", "LOW-PASS", "", "DELAY", "ECHO"};

bool isHorizontal(int knob) {
  return knob == SampleEffectsPanel::EchoTone || knob == SampleEffectsPanel::Output;
}

// Knobs whose change asks for the long delay and echo tails.
bool touchesTails(int knob) {
  // Relies on the delay and echo knobs from DelayAmount to EchoFeedback having consecutive
  // indices; EchoTone comes after them and is left out.
  return knob >= SampleEffectsPanel::DelayAmount && knob <= SampleEffectsPanel::EchoFeedback;
}

// Halves round away from zero. The cast does not check the range, so the knob limits must fit the
// field: the largest, 20000, fits 16 bits.
template <typename T> T rounded(double value) {
  return static_cast<T>(std::llround(value));
}

// Takes up to `size` pixels, never more than is left.
juce::Rectangle<int> takeTop(juce::Rectangle<int>& area, int size) {
  return area.removeFromTop(std::clamp(size, 0, area.getHeight()));
}
juce::Rectangle<int> takeBottom(juce::Rectangle<int>& area, int size) {
  return area.removeFromBottom(std::clamp(size, 0, area.getHeight()));
}
juce::Rectangle<int> takeLeft(juce::Rectangle<int>& area, int size) {
  return area.removeFromLeft(std::clamp(size, 0, area.getWidth()));
}
juce::Rectangle<int> takeRight(juce::Rectangle<int>& area, int size) {
  return area.removeFromRight(std::clamp(size, 0, area.getWidth()));
}
// Leaves a margin of 8 px on each side; a section smaller than that gives an empty rectangle, not
// a negative one.
juce::Rectangle<int> inner(juce::Rectangle<int> section) {
  return {section.getX() + 8, section.getY() + 8, std::max(section.getWidth() - 16, 0),
          std::max(section.getHeight() - 16, 0)};
}

} // namespace

SampleEffectsPanel::SampleEffectsPanel() {
  setTitle("Sample FX");
  buildControls();
  bindControls();
  syncControls();
  // Sizing comes last because it runs resized on the finished controls. The narrow layout fills
  // 732 px exactly: margins 4 + 4, gaps 5 * 8, and rows of 28, 128, 156, 352 and 28.
  setSize(420, 732);
}

SampleEffectsPanel::~SampleEffectsPanel() = default;

void SampleEffectsPanel::buildControls() {
  for (int i = 0; i < knobCount; ++i) {
    const auto& spec = knobSpecs[i];
    auto& knob = knobs[static_cast<std::size_t>(i)];
    knob.setTitle(spec.title);
    knob.setName(spec.title);
    knob.setTooltip(juce::String(spec.tooltip) + " Double-click to reset.");
    if (isHorizontal(i)) {
      knob.setSliderStyle(juce::Slider::LinearHorizontal);
      knob.setTextBoxStyle(juce::Slider::TextBoxRight, false, 64, 24);
    } else {
      knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
      knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 76, 20);
      // The arc runs over 1.5 pi, or 270 degrees, with the gap at the bottom, and the knob stops
      // at its ends.
      knob.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    }
    knob.setMouseDragSensitivity(180);
    // The range must be set before the skew, which is worked out from the limits in force at that
    // moment.
    knob.setRange(spec.minimum, spec.maximum, spec.step);
    if (spec.midPoint > 0.0)
      knob.setSkewFactorFromMidPoint(spec.midPoint);
    knob.setTextValueSuffix(spec.suffix);
    // A double-click resets the knob, and so does a single click with Alt held.
    knob.setDoubleClickReturnValue(true, spec.reset, juce::ModifierKeys::altModifier);
    knob.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    const juce::Colour track(sectionColours[spec.section]);
    ui::setThemeColour(knob, juce::Slider::rotarySliderFillColourId, track);
    ui::setThemeColour(knob, juce::Slider::trackColourId, track);
    // Clicking leaves the keyboard focus where it was, while keyboard navigation can still reach
    // the knob.
    knob.setMouseClickGrabsKeyboardFocus(false);
    knob.setWantsKeyboardFocus(true);
    addAndMakeVisible(knob);

    auto& label = labels[static_cast<std::size_t>(i)];
    label.setText(spec.label, juce::dontSendNotification);
    label.setFont(juce::Font(12.0f));
    label.setBorderSize({});
    label.setJustificationType(isHorizontal(i) ? juce::Justification::centredLeft : juce::Justification::centred);
    ui::setThemeColour(label, juce::Label::textColourId, juce::Colour(0xffb3bdcb));
    addAndMakeVisible(label);
  }

  auto button = [this](juce::Button& b, const juce::String& text, const juce::String& title) {
    b.setButtonText(text);
    b.setTitle(title);
    // The button flips its state before onClick runs, so the handlers read the new state.
    b.setClickingTogglesState(true);
    b.setWantsKeyboardFocus(true);
    b.setMouseClickGrabsKeyboardFocus(false);
    addAndMakeVisible(b);
  };
  // Index 0 bypasses everything; a section's button sits at its section number plus 1, a shift
  // also used in syncControls and resized.
  button(bypassButtons[0], "Bypass FX", "Bypass all effects");
  for (int j = 1; j < 6; ++j)
    button(bypassButtons[static_cast<std::size_t>(j)], "Bypass", juce::String("Bypass ") + sectionNames[j - 1]);
  for (auto& b : bypassButtons)
    b.getProperties().set("quiet", true);

  for (int s = 0; s < 2; ++s) {
    const juce::String name = s == 0 ? "Delay" : "Echo";
    auto& boxes = timing[static_cast<std::size_t>(s)];
    boxes.mode.addItem("Free", 1);
    boxes.mode.addItem("Sync", 2);
    boxes.mode.setTitle(name + " timing mode");
    // A ComboBox uses id 0 for no selection, so ids start at 1 and the stored codes are the id
    // minus 1.
    int id = 1;
    for (const char* division : {"1/1", "1/2", "1/4", "1/8", "1/16", "1/32"})
      boxes.division.addItem(division, id++);
    boxes.division.setTitle(name + " note division");
    boxes.feel.addItem("Straight", 1);
    boxes.feel.addItem("Dotted", 2);
    boxes.feel.addItem("Triplet", 3);
    boxes.feel.setTitle(name + " note feel");
    for (auto* box : {&boxes.mode, &boxes.division, &boxes.feel}) {
      box->setWantsKeyboardFocus(true);
      box->setMouseClickGrabsKeyboardFocus(false);
      addAndMakeVisible(*box);
    }
  }
  slopeBox.addItem("12 dB/oct", 1);
  slopeBox.addItem("24 dB/oct", 2);
  slopeBox.setTitle("Low-pass slope");
  slopeBox.setTooltip("12 dB/oct is gentle and musical; 24 dB/oct cuts harder above the cutoff.");
  slopeBox.setWantsKeyboardFocus(true);
  slopeBox.setMouseClickGrabsKeyboardFocus(false);
  addAndMakeVisible(slopeBox);

  button(warmButton, "Warm", "Warm");
  warmButton.setDescription("Softer, darker drive character");
  warmButton.setTooltip("Warm: softer, darker saturation without automatic level reduction. Drive controls the "
                        "amount; 0% bypasses drive.");
  button(pingPongButton, "Ping-pong", "Delay ping-pong");
  pingPongButton.setTooltip("Alternate Delay repeats between left and right. Mono sounds become stereo.");
  pingPongButton.getProperties().set("quiet", true);

  // Set up without the helper above, which would turn this push button into a toggle.
  resetButton.setName("Reset effects");
  resetButton.setButtonText("Reset effects");
  resetButton.setTitle("Reset effects");
  resetButton.setTooltip("Reset effects. Keep start shift and all other sample edits.");
  resetButton.getProperties().set("quiet", true);
  resetButton.setWantsKeyboardFocus(true);
  resetButton.setMouseClickGrabsKeyboardFocus(false);
  addAndMakeVisible(resetButton);
}

void SampleEffectsPanel::bindControls() {
  for (int i = 0; i < knobCount; ++i) {
    auto& knob = knobs[static_cast<std::size_t>(i)];
    knob.onGestureStart = [this, i] { gestureStarted(i); };
    knob.onValueChange = [this, i] { knobChanged(i); };
    knob.onGestureEnd = [this, i] { gestureEnded(i); };
    // Typing the value already shown causes no value change, so it needs a path of its own to
    // reach a multiple selection.
    knob.onUnchangedTextEntry = [this, i] { sameValueEntered(i); };
  }
  for (int j = 0; j < 6; ++j)
    bypassButtons[static_cast<std::size_t>(j)].onClick = [this, j] { bypassClicked(j); };
  for (int s = 0; s < 2; ++s) {
    auto& boxes = timing[static_cast<std::size_t>(s)];
    // One handler serves all three boxes, because timingChanged reads them together.
    for (auto* box : {&boxes.mode, &boxes.division, &boxes.feel})
      box->onChange = [this, s] { timingChanged(s); };
  }
  // Wraps a one-field write for the simple controls. When the panel is disabled the write is
  // skipped and the control is put back to the stored value.
  auto committing = [this](auto write) {
    return [this, write] {
      if (!isEnabled()) {
        syncControls();
        return;
      }
      write();
      commit();
    };
  };
  warmButton.onClick = committing([this] { settings.warmDrive = warmButton.getToggleState(); });
  pingPongButton.onClick = committing([this] { settings.delayPingPong = pingPongButton.getToggleState(); });
  slopeBox.onChange = committing([this] { settings.lowPassSlope = slopeBox.getSelectedId() == 2 ? 1 : 0; });
  resetButton.onClick = [this] { resetEffects(); };
}

// Names the control behind a change while `step` runs, so the owner's callbacks and commit can see
// it. The former value returns afterwards, which lets calls nest, unless the step destroyed the
// panel.
void SampleEffectsPanel::withSource(std::optional<int> control, const std::function<void()>& step) {
  juce::WeakReference<SampleEffectsPanel> self(this);
  const auto previous = source;
  source = control;
  step();
  if (self != nullptr)
    source = previous;
}

void SampleEffectsPanel::setSettings(const domain::SampleEffectSettings& next, bool enabled,
                                     const juce::String& soundName, bool force) {
  setDescription(soundName.isNotEmpty() ? "Effects for " + soundName : juce::String("Select a loaded sound"));
  // Settings equal to the last committed ones leave a running gesture alone; `force` overrides
  // that.
  if (!force && next == committedSettings && enabled == isEnabled())
    return;
  // A preview still in force is withdrawn before the new values arrive. The flag is cleared first
  // so that a nested call does not report the end twice.
  if (previewSent) {
    previewSent = false;
    juce::WeakReference<SampleEffectsPanel> self(this);
    if (onPreviewEnded)
      onPreviewEnded();
    if (self == nullptr)
      return;
  }
  // The mouse may still be dragging a knob whose gesture is dropped below. Its further changes
  // must not overwrite the new settings, so they are ignored until that gesture ends or another
  // starts.
  if (gestureControl)
    suppressValueChanges = true;
  for (auto& knob : knobs) {
    // Discards half-typed text, which belonged to the previous settings.
    knob.hideTextBox(true);
    knob.abandonPendingGesture();
  }
  gestureControl.reset();
  // Both copies become equal, so a later commit sees no change until something is edited.
  committedSettings = next;
  settings = next;
  setEnabled(enabled);
  syncControls();
}

void SampleEffectsPanel::setTempo(std::optional<double> bpm) {
  // The tempo is not part of the settings: it only changes the times shown for synced sections,
  // and nothing is committed.
  effectTempo = bpm;
  syncControls();
}

void SampleEffectsPanel::setMultiSelection(bool several) {
  multiSelection = several;
}

void SampleEffectsPanel::gestureStarted(int knob) {
  if (!isEnabled())
    return;
  // A new gesture ends any suppression left over from one that setSettings dropped.
  suppressValueChanges = false;
  changedDuringGesture = false;
  gestureControl = knob;
}

// Copies one knob into its field and leaves the others alone, so rounding cannot disturb values
// the user did not touch.
void SampleEffectsPanel::writeKnob(int knob) {
  const double v = knobs[static_cast<std::size_t>(knob)].getValue();
  auto& s = settings;
  switch (knob) {
  case Reverb:
    s.reverbPercent = rounded<std::uint16_t>(v);
    break;
  case Cutoff:
    s.lowPassHertz = rounded<std::uint16_t>(v);
    break;
  case Drive:
    s.drivePercent = rounded<std::uint16_t>(v);
    break;
  case DelayAmount:
    s.delayPercent = rounded<std::uint16_t>(v);
    break;
  case DelayTime:
    s.delayMilliseconds = rounded<std::uint16_t>(v);
    break;
  case DelayFeedback:
    s.delayFeedbackPercent = rounded<std::uint16_t>(v);
    break;
  case EchoAmount:
    s.echoPercent = rounded<std::uint16_t>(v);
    break;
  case EchoTime:
    s.echoMilliseconds = rounded<std::uint16_t>(v);
    break;
  case EchoFeedback:
    s.echoFeedbackPercent = rounded<std::uint16_t>(v);
    break;
  case EchoTone:
    s.echoTonePercent = rounded<std::uint16_t>(v);
    break;
  case ReverbDecay:
    s.reverbDecayMilliseconds = rounded<std::uint16_t>(v);
    break;
  case ReverbPreDelay:
    s.reverbPreDelayMilliseconds = rounded<std::uint16_t>(v);
    break;
  case ReverbTone:
    s.reverbTonePercent = rounded<std::uint16_t>(v);
    break;
  case Output:
    // Gain is stored in thousandths of a dB: -3.5 becomes -3500.
    s.outputGain = rounded<std::int32_t>(v * 1000.0);
    break;
  case Resonance:
    s.lowPassResonancePercent = rounded<std::uint16_t>(v);
    break;
  default:
    break;
  }
  // Turning one of these knobs raises the flag; turning it back does not lower it.
  if (touchesTails(knob))
    s.extendedTails = true;
}

void SampleEffectsPanel::knobChanged(int knob) {
  if (!isEnabled() || suppressValueChanges) {
    // Puts the knob back to the stored value, since the slider has already moved.
    syncControls();
    return;
  }
  withSource(firstKnobSource + knob, [this, knob] {
    changedDuringGesture = true;
    writeKnob(knob);
    // During a gesture the owner gets previews only, and committedSettings stays as it was, so the
    // end of the gesture can tell whether anything changed. A change outside a gesture is
    // committed at once.
    if (gestureControl) {
      previewSent = true;
      if (onSettingsPreview)
        onSettingsPreview(settings);
    } else {
      commit();
    }
  });
}

void SampleEffectsPanel::gestureEnded(int knob) {
  juce::WeakReference<SampleEffectsPanel> self(this);
  // After setSettings has dropped the gesture this no longer matches, so nothing is committed, but
  // the suppression is still lifted below.
  if (gestureControl == knob) {
    // Cleared before the commit, so a setSettings call made from the callback finds no gesture
    // running.
    gestureControl.reset();
    // A click that changes nothing passes no source, so commit does not spread the shown value
    // over a multiple selection. A reset counts even when the value was already the default.
    const bool reported = changedDuringGesture || knobs[static_cast<std::size_t>(knob)].resetInProgress;
    withSource(reported ? std::optional<int>(firstKnobSource + knob) : std::nullopt, [this] { commit(); });
  }
  if (self != nullptr)
    suppressValueChanges = false;
}

void SampleEffectsPanel::sameValueEntered(int knob) {
  // With a single sound, entering the same value changes nothing. With several, the others may
  // hold different values, so the entry has to be reported.
  if (!isEnabled() || !multiSelection)
    return;
  withSource(firstKnobSource + knob, [this, knob] {
    writeKnob(knob);
    commit();
  });
}

void SampleEffectsPanel::bypassClicked(int index) {
  if (!isEnabled()) {
    syncControls();
    return;
  }
  const bool state = bypassButtons[static_cast<std::size_t>(index)].getToggleState();
  // The order must match bypassButtons and the `bypasses` array in syncControls: the global switch
  // first, then the sections.
  bool* fields[] = {&settings.bypassed,      &settings.reverbBypassed, &settings.lowPassBypassed,
                    &settings.driveBypassed, &settings.delayBypassed,  &settings.echoBypassed};
  *fields[index] = state;
  // Runs before the commit, since no member may be touched once the callback has possibly
  // destroyed the panel.
  syncControls();
  commit();
}

void SampleEffectsPanel::timingChanged(int section) {
  if (!isEnabled()) {
    syncControls();
    return;
  }
  const auto& boxes = timing[static_cast<std::size_t>(section)];
  const bool synced = boxes.mode.getSelectedId() == 2;
  // Id 3, "1/4", gives code 2. The clamp turns id 0, no selection, into code 0 instead of a
  // wrapped negative number.
  const auto division = static_cast<std::uint8_t>(std::clamp(boxes.division.getSelectedId() - 1, 0, 5));
  const auto feel = static_cast<std::uint8_t>(std::clamp(boxes.feel.getSelectedId() - 1, 0, 2));
  if (section == 0) {
    settings.delaySync = synced;
    settings.delayDivision = division;
    settings.delayFeel = feel;
  } else {
    settings.echoSync = synced;
    settings.echoDivision = division;
    settings.echoFeel = feel;
  }
  // Set by a change in any of the three boxes, whatever the mode.
  settings.extendedTails = true;
  syncControls();
  commit();
}

void SampleEffectsPanel::resetEffects() {
  withSource(resetSource, [this] {
    domain::SampleEffectSettings defaults;
    // The start shift is not an effect, so it is carried over the reset.
    defaults.shiftMilliseconds = settings.shiftMilliseconds;
    settings = defaults;
    syncControls();
    // Since a source is set, a multiple selection is told of the reset even when the shown sound
    // already had the defaults.
    commit();
  });
}

void SampleEffectsPanel::commit() {
  // Unchanged settings are reported only for a multiple selection and a named control, because the
  // other sounds may differ from the one shown.
  if (isEnabled() && (!(settings == committedSettings) || (multiSelection && source.has_value()))) {
    // The committed values take the preview's place, so onPreviewEnded is not called on this path.
    previewSent = false;
    // Stored before the callback, so an owner that answers with setSettings and the same values
    // returns early there.
    committedSettings = settings;
    if (onSettingsChanged)
      onSettingsChanged(settings);
    return;
  }
  // Nothing changed in the end, as when a knob was dragged away and back, so the owner is told to
  // drop the preview.
  if (previewSent) {
    previewSent = false;
    if (onPreviewEnded)
      onPreviewEnded();
  }
}

// Every value is set without notification; otherwise the controls would call their handlers and
// commit while being refreshed.
void SampleEffectsPanel::syncControls() {
  const auto& s = settings;
  // Listed in knob order. The two zeros only hold the places of the time knobs, which this loop
  // skips and the last one sets.
  const double values[knobCount] = {double(s.reverbPercent),
                                    double(s.lowPassHertz),
                                    double(s.drivePercent),
                                    double(s.delayPercent),
                                    0.0,
                                    double(s.delayFeedbackPercent),
                                    double(s.echoPercent),
                                    0.0,
                                    double(s.echoFeedbackPercent),
                                    double(s.echoTonePercent),
                                    double(s.reverbDecayMilliseconds),
                                    double(s.reverbPreDelayMilliseconds),
                                    double(s.reverbTonePercent),
                                    s.outputGain / 1000.0,
                                    double(s.lowPassResonancePercent)};
  for (int i = 0; i < knobCount; ++i)
    if (i != DelayTime && i != EchoTime)
      knobs[static_cast<std::size_t>(i)].setValue(values[i], juce::dontSendNotification);

  warmButton.setToggleState(s.warmDrive, juce::dontSendNotification);
  pingPongButton.setToggleState(s.delayPingPong, juce::dontSendNotification);
  const bool bypasses[] = {s.bypassed,      s.reverbBypassed, s.lowPassBypassed,
                           s.driveBypassed, s.delayBypassed,  s.echoBypassed};
  for (int j = 0; j < 6; ++j)
    bypassButtons[static_cast<std::size_t>(j)].setToggleState(bypasses[j], juce::dontSendNotification);
  slopeBox.setSelectedId(s.lowPassSlope == 1 ? 2 : 1, juce::dontSendNotification);

  for (int i = 0; i < knobCount; ++i) {
    const int section = knobSpecs[i].section;
    // The output row dims with the global bypass alone; testing the section first also keeps the
    // index inside the array.
    const bool dimmed = s.bypassed || (section < outputRow && bypasses[section + 1]);
    const float alpha = dimmed ? 0.45f : 1.0f;
    knobs[static_cast<std::size_t>(i)].setAlpha(alpha);
    labels[static_cast<std::size_t>(i)].setAlpha(alpha);
  }
  slopeBox.setAlpha(s.bypassed || s.lowPassBypassed ? 0.45f : 1.0f);
  pingPongButton.setAlpha(s.bypassed || s.delayBypassed ? 0.45f : 1.0f);

  // A missing, non-finite or non-positive tempo counts as 120 BPM.
  const double bpm = effectTempo && std::isfinite(*effectTempo) && *effectTempo > 0.0 ? *effectTempo : 120.0;
  struct Timed {
    bool sync;
    std::uint8_t division, feel;
    std::uint16_t freeTime;
    int knob;
  };
  const Timed timed[] = {{s.delaySync, s.delayDivision, s.delayFeel, s.delayMilliseconds, DelayTime},
                         {s.echoSync, s.echoDivision, s.echoFeel, s.echoMilliseconds, EchoTime}};
  for (int t = 0; t < 2; ++t) {
    const auto& section = timed[t];
    auto& boxes = timing[static_cast<std::size_t>(t)];
    boxes.mode.setSelectedId(section.sync ? 2 : 1, juce::dontSendNotification);
    boxes.division.setSelectedId(section.division + 1, juce::dontSendNotification);
    boxes.feel.setSelectedId(section.feel + 1, juce::dontSendNotification);
    boxes.division.setEnabled(section.sync);
    boxes.feel.setEnabled(section.sync);
    auto& knob = knobs[static_cast<std::size_t>(section.knob)];
    // While synced, the knob only displays the computed time. The free time stays in the settings
    // and comes back when sync is turned off.
    knob.setEnabled(!section.sync);
    // The slider limits its value to its range, so the range must widen before a long synced time
    // is set: a whole note at 60 BPM lasts 4000 ms.
    knob.setRange(1.0, section.sync ? 18000.0 : 2000.0, 1.0);
    // Worked out again after each range change, so that 350 ms stays in the middle of the travel.
    knob.setSkewFactorFromMidPoint(350.0);
    knob.setValue(section.sync ? domain::syncedEffectTimeMs(section.division, section.feel, bpm)
                               : double(section.freeTime),
                  juce::dontSendNotification);
  }
  repaint();
}

// Finishes open edits and keeps them, whereas setSettings throws them away: typed text is
// accepted, and an active gesture is ended through its normal handler, which commits it. The panel
// may vanish in either step, hence the repeated checks.
void endEffectGestures(SampleEffectsPanel& panel) {
  juce::WeakReference<SampleEffectsPanel> self(&panel);
  for (auto& knob : panel.knobs) {
    knob.hideTextBox(false);
    knob.abandonPendingGesture();
    if (self == nullptr)
      return;
    // The distance from the start of the array gives the knob's index.
    const int index = static_cast<int>(&knob - panel.knobs.data());
    if (panel.gestureControl == index && knob.onGestureEnd) {
      knob.onGestureEnd();
      if (self == nullptr)
        return;
    }
  }
}

void SampleEffectsPanel::resized() {
  const int W = getWidth();
  const int H = getHeight();
  auto area = juce::Rectangle<int>(0, 4, W, std::max(H - 8, 0));
  auto header = takeTop(area, 28);
  bypassButtons[0].setBounds(header.withWidth(std::min(W, 108)));
  // The reset button gives way first in a narrow panel: it is 28 px wide from a width of 254, 14
  // px at 240 and gone at 226.
  resetButton.setBounds(takeRight(header, std::min(std::max(W - 226, 0), 28)));
  takeTop(area, 8);

  // paint uses the same limit of 680 for its headings, so the two must change together.
  const bool wide = W >= 680;
  // The left half rounds down and the right one takes the rest: a width of 420 gives 206, a gap of
  // 8 and 206.
  const int L = std::clamp((W - 8) / 2, 0, W);
  auto halves = [L](juce::Rectangle<int> row) {
    auto left = takeLeft(row, L);
    takeLeft(row, 8);
    return std::pair{left, row};
  };
  std::array<juce::Rectangle<int>, 5> s;
  if (!wide) {
    s[ReverbSection] = takeTop(area, 128);
    takeTop(area, 8);
    std::tie(s[LowPassSection], s[DriveSection]) = halves(takeTop(area, 156));
  } else {
    auto row = takeTop(area, 156);
    // At a width of 680 reverb gets 332 px, then low-pass and drive get 166 each with gaps of 8.
    s[ReverbSection] = takeLeft(row, std::clamp((W - 16) / 2, 0, W));
    takeLeft(row, 8);
    auto left = takeLeft(row, std::max((row.getWidth() - 8) / 2, 0));
    takeLeft(row, 8);
    s[LowPassSection] = left;
    s[DriveSection] = row;
  }
  takeTop(area, 8);
  if (!wide) {
    // Two sections of 172 px with a gap of 8 between them. The wide row of 198 is the same 172
    // plus the 26 px heading band.
    auto block = takeTop(area, 352);
    s[DelaySection] = takeTop(block, 172);
    takeTop(block, 8);
    s[EchoSection] = block;
  } else {
    std::tie(s[DelaySection], s[EchoSection]) = halves(takeTop(area, 198));
  }
  takeTop(area, 8);
  auto outputLine = takeTop(area, 28);
  labels[Output].setBounds(takeLeft(outputLine, std::min(W, 76)));
  knobs[Output].setBounds(outputLine);
  // Kept for paint, which draws the section backgrounds from these rectangles.
  sectionBounds = s;

  // A block of labelled knobs in equal columns, centred vertically in `space`.
  auto placeKnobs = [this](juce::Rectangle<int> space, std::initializer_list<int> indices, int blockWidth) {
    const int count = static_cast<int>(indices.size());
    auto block = space.withSizeKeepingCentre(std::min(space.getWidth(), blockWidth), space.getHeight());
    // 88 px is an 18 px label above a 70 px knob; a lower space shrinks the knob first.
    const int n = std::min(space.getHeight(), 88);
    block = block.withSizeKeepingCentre(block.getWidth(), n);
    const int column = count > 0 ? block.getWidth() / count : 0;
    int c = 0;
    for (const int index : indices) {
      auto cell = juce::Rectangle<int>(block.getX() + c * column, block.getY(), column, n);
      cell = cell.withSizeKeepingCentre(std::min(column, 100), n);
      labels[static_cast<std::size_t>(index)].setBounds(takeTop(cell, 18));
      knobs[static_cast<std::size_t>(index)].setBounds(cell);
      ++c;
    }
  };

  for (const int section : {ReverbSection, LowPassSection, DriveSection}) {
    auto r = inner(s[section]);
    auto band = takeTop(r, 24);
    bypassButtons[static_cast<std::size_t>(section + 1)].setBounds(
        band.withLeft(band.getRight() - std::min(band.getWidth(), 58)).withHeight(std::min(band.getHeight(), 24)));
    if (section == ReverbSection) {
      // Rounds the width down to a multiple of 4, so the equal columns leave no remainder.
      placeKnobs(r, {Reverb, ReverbDecay, ReverbPreDelay, ReverbTone}, r.getWidth() / 4 * 4);
    } else if (section == LowPassSection) {
      auto slope = takeBottom(r, 24);
      slopeBox.setBounds(slope.withSizeKeepingCentre(std::min(slope.getWidth(), 120), slope.getHeight()));
      takeTop(r, 4);
      takeBottom(r, 4);
      placeKnobs(r, {Cutoff, Resonance}, 216);
    } else {
      // The knob's own label names the section in its header band; on wide
      // panels the knob drops by a label's height to line up with its
      // labelled neighbours.
      labels[Drive].setBounds(band.withTrimmedRight(std::min(band.getWidth(), 58)));
      if (wide)
        takeTop(r, 18);
      // 164 px hold an 88 px knob, a 6 px gap and the 70 px Warm button. The button's offset of 21
      // centres its 28 px on a 70 px knob.
      const int g = std::min(r.getWidth(), 164);
      const int x = r.getX() + (r.getWidth() - g) / 2;
      const int knobHeight = std::min(70, r.getHeight());
      const int y = r.getY() + (r.getHeight() - knobHeight) / 2;
      const int knobWidth = std::max(g - 76, 0);
      knobs[Drive].setBounds(x, y, knobWidth, knobHeight);
      warmButton.setBounds(x + knobWidth + 6, y + 21, 70, 28);
    }
  }

  for (const int section : {DelaySection, EchoSection}) {
    const bool delay = section == DelaySection;
    auto r = inner(s[section]);
    // Wide sections give the heading a band of its own; narrow ones share
    // the top row with it.
    if (wide)
      takeTop(r, 26);
    // The boxes and the bypass button need 282 px with their gaps. At a panel width of 680 the row
    // has 320, too few for the heading's 74 as well.
    auto topRow = takeTop(r, 28);
    if (!wide)
      takeLeft(topRow, 74);
    bypassButtons[static_cast<std::size_t>(section + 1)].setBounds(takeRight(topRow, 58));
    takeRight(topRow, 4);
    auto& boxes = timing[delay ? 0 : 1];
    boxes.mode.setBounds(takeLeft(topRow, 58));
    takeLeft(topRow, 4);
    boxes.division.setBounds(takeLeft(topRow, 58));
    takeLeft(topRow, 4);
    boxes.feel.setBounds(takeLeft(topRow, 96));
    takeTop(r, 4);
    // The bottom row is taken off before the knobs are placed, so they are centred in what
    // remains.
    auto bottomRow = takeBottom(r, 28);
    if (delay) {
      pingPongButton.setBounds(takeLeft(bottomRow, std::min(r.getWidth(), 96)));
    } else {
      labels[EchoTone].setBounds(takeLeft(bottomRow, 44));
      knobs[EchoTone].setBounds(bottomRow);
    }
    takeBottom(r, 8);
    if (delay)
      placeKnobs(r, {DelayAmount, DelayTime, DelayFeedback}, 324);
    else
      placeKnobs(r, {EchoAmount, EchoTime, EchoFeedback}, 324);
  }
}

void SampleEffectsPanel::paint(juce::Graphics& g) {
  const float enabledAlpha = isEnabled() ? 1.0f : 0.45f;
  const bool wide = getWidth() >= 680;
  for (int section = 0; section < 5; ++section) {
    const auto r = sectionBounds[static_cast<std::size_t>(section)];
    // Sections without area, as in a very low panel, are not drawn.
    if (r.isEmpty())
      continue;
    const auto f = r.toFloat();
    g.setColour(ui::currentAppearanceColour(juce::Colour(0xff222832)));
    g.fillRoundedRectangle(f, 8.0f);
    g.setColour(ui::currentAppearanceColour(juce::Colour(0xff39414e)).withMultipliedAlpha(0.6f));
    // The half-pixel inset puts the 1 px outline on pixel centres and keeps it inside the section.
    g.drawRoundedRectangle(f.getX() + 0.5f, f.getY() + 0.5f, std::max(f.getWidth() - 1.0f, 0.0f),
                           std::max(f.getHeight() - 1.0f, 0.0f), 8.0f, 1.0f);
    const auto accent =
        ui::currentAppearanceColour(juce::Colour(sectionColours[section])).withMultipliedAlpha(enabledAlpha);
    g.setColour(accent);
    if (section == DriveSection) {
      g.fillRoundedRectangle(juce::Rectangle<float>(f.getCentreX() - 10.0f, f.getY() + 1.0f, 20.0f, 2.0f), 1.0f);
      continue;
    }
    // The height limits follow the bands made in resized, so each heading lines up with the
    // controls beside or below it.
    const int limit = section <= LowPassSection ? 24 : (wide ? 22 : 28);
    const juce::Rectangle<int> text(r.getX() + 10, r.getY() + 8, std::max(r.getWidth() - 20, 0),
                                    std::clamp(r.getHeight() - 16, 0, limit));
    g.setFont(juce::Font(12.0f, juce::Font::bold));
    g.drawText(headings[section], text, juce::Justification::centredLeft, true);
  }
}

} // namespace sorvane::prototype
