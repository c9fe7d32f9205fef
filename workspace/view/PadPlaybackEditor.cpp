/*
 * Shows and edits the playback settings of one pad or of a selection. Edits go into liveSettings,
 * committedSettings keeps the last accepted values, and syncControls writes the live ones into the
 * children. Drags and typed knob values run through openGesture, parameterChanged and endGesture
 * to commitEdit; mode, count and reset edits go to commitEdit directly. The owner is reached
 * through callbacks: onBeginEdit first, onPreview during a gesture, then onCommit, or onEndEdit
 * when there is nothing to store. A callback may call setValues again, so editGeneration is
 * compared around onBeginEdit and onCommit to notice an edit that was overtaken.
 */
#include "workspace/view/PadPlaybackEditor.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/MenuIcons.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sorvane::prototype {
namespace {

using Rect = juce::Rectangle<int>;
using Field = domain::PlaybackField;

// These four helpers cut a strip off the rectangle they are given and shrink it in place, so the
// order of calls is the layout. The width is clamped to what is left: asking 80 of a row 30 wide
// gives 30 and leaves 0. The inner max keeps the upper bound of the clamp from falling below 0.
Rect takeLeft(Rect& row, int width) {
  return row.removeFromLeft(std::clamp(width, 0, std::max(0, row.getWidth())));
}
Rect takeRight(Rect& row, int width) {
  return row.removeFromRight(std::clamp(width, 0, std::max(0, row.getWidth())));
}
Rect takeTop(Rect& area, int height) {
  return area.removeFromTop(std::clamp(height, 0, std::max(0, area.getHeight())));
}
Rect takeBottom(Rect& area, int height) {
  return area.removeFromBottom(std::clamp(height, 0, std::max(0, area.getHeight())));
}

// Maps a design colour to the appearance in use at the time of the call, so paint code has to call
// it on each paint and not keep the result.
juce::Colour design(juce::uint32 argb) {
  return ui::currentAppearanceColour(juce::Colour(argb));
}

// The mouse button being pressed is part of the event's modifiers and has to be removed before the
// comparison. Alt with Shift does not match.
bool exactlyAlt(const juce::ModifierKeys& mods) {
  return mods.withoutMouseButtons() == juce::ModifierKeys(juce::ModifierKeys::altModifier);
}

// Sets a flag for the length of a call, also when it throws.
class ScopedFlag {
public:
  // The earlier value is put back, not simply false, so nested scopes on one flag work: the inner
  // one leaves the flag set for the outer one.
  ScopedFlag(bool& flag, bool value) : target(flag), previous(flag) { target = value; }
  ~ScopedFlag() { target = previous; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
  bool& target;
  bool previous;
};

// One row per knob. The fallback is the value a double-click or Alt-click returns to; skewed gives
// the low values more of the turn; bipolar and detent only set properties on the slider.
struct KnobSpec {
  const char* name;
  int minimum, maximum, fallback;
  bool skewed, bipolar, detent;
  const char* rangeText;
};

// The row number is also the knob index and is cast to a PlaybackField, so the rows must keep the
// order of that enum. The limits also decide which typed values applyTypedValue accepts.
constexpr std::array<KnobSpec, 5> knobSpecs{{
    {"Balance", -100, 100, 0, false, true, true, ": -100 (left) to 100 (right). "},
    {"Attack", 0, 2000, 0, true, false, true, " in milliseconds. "},
    {"Decay", 0, 2000, 0, true, false, true, " in milliseconds. "},
    {"Sustain", 0, 100, 100, false, false, true, " in percent. "},
    {"Release", 1, 2000, 5, true, false, false, " in milliseconds. "},
}};

int fieldValue(const domain::PadPlaybackSettings& settings, int field) {
  return static_cast<int>(domain::playbackFieldValue(settings, static_cast<Field>(field)));
}

domain::PadPlaybackSettings withField(const domain::PadPlaybackSettings& settings, int field, int value) {
  return domain::withPlaybackField(settings, static_cast<Field>(field), value);
}

bool isHoldOrMono(const domain::PadPlaybackSettings& settings) {
  return settings.mode() != domain::PadPlaybackMode::oneShot;
}

} // namespace

// ---- ParameterControl ----

void PadPlaybackEditor::ParameterControl::mouseDown(const juce::MouseEvent& event) {
  // An Alt-click resets the value inside this call. With the flag up, openGesture counts the field
  // as changed at once, so a reset on mixed pads is stored even when the knob already stands at
  // its fallback. A plain press leaves the flag down, and a click without a drag stores nothing.
  ScopedFlag flag(immediateChange, isDoubleClickReturnEnabled() && exactlyAlt(event.mods));
  ui::ParameterSlider::mouseDown(event);
}

void PadPlaybackEditor::ParameterControl::mouseDoubleClick(const juce::MouseEvent& event) {
  ScopedFlag flag(immediateChange, isDoubleClickReturnEnabled());
  juce::Slider::mouseDoubleClick(event);
}

void PadPlaybackEditor::ParameterControl::mouseWheelMove(const juce::MouseEvent& event,
                                                         const juce::MouseWheelDetails& wheel) {
  // A wheel step counts as a change from its start, as a reset does, so mixed pads take the shown
  // value even when the knob is at its end and cannot move.
  ScopedFlag flag(immediateChange, true);
  ui::ParameterSlider::mouseWheelMove(event, wheel);
}

bool PadPlaybackEditor::ParameterControl::keyPressed(const juce::KeyPress& key) {
  const auto mods = key.getModifiers();
  const bool modified = mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
  const int code = key.getKeyCode();
  const bool arrow = code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey ||
                     code == juce::KeyPress::upKey || code == juce::KeyPress::downKey;
  // Returning false leaves the key unused, so a key with Shift, Ctrl or Alt can go on to the
  // parent components and their shortcuts.
  if (!isEnabled() || modified)
    return false;
  ScopedFlag flag(immediateChange, arrow);
  if (!arrow)
    return juce::Slider::keyPressed(key);
  // One gesture per key: the slider's own key handling does not tell its
  // drag listeners.
  juce::Slider::ScopedDragNotification drag(*this);
  // Right and up add one interval, left and down take one off. The range set in the constructor
  // has an interval of 1, so Attack goes from 150 to 151; at 2000 the clamp holds it there.
  const double step = code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey ? 1.0 : -1.0;
  // The notification must be synchronous: the change has to arrive before the drag scope closes at
  // the end of the function, or the gesture would end with the old value still in liveSettings.
  setValue(std::clamp(getValue() + step * getInterval(), getMinimum(), getMaximum()), juce::sendNotificationSync);
  return true;
}

// ---- Title and selection button ----

void PadPlaybackEditor::PlaybackTitle::paint(juce::Graphics& g) {
  auto bounds = getLocalBounds();
  // The icon gets the first 22 pixels, or the whole width when there is less, and removeFromLeft
  // leaves the rest to the text.
  const auto iconStrip = bounds.removeFromLeft(std::min(22, bounds.getWidth()));
  const auto icon = ui::createMenuIcon(ui::MenuIcon::play, design(0xffbec9d5));
  g.drawImage(icon, Rect(16, 16).withCentre(iconStrip.getCentre()).toFloat(), juce::RectanglePlacement::stretchToFit);
  g.setColour(findColour(juce::Label::textColourId));
  g.setFont(getFont());
  g.drawFittedText(getText(), bounds, juce::Justification::centredLeft, 1);
}

void PadPlaybackEditor::SelectionButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  // The half pixel inset puts the centre of a one pixel outline in the middle of the edge pixels,
  // which keeps the line sharp and inside the bounds.
  const auto rect = getLocalBounds().toFloat().reduced(0.5f);
  auto base = findColour(juce::TextButton::textColourOffId);
  if (!isEnabled())
    base = base.withMultipliedAlpha(0.45f);
  if (isEnabled() && down) {
    g.setColour(base.withAlpha(0.2f));
    g.fillRoundedRectangle(rect, 4.0f);
  } else if (isEnabled() && highlighted) {
    g.setColour(base.withAlpha(0.1f));
    g.fillRoundedRectangle(rect, 4.0f);
  }
  g.setColour(base);
  // The thicker outline is the only sign of keyboard focus this button draws.
  g.drawRoundedRectangle(rect, 4.0f, hasKeyboardFocus(false) ? 1.5f : 1.0f);
  g.setFont(juce::Font(12.0f, juce::Font::bold));
  g.drawFittedText(getButtonText(), getLocalBounds().withTrimmedLeft(5).withTrimmedRight(5),
                   juce::Justification::centred, 1);
}

// ---- Construction ----

PadPlaybackEditor::PadPlaybackEditor() {
  setTitle("Pad playback");
  setDescription("Play the pad or Edited to hear its gain, balance and envelope settings.");

  titleLabel.setText("PAD PLAYBACK", juce::dontSendNotification);
  titleLabel.setFont(juce::Font(12.0f, juce::Font::bold));
  ui::setThemeColour(titleLabel, juce::Label::textColourId, juce::Colour(0xfff3f1ea));
  titleLabel.setInterceptsMouseClicks(false, false);
  addAndMakeVisible(titleLabel);

  ui::setThemeColour(selection, juce::TextButton::textColourOffId, juce::Colour(0xff79b8ff));
  selection.setMouseClickGrabsKeyboardFocus(false);
  selection.setMouseCursor(juce::MouseCursor::PointingHandCursor);
  selection.setTooltip("Clear the pad selection.");
  selection.onClick = [this] { clearSelection(); };
  // Added hidden, as it shares its place with the title. syncControls shows one or the other,
  // depending on whether more than one pad is selected.
  addChildComponent(selection);

  for (int i = 0; i < 5; ++i) {
    const auto& spec = knobSpecs[static_cast<std::size_t>(i)];
    auto& label = knobLabels[static_cast<std::size_t>(i)];
    label.setText(spec.name, juce::dontSendNotification);
    label.setFont(juce::Font(11.5f));
    ui::setThemeColour(label, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
    label.setJustificationType(juce::Justification::centred);
    label.setBorderSize({});
    label.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(label);

    auto& k = knobs[static_cast<std::size_t>(i)];
    k.setTitle(spec.name);
    k.setName(juce::String(spec.name) + " control");
    const juce::String tip =
        "Drag or scroll to adjust. Arrow keys change one unit. Double-click or Alt/Option-click to reset.";
    k.setDescription(tip);
    k.setTooltip(tip);
    k.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    k.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    k.setMouseClickGrabsKeyboardFocus(false);
    k.setWantsKeyboardFocus(true);
    k.setScrollWheelEnabled(true);
    k.setSliderSnapsToMousePosition(false);
    k.setMouseDragSensitivity(180);
    // The angles run clockwise from the top, from 225 to 495 degrees, which makes a sweep of 270
    // degrees with the gap at the bottom. The last argument stops the knob at its ends.
    k.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    k.setRange(spec.minimum, spec.maximum, 1.0);
    // The middle of the turn stands for 150 ms. Attack therefore spends half its travel on 0 to
    // 150 and the other half on 150 to 2000, which makes short times easier to set.
    if (spec.skewed)
      k.setSkewFactorFromMidPoint(150.0);
    // The modifier makes a single Alt-click reset as well. ParameterControl::mouseDown tests for
    // the same modifier, so the two must change together.
    k.setDoubleClickReturnValue(true, spec.fallback, juce::ModifierKeys::altModifier);
    if (spec.bipolar)
      k.getProperties().set("bipolar", true);
    if (!spec.detent)
      k.getProperties().set("neutralDetent", false);
    k.onGestureStart = [this, i] { beginGesture(i); };
    k.onValueChange = [this, i] { parameterChanged(i); };
    k.onGestureEnd = [this] { endGesture(); };
    addAndMakeVisible(k);

    auto& field = valueFields[static_cast<std::size_t>(i)];
    field.setPartner(&k, 1);
    field.setTitle(juce::String(spec.name) + " value");
    // Five characters hold a sign and four digits. The restriction filters what is typed, not what
    // setText writes, so texts such as "Mixed" or "25% L" can still be shown.
    field.setInputRestrictions(5, "0123456789+-");
    field.modalPartner = &selection;
    field.setTooltip(juce::String(spec.name) + spec.rangeText +
                     "Drag or scroll to adjust; double-click to type. Return applies, Escape cancels.");
    field.onReturnKey = [this, i] { applyTypedValue(i); };
    // Leaving the field applies the text just as Return does. Return followed by a loss of focus
    // runs applyTypedValue twice; the second run finds the value already stored and commits
    // nothing.
    field.onFocusLostWithCause = [this, i](juce::Component::FocusChangeType) { applyTypedValue(i); };
    field.onEscapeKey = [this, i] { showValueText(i); };
    addAndMakeVisible(field);
  }

  static constexpr std::array<const char*, 3> modeNames{"One-shot", "Hold", "Mono"};
  for (int m = 0; m < 3; ++m) {
    auto& button = modeButtons[static_cast<std::size_t>(m)];
    button.setButtonText(modeNames[static_cast<std::size_t>(m)]);
    button.setTitle(juce::String(modeNames[static_cast<std::size_t>(m)]) + " pad playback");
    button.setConnectedEdges(m == 0   ? juce::Button::ConnectedOnRight
                             : m == 1 ? juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                                      : juce::Button::ConnectedOnLeft);
    button.setMouseClickGrabsKeyboardFocus(false);
    // A click does not light the button by itself. syncControls sets the toggle state from
    // liveSettings, so a refused change leaves the old mode lit.
    button.setClickingTogglesState(false);
    button.onClick = [this, m] { selectMode(m); };
    addAndMakeVisible(button);
  }
  modeButtons[0].setTooltip("Play the whole sound after each trigger.");
  modeButtons[2].setTooltip("One voice per pad. Each hit restarts the sound; release keeps playing.");

  voiceField.setTitle("Pad voices");
  chokeEntry.setTitle("Pad choke group");

  struct CountSpec {
    ParameterControl& slider;
    int minimum, maximum, fallback, pixels, field;
  };
  // The last number is the field index, 5 for voices and 6 for choke, as slider() expects. The
  // pixels are the drag length for the whole range: 255 voice steps over 1020 pixels make 4 pixels
  // a step, and 10 choke steps over 120 make 12.
  for (const auto& spec : {CountSpec{voiceSlider, 1, 256, 16, 1020, 5}, CountSpec{chokeControl, 0, 10, 0, 120, 6}}) {
    auto& s = spec.slider;
    s.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    s.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    s.setScrollWheelEnabled(true);
    s.setMouseClickGrabsKeyboardFocus(false);
    s.setRange(spec.minimum, spec.maximum, 1.0);
    s.setDoubleClickReturnValue(true, spec.fallback, juce::ModifierKeys::altModifier);
    s.setMouseDragSensitivity(spec.pixels);
    s.getProperties().set("neutralDetent", false);
    const int field = spec.field;
    s.onGestureStart = [this, field] { beginGesture(field); };
    s.onValueChange = [this, field] { parameterChanged(field); };
    s.onGestureEnd = [this] { endGesture(); };
    // These sliders stay hidden; the text field over the same bounds is what is seen. They hold
    // the range, the reset value and the gesture callbacks for that field.
    addChildComponent(s);
  }

  for (const bool voices : {true, false}) {
    auto& field = voices ? voiceField : chokeEntry;
    field.setPartner(voices ? &voiceSlider : &chokeControl, 2);
    field.modalPartner = &selection;
    // Only the choke field takes a minus sign, because a lone "-" is how "no choke group" is typed
    // there.
    field.setInputRestrictions(3, voices ? "0123456789" : "0123456789-");
    field.onReturnKey = [this, voices] { applyTypedCount(voices); };
    field.onFocusLostWithCause = [this, voices](juce::Component::FocusChangeType) { applyTypedCount(voices); };
    field.onEscapeKey = [this, voices] { showCountText(voices); };
    addAndMakeVisible(field);
  }

  for (auto* label : {&voicesLabel, &chokeLabel}) {
    label->setText(label == &voicesLabel ? "Voices" : "Choke", juce::dontSendNotification);
    label->setFont(juce::Font(11.0f));
    ui::setThemeColour(*label, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
    label->setBorderSize({});
    label->setInterceptsMouseClicks(false, false);
    addAndMakeVisible(*label);
  }

  reset.getProperties().set("quiet", true);
  reset.setMouseClickGrabsKeyboardFocus(false);
  reset.setTooltip("Reset balance, envelope, playback mode, voices and choke groups for the selected pads.");
  reset.onClick = [this] { resetPlayback(); };
  addAndMakeVisible(reset);

  // Brings texts, enablement and tooltips in line with the starting settings. It also sets the
  // Hold button's tooltip, which the loop above leaves out.
  syncControls();
}

PadPlaybackEditor::~PadPlaybackEditor() {
  // Nothing a child does while it goes (a field losing focus, a slider
  // ending a gesture) may reach the half-destroyed editor.
  forEachSlider([](ParameterControl& s) {
    s.onGestureStart = nullptr;
    s.onValueChange = nullptr;
    s.onGestureEnd = nullptr;
  });
  for (auto& field : valueFields)
    field.onFocusLostWithCause = nullptr;
  voiceField.onFocusLostWithCause = nullptr;
  chokeEntry.onFocusLostWithCause = nullptr;
}

void PadPlaybackEditor::forEachSlider(const std::function<void(ParameterControl&)>& action) {
  for (auto& k : knobs)
    action(k);
  action(voiceSlider);
  action(chokeControl);
}

// Fields 0 to 4 are the knobs, 5 is voices, and any other index falls through to choke. The mode
// has no slider, so its index must not be passed here.
PadPlaybackEditor::ParameterControl& PadPlaybackEditor::slider(int field) {
  if (field < 5)
    return knobs[static_cast<std::size_t>(field)];
  return field == 5 ? voiceSlider : chokeControl;
}

// ---- The owner's operations ----

void PadPlaybackEditor::attachGainControls(juce::Label* label, juce::Component* control, juce::TextEditor* field) {
  // Any of the three may be null. Without the full set, resized gives no column to the gain and
  // empties the bounds of the parts that are there. Adding a component here takes it away from its
  // former parent.
  gainLabel = label;
  gainControl = control;
  gainField = field;
  if (label != nullptr) {
    label->setFont(juce::Font(11.5f));
    ui::setThemeColour(*label, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
    label->setJustificationType(juce::Justification::centred);
  }
  if (field != nullptr)
    field->setTooltip("Sample gain from -96 to +24 dB. Click to type. Return applies, Escape cancels.");
  for (juce::Component* c : {static_cast<juce::Component*>(label), control, static_cast<juce::Component*>(field)})
    if (c != nullptr)
      addAndMakeVisible(c);
  // Called directly because the editor's own size has not changed, so no layout pass would come
  // for the new children.
  resized();
}

void PadPlaybackEditor::setValues(int pad, const Settings& settings, bool enabled, std::uint8_t mixed,
                                  std::uint64_t count, bool gainSet) {
  // Bit n says that the selected pads differ in field n, with the same indices as slider() plus
  // the mode.
  const std::bitset<8> flags(mixed);
  // A repeat of the same values must not end a running drag, so it only syncs the children. The
  // comparison uses committedSettings, since liveSettings may be ahead of it during a gesture.
  if (pad == primaryPad && settings == committedSettings && enabled == editingEnabled && flags == mixedFields &&
      count == selectedPadCount && gainSet == sampleGainSet) {
    syncControls();
    return;
  }
  // The old gesture is ended before the new values are stored, so its onEndEdit runs while
  // primaryPad and the committed settings are still those it began with.
  refreshControls();
  liveSettings = committedSettings = settings;
  primaryPad = pad;
  editingEnabled = enabled;
  mixedFields = flags;
  selectedPadCount = count;
  sampleGainSet = gainSet;
  // Tells an openGesture, commitEdit or other edit waiting further up the call stack that its
  // values have been replaced and it must not go on with them.
  ++editGeneration;
  changedParameter.reset();
  for (int i = 0; i < 5; ++i) {
    auto& field = valueFields[static_cast<std::size_t>(i)];
    // An open text entry belongs to the previous values. It is closed first, and the text is then
    // written even into a field with focus, which syncControls would skip.
    if (field.inTextEntry())
      field.finishTextEntry(false);
    showValueText(i);
  }
  showCountText(true);
  showCountText(false);
  syncControls();
}

// Drops whatever edit is running and goes back to the committed values without a commit. With no
// gesture open it only abandons pending ones and tells the owner nothing.
void PadPlaybackEditor::refreshControls() {
  forEachSlider([](ParameterControl& s) { s.abandonPendingGesture(); });
  if (!gestureParameter)
    return;
  const bool wasPreviewing = previewActive;
  ++editGeneration;
  previewActive = false;
  // The mouse may still be down. Until endGesture clears this, parameterChanged answers further
  // movement by putting the control back, so the rest of the drag cannot start a new edit.
  ignoreUntilGestureEnd = true;
  liveSettings = committedSettings;
  gestureParameter.reset();
  changedParameter.reset();
  syncControls();
  // Sent last, when the state is already consistent, because the owner may call back into the
  // editor. It is skipped when the edit was never accepted by onBeginEdit.
  if (wasPreviewing && onEndEdit)
    onEndEdit();
}

void PadPlaybackEditor::setEditorVisible(bool visible) {
  // The edit is ended while the editor is still visible. visibilityChanged then repeats the call,
  // finds no gesture and sends no second onEndEdit; it is there for visibility changes made in
  // other ways.
  if (!visible)
    refreshControls();
  setVisible(visible);
}

void PadPlaybackEditor::visibilityChanged() {
  if (!isVisible())
    refreshControls();
}

void PadPlaybackEditor::enablementChanged() {
  // A disabled parent counts too, since isEnabled looks up the chain, so disabling a container
  // also ends the gesture.
  if (!isEnabled())
    refreshControls();
  syncControls();
}

// ---- Editing ----

bool PadPlaybackEditor::canEdit() const {
  return editingEnabled && primaryPad >= 0 && isEnabled() && isVisible();
}

bool PadPlaybackEditor::shownMixed(int field) const {
  // A field being edited shows its live value. Its mixed bit stays set until the commit is
  // accepted, so a refused or dropped edit goes back to "Mixed".
  return mixedFields.test(static_cast<std::size_t>(field)) && changedParameter != field;
}

void PadPlaybackEditor::beginGesture(int field) {
  // A second gesture does not replace a running one. A drag that starts while editing is off opens
  // nothing, and parameterChanged then puts the control back.
  if (gestureParameter || !editingEnabled || primaryPad < 0 || !isEnabled() || !isVisible() ||
      !slider(field).isEnabled())
    return;
  openGesture(field);
}

void PadPlaybackEditor::openGesture(int field) {
  changedParameter.reset();
  active = static_cast<PlaybackParameter>(field);
  previewActive = false;
  ignoreUntilGestureEnd = false;
  // Set before onBeginEdit so that a refreshControls called from within the callback sees the
  // gesture and can end it.
  gestureParameter = field;
  const auto generation = editGeneration;
  const bool ok = onBeginEdit ? onBeginEdit() : true;
  // The callback replaced the values or ended the gesture. As previewActive was still false then,
  // refreshControls sent no onEndEdit, so an accepted edit has to be closed here.
  if (editGeneration != generation || gestureParameter != field) {
    if (ok && onEndEdit)
      onEndEdit();
    return;
  }
  previewActive = ok;
  // A refused gesture stays open but inactive: the changes of this drag are put back by
  // parameterChanged, and endGesture closes it without a commit.
  if (!ok) {
    syncControls();
    return;
  }
  if (slider(field).immediateChange) {
    changedParameter = field;
    syncControls();
  }
}

void PadPlaybackEditor::parameterChanged(int field) {
  // Changes caused by syncControls writing into the children are not edits.
  if (syncing)
    return;
  const int v = static_cast<int>(slider(field).getValue());
  if (ignoreUntilGestureEnd || !editingEnabled || primaryPad < 0 || !isEnabled() || !isVisible() ||
      !slider(field).isEnabled()) {
    syncControls();
    return;
  }
  bool openedHere = false;
  // A value change with no gesture around it becomes a complete edit of its own: opened here,
  // previewed, and committed at the end of this call.
  if (!gestureParameter) {
    openGesture(field);
    openedHere = true;
  }
  if (previewActive && gestureParameter == field) {
    changedParameter = field;
    liveSettings = withField(liveSettings, field, v);
  }
  // If the change was not taken into liveSettings, because the edit was refused or belongs to
  // another field, this puts the control back to its old value.
  syncControls();
  if (previewActive && onPreview)
    onPreview(liveSettings);
  if (openedHere) {
    // onPreview may have ended the gesture through setValues or refreshControls. In that case it
    // is no longer open and nothing may be committed.
    const bool stillOpen = gestureParameter.has_value();
    const bool previewing = previewActive;
    gestureParameter.reset();
    previewActive = false;
    ignoreUntilGestureEnd = false;
    if (stillOpen && previewing)
      commitEdit();
  }
}

void PadPlaybackEditor::endGesture() {
  // The state is copied and cleared before commitEdit, so callbacks made from there find no
  // gesture open. If refreshControls has already dropped the gesture, this only lifts the block on
  // later changes.
  const bool wasOpen = gestureParameter.has_value();
  const bool wasPreviewing = previewActive;
  gestureParameter.reset();
  previewActive = false;
  ignoreUntilGestureEnd = false;
  if (wasOpen && wasPreviewing)
    commitEdit();
}

void PadPlaybackEditor::commitEdit() {
  const bool all = active == PlaybackParameter::all;
  // Equal settings can still be a change. If the pads differ in Attack and the primary pad has 20,
  // setting 20 again must reach the others; a reset must also go out when fields are mixed or a
  // sample gain is set. changedParameter is what tells a real edit from a mere click.
  const bool changed = liveSettings != committedSettings || (all && mixedFields.any()) ||
                       (changedParameter && mixedFields.test(static_cast<std::size_t>(*changedParameter))) ||
                       (all && sampleGainSet);
  if (changed && onCommit) {
    const auto generation = editGeneration;
    // Copied because onCommit may call setValues, which overwrites liveSettings during the call.
    const auto passed = liveSettings;
    const bool accepted = onCommit(passed);
    // The owner has already supplied newer values, so storing the passed ones would overwrite
    // them.
    if (editGeneration != generation)
      return;
    if (accepted) {
      committedSettings = passed;
      if (all) {
        mixedFields.reset();
        sampleGainSet = false;
      } else {
        // For a single edit, active holds the same number as the field index, so only that field
        // stops being mixed.
        mixedFields.reset(static_cast<std::size_t>(active));
      }
    }
    // After a refusal committedSettings is unchanged, so this and the preview below take the edit
    // back in the controls and for the owner.
    liveSettings = committedSettings;
    changedParameter.reset();
    syncControls();
    if (onPreview)
      onPreview(liveSettings);
    return;
  }
  liveSettings = committedSettings;
  changedParameter.reset();
  syncControls();
  if (onEndEdit)
    onEndEdit();
}

void PadPlaybackEditor::selectMode(int mode) {
  if (!canEdit())
    return;
  // Clicking the lit mode does nothing. With mixed modes no button is lit, and choosing the
  // primary pad's own mode is still an edit, since the other pads have to follow.
  const bool mixed = mixedFields.test(static_cast<std::size_t>(Field::mode));
  if (!mixed && mode == static_cast<int>(committedSettings.mode()))
    return;
  refreshControls();
  active = PlaybackParameter::mode;
  const auto generation = editGeneration;
  if (onBeginEdit && !onBeginEdit()) {
    syncControls();
    return;
  }
  // The callback may have changed the pad or turned editing off. The edit it accepted is then
  // closed through onEndEdit and not committed.
  if (editGeneration == generation && canEdit()) {
    liveSettings = withField(committedSettings, static_cast<int>(Field::mode), mode);
    changedParameter = static_cast<int>(Field::mode);
    commitEdit();
  } else if (onEndEdit) {
    onEndEdit();
  }
}

void PadPlaybackEditor::setCountValue(bool voices, int value) {
  auto& field = voices ? voiceField : chokeEntry;
  // The same limits as the sliders have in the constructor. A typed 300 voices is refused and the
  // old number comes back.
  const bool inRange = voices ? value >= 1 && value <= 256 : value >= 0 && value <= 10;
  if (!field.isEnabled() || !inRange || !canEdit()) {
    syncControls();
    return;
  }
  refreshControls();
  const int index = countFieldIndex(voices);
  active = static_cast<PlaybackParameter>(index);
  // The present value is skipped unless the pads differ in it, in which case it has to be written
  // to all of them.
  if (value == fieldValue(committedSettings, index) && !mixedFields.test(static_cast<std::size_t>(index))) {
    syncControls();
    return;
  }
  const auto generation = editGeneration;
  if (onBeginEdit && !onBeginEdit()) {
    syncControls();
    return;
  }
  if (editGeneration == generation && canEdit()) {
    liveSettings = withField(committedSettings, index, value);
    changedParameter = index;
    commitEdit();
  } else if (onEndEdit) {
    onEndEdit();
  }
}

void PadPlaybackEditor::applyTypedValue(int field) {
  auto& entry = valueFields[static_cast<std::size_t>(field)];
  // When the field still shows its display form, the plain number behind it is used: "25% L" is
  // read as -25 and "Centre" as 0. Otherwise the text is what was typed.
  auto text = entry.showingDisplayText && entry.getText() == entry.displayText ? entry.editText : entry.getText();
  text = text.trim();
  auto digits = text;
  if (digits.startsWithChar('+') || digits.startsWithChar('-'))
    digits = digits.substring(1);
  const auto& spec = knobSpecs[static_cast<std::size_t>(field)];
  // One sign is taken off first, so "-100" leaves "100" and passes while "--5" leaves "-5" and
  // fails. "Mixed" fails too, so leaving an untouched mixed field stores nothing.
  const bool wellFormed = digits.isNotEmpty() && digits.length() <= 4 && digits.containsOnly("0123456789");
  const int value = wellFormed ? (text.startsWithChar('-') ? -digits.getIntValue() : digits.getIntValue()) : 0;
  if (entry.isEnabled() && canEdit() && wellFormed && value >= spec.minimum && value <= spec.maximum) {
    refreshControls();
    beginGesture(field);
    if (previewActive && gestureParameter == field) {
      auto& k = knobs[static_cast<std::size_t>(field)];
      {
        ScopedFlag quiet(syncing, true);
        // parameterChanged reads its value from the knob, so the knob is set first, silently, and
        // the change is then reported once by hand.
        k.setValue(value, juce::dontSendNotification);
      }
      parameterChanged(field);
    }
    endGesture();
  }
  // Runs after success and failure alike: it shows the accepted value in its display form or
  // brings back the old one.
  showValueText(field);
}

void PadPlaybackEditor::applyTypedCount(bool voices) {
  auto& field = voices ? voiceField : chokeEntry;
  const auto text = field.getText().trim();
  // A choke group is cleared with "-". A typed 0 matches neither branch, so the old text returns.
  if (!voices && text == "-")
    setCountValue(false, 0);
  else if (text.isNotEmpty() && text.length() <= 3 && text.containsOnly("0123456789") && text.getIntValue() > 0)
    setCountValue(voices, text.getIntValue());
  showCountText(voices);
}

void PadPlaybackEditor::resetPlayback() {
  if (!canEdit())
    return;
  refreshControls();
  active = PlaybackParameter::all;
  // With default values, nothing mixed and no sample gain set there is nothing to reset, and the
  // owner is not called.
  if (committedSettings == Settings{} && mixedFields.none() && !sampleGainSet)
    return;
  const auto generation = editGeneration;
  if (onBeginEdit && !onBeginEdit()) {
    syncControls();
    return;
  }
  if (editGeneration == generation && canEdit()) {
    liveSettings = Settings{};
    // With active set to all, commitEdit also clears every mixed bit and the gain flag once the
    // owner accepts.
    commitEdit();
  } else if (onEndEdit) {
    onEndEdit();
  }
}

void PadPlaybackEditor::clearSelection() {
  // Open entries and any running gesture are ended before onClearSelection, so the owner does not
  // change the selection in the middle of an edit.
  for (auto& field : valueFields)
    if (field.inTextEntry())
      field.finishTextEntry(false);
  for (auto* field : {&voiceField, &chokeEntry})
    if (field->inTextEntry())
      field->finishTextEntry(false);
  refreshControls();
  if (onClearSelection)
    onClearSelection();
}

// ---- Showing values ----

void PadPlaybackEditor::showValueText(int field) {
  auto& entry = valueFields[static_cast<std::size_t>(field)];
  if (shownMixed(field)) {
    entry.hasDisplayText = false;
    entry.showingDisplayText = false;
    entry.setText("Mixed", false);
    return;
  }
  const int v = fieldValue(liveSettings, field);
  juce::String display;
  if (field == static_cast<int>(Field::balance))
    display = v == 0 ? juce::String("Centre") : juce::String(std::abs(v)) + "% " + (v < 0 ? "L" : "R");
  else if (field == static_cast<int>(Field::sustain))
    display = juce::String(v) + "%";
  else
    display = juce::String(v) + " ms";
  entry.editText = juce::String(v);
  entry.displayText = display;
  entry.hasDisplayText = true;
  // A field with focus gets the bare number, ready for typing; the others get the form with a
  // unit.
  entry.showingDisplayText = !entry.hasKeyboardFocus(false);
  entry.setText(entry.showingDisplayText ? display : entry.editText, false);
}

void PadPlaybackEditor::showCountText(bool voices) {
  auto& field = voices ? voiceField : chokeEntry;
  const int index = countFieldIndex(voices);
  field.hasDisplayText = false;
  field.showingDisplayText = false;
  if (shownMixed(index)) {
    field.setText("Mixed", false);
    return;
  }
  if (voices) {
    // A single Hold or Mono pad shows 1, but its stored limit is untouched and appears again in
    // One-shot. A selection shows the stored limit in any mode.
    const bool single = selectedPadCount <= 1 && isHoldOrMono(liveSettings);
    field.setText(single ? juce::String(1) : juce::String(liveSettings.voiceLimit()), false);
  } else {
    field.setText(liveSettings.chokeGroup() == 0 ? juce::String("-") : juce::String(liveSettings.chokeGroup()), false);
  }
}

void PadPlaybackEditor::syncControls() {
  ScopedFlag quiet(syncing, true);
  const bool many = selectedPadCount > 1;
  const bool single = !many && isHoldOrMono(liveSettings);
  const bool hold = liveSettings.mode() == domain::PadPlaybackMode::hold;
  const bool on = editingEnabled && primaryPad >= 0;

  titleLabel.setVisible(!many);
  selection.setButtonText("Edit " + juce::String(selectedPadCount) + " Pads");
  selection.setVisible(many);

  for (int i = 0; i < 5; ++i) {
    auto& k = knobs[static_cast<std::size_t>(i)];
    auto& field = valueFields[static_cast<std::size_t>(i)];
    k.setValue(fieldValue(liveSettings, i), juce::dontSendNotification);
    bool enabled = on;
    // For a single pad Release works only in Hold. For a selection it stays open, as the pads may
    // have different modes.
    if (i == static_cast<int>(Field::release) && !many && !hold)
      enabled = false;
    const bool mixed = shownMixed(i);
    k.setEnabled(enabled);
    field.setEnabled(enabled);
    k.setAlpha(mixed ? 0.45f : 1.0f);
    field.setAlpha(mixed ? 0.45f : 1.0f);
    knobLabels[static_cast<std::size_t>(i)].setEnabled(enabled && !mixed);
    // Text being typed must survive a sync, which can come at any time through setValues.
    if (!field.hasKeyboardFocus(false))
      showValueText(i);
  }
  auto& release = knobs[static_cast<std::size_t>(Field::release)];
  if (many)
    release.setTooltip("Saved Hold release for every selected pad. Used when a pad plays in Hold mode. Double-click "
                       "or Alt/Option-click to reset.");
  else if (hold)
    release.setTooltip("Fade out after a pad or MIDI note is released. Double-click or Alt/Option-click to reset.");
  else
    release.setTooltip("Release is used in Hold mode.");

  reset.setEnabled(on && (liveSettings != Settings{} || mixedFields.any() || sampleGainSet));

  const bool modeMixed = shownMixed(static_cast<int>(Field::mode));
  for (int m = 0; m < 3; ++m) {
    auto& button = modeButtons[static_cast<std::size_t>(m)];
    button.setEnabled(on);
    button.setToggleState(!modeMixed && static_cast<int>(liveSettings.mode()) == m, juce::dontSendNotification);
  }

  voiceField.setEnabled(on && !single);
  chokeEntry.setEnabled(on);
  voicesLabel.setEnabled(voiceField.isEnabled());
  voiceSlider.setEnabled(voiceField.isEnabled());
  chokeLabel.setEnabled(chokeEntry.isEnabled());
  chokeControl.setEnabled(chokeEntry.isEnabled());
  // The slider follows the field and shows 1 for Hold and Mono. It is disabled then, so this 1
  // does not get into the stored limit.
  voiceSlider.setValue(single ? 1 : liveSettings.voiceLimit(), juce::dontSendNotification);
  chokeControl.setValue(liveSettings.chokeGroup(), juce::dontSendNotification);
  if (!voiceField.hasKeyboardFocus(false))
    showCountText(true);
  if (!chokeEntry.hasKeyboardFocus(false))
    showCountText(false);

  modeButtons[1].setTooltip("Play while held. Each new hit replaces the previous hit and its release tail.");
  juce::String voicesTip = shownMixed(5) ? "Different values across selected pads. " : "";
  if (many)
    voicesTip << "Saved voice limit for every selected pad. "
              << "Hold and Mono still play one voice. "
              << "Drag or scroll to adjust; double-click to type. Alt/Option-click resets to 16.";
  else if (single)
    voicesTip << "Hold and Mono use one voice. One-shot restores the saved voice limit.";
  else
    voicesTip << "Maximum simultaneous sample voices on this pad. Drag or scroll to adjust; double-click to type. "
                 "Return applies, Escape cancels, Alt/Option-click resets to 16.";
  voiceField.setTooltip(voicesTip);
  chokeEntry.setTooltip(juce::String(shownMixed(6) ? "Different values across selected pads. " : "") +
                        "Pads in the same group cut each other off. - means no choke group. Groups 1 to 10 can be "
                        "assigned. Drag or scroll to adjust; double-click to type a group or - to clear. Return "
                        "applies, Escape cancels.");
}

// ---- Layout and painting ----

void PadPlaybackEditor::resized() {
  // Strips are cut from the right first, so in a narrow editor the title and the selection button
  // lose width before the mode buttons. The header needs 24 + 8 + 204 + 134 = 370 pixels, which is
  // an editor width of 390 with the margins.
  auto area = getLocalBounds().reduced(10, 8);
  auto header = takeTop(area, 22);
  reset.setBounds(takeRight(header, 24));
  takeRight(header, 8);
  auto modes = takeRight(header, 204);
  modeButtons[0].setBounds(takeLeft(modes, 80));
  modeButtons[1].setBounds(takeLeft(modes, 60));
  modeButtons[2].setBounds(modes);
  titleLabel.setBounds(takeLeft(header, 134));
  selection.setBounds(titleLabel.getBounds());

  takeTop(area, 4);
  auto counts = takeBottom(area, 22);
  chokeEntry.setBounds(takeRight(counts, 42));
  takeRight(counts, 6);
  chokeLabel.setBounds(takeRight(counts, 38));
  takeRight(counts, 12);
  voiceField.setBounds(takeRight(counts, 48));
  takeRight(counts, 6);
  voicesLabel.setBounds(takeRight(counts, 38));
  // The hidden sliders get the bounds of their fields, so both cover the same area.
  voiceSlider.setBounds(voiceField.getBounds());
  chokeControl.setBounds(chokeEntry.getBounds());
  takeBottom(area, 4);
  auto body = area;

  const auto layColumn = [](Rect column, juce::Component* label, juce::Component* knob, juce::Component* field) {
    const int columnWidth = column.getWidth();
    if (label != nullptr)
      label->setBounds(takeTop(column, 16));
    auto fieldArea = takeBottom(column, 22);
    // Half the width limits the inset, so a column of 3 pixels keeps a field 1 wide and does not
    // turn negative.
    if (field != nullptr)
      field->setBounds(fieldArea.reduced(std::min(2, fieldArea.getWidth() / 2), 0));
    // The knob takes the height left between label and field, which is why both are cut off before
    // it.
    if (knob != nullptr)
      knob->setBounds(column.withSizeKeepingCentre(std::min(54, columnWidth), column.getHeight()));
  };

  if (gainLabel != nullptr && gainControl != nullptr && gainField != nullptr)
    layColumn(takeLeft(body, body.getWidth() / 6), gainLabel.get(), gainControl.get(), gainField.get());
  else
    // Without its knob the column is gone; what is left of it takes no place.
    for (auto* part : {gainLabel.get(), gainControl.get(), gainField.get()})
      if (part != nullptr)
        part->setBounds({});

  for (int i = 0; i < 5; ++i) {
    // Taken after the Balance column is cut and before Attack, so the panel spans the four
    // envelope columns. It reaches 2 pixels into the 4 pixel gaps above and below.
    if (i == 1)
      envelopePanel = Rect(body.getX() + 1, body.getY() - 2, std::max(0, body.getWidth() - 2), body.getHeight() + 4);
    // Each column takes an equal share of what remains, which spreads the rounding. With 303
    // pixels the gain gets 50 and the knobs 50, 50, 51, 51 and 51, with nothing left over.
    layColumn(takeLeft(body, body.getWidth() / (5 - i)), &knobLabels[static_cast<std::size_t>(i)],
              &knobs[static_cast<std::size_t>(i)], &valueFields[static_cast<std::size_t>(i)]);
  }
}

void PadPlaybackEditor::paint(juce::Graphics& g) {
  const auto bounds = getLocalBounds().toFloat();
  const float radius = ui::appearanceCornerRadius(6.0f);
  g.setColour(design(0xff1d212a));
  g.fillRoundedRectangle(bounds, radius);
  g.setColour(design(0xff303744));
  g.drawRoundedRectangle(bounds.reduced(0.5f), radius, 1.0f);

  // Drawn here, the panel lies behind the envelope knobs, since children paint after their parent.
  // Its place comes from the last resized call.
  const auto panel = envelopePanel.toFloat();
  const float panelRadius = ui::appearanceCornerRadius(5.0f);
  g.setColour(design(0xff171b23));
  g.fillRoundedRectangle(panel, panelRadius);
  g.setColour(design(ui::currentAppearance() == ui::Appearance::Dark ? 0xff303744 : 0xff535863));
  g.drawRoundedRectangle(panel.reduced(0.5f), panelRadius, 1.0f);
}

} // namespace sorvane::prototype
