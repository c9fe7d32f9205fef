/*
 * Builds the Edit page's fixed structure and tears it down again. The constructor creates the
 * controls before binding their handlers, gives the waveform images their visibility rules, and
 * finishes with a refresh that fills the fields while no sound is loaded. Parallel text tables
 * feed one routine that sets up each numeric parameter's label, field and knob alike, and the
 * pitch pair is adjusted afterwards. Small queries derive lengths from the shown sound and the
 * working settings, with fallback values when there is no sound. A scope guard marks which control
 * caused a change and restores the earlier mark.
 */
#include "edit/view/EditView.h"
#include "edit/view/SampleEqualizerPanel.h"

#include "app/ui/SorvaneLookAndFeel.h"
#include "app/ui/ThemeColours.h"
#include "edit/view/SampleEffectsPanel.h"
#include "kit/PadAddress.h"

#include <cmath>

namespace sorvane::prototype {

namespace {

const juce::Colour secondaryText(0xffaeb4c0);
const juce::Colour primaryText(0xfff3f1ea);
const juce::Colour accent(0xfff0a83a);

// This table and the four below that have nine entries run in parallel: buildParameter reads them
// all with one index, which also selects the label, field and knob. A parameter that is moved or
// inserted has to change at the same position in every table.
constexpr const char* captions[] = {"Start",   "End",   "Fade in", "Fade out",   "Gain",
                                    "Stretch", "Pitch", "Fine",    "Start shift"};
constexpr const char* longNames[] = {
    "Trim start | source frame", "Trim end | exclusive frame", "Fade in | frames",
    "Fade out | frames",         "Sample gain | dB",           "Sample Stretch | duration percent",
    "Sample pitch | semitones",  "Fine pitch | cents",         "Start shift | milliseconds"};
constexpr const char* trimHint =
    "Whole native source-rate frames. Press Return or leave the field to apply. Escape discards your input.";
constexpr const char* fieldHints[] = {
    trimHint,
    trimHint,
    trimHint,
    trimHint,
    "-96 to +24 dB. Press Return or leave the field to apply. Escape discards your input.",
    "Duration from 50 to 200 percent, preserving pitch. 100 percent keeps the original duration.",
    "Whole semitones, from -24 to +24. Use Fine for cents. Duration stays the same.",
    "Add -99 to +99 cents to the whole-semitone pitch, including at either end of its range.",
    "Add 0 to 2000 milliseconds of silence before the sound starts. Enter an exact value below."};
// The prefixes end in a space because buildParameter appends the sentence about resetting directly
// to them.
constexpr const char* trimKnob = "Drag vertically or scroll to trim. Arrow keys move one source frame. ";
constexpr const char* adjustKnob = "Drag vertically or scroll to adjust. Shift-drag for fine control. ";
constexpr const char* knobPrefixes[] = {
    trimKnob,
    trimKnob,
    adjustKnob,
    adjustKnob,
    adjustKnob,
    "Change duration from 50 to 200 percent without changing pitch. Hear changes while dragging. ",
    "Shift in whole semitones, up to two octaves either way. ",
    "Fine-tune one cent at a time. ",
    adjustKnob};
// Pixels of mouse travel for a knob's full range. Over the -24 to +24 semitones its hint gives,
// Pitch's 960 makes 960 / 48 = 20 pixels per semitone; at 180 a semitone would pass in under 4
// pixels.
constexpr int dragDistances[] = {180, 180, 180, 180, 180, 360, 960, 180, 180};

void addShown(juce::Component& parent, juce::Component& child) {
  parent.addAndMakeVisible(child);
}

// Only tags the component with a property, so it has an effect solely through code that looks up
// "quiet".
void setQuiet(juce::Component& component) {
  component.getProperties().set("quiet", true);
}

} // namespace

EditView::EditedActionButton::EditedActionButton() {
  // Asks for the live key state by key code, so a hold can be checked at any time and not just
  // while a key event is being handled.
  isKeyDown = [](int keyCode) { return juce::KeyPress::isKeyCurrentlyDown(keyCode); };
}

EditView::EditView() {
  setTitle("Edit View");
  setDescription("Shape the selected sound. Escape discards unapplied numeric input, including while audio is "
                 "unavailable.");
  setWantsKeyboardFocus(true);
  // The page can hold the focus for its keys, but a click on its bare surface must not take it,
  // since leaving a numeric field applies what was typed there.
  setMouseClickGrabsKeyboardFocus(false);
  buildControls();
  bindHandlers();
  // The source lane counts as shown only while neither the effects nor the equalizer page is open.
  for (auto* raster : {&sourceRaster, &sourceRasterDimmed})
    raster->setOwner(this, [this] { return !effectsShown && !equalizerShown; });
  // The edited lane also stays on the effects page unless it is collapsed there. Collapsing
  // matters only on that page: with effectsShown false, waveformCollapsed has no influence on the
  // result.
  for (auto* raster : {&editedRaster, &editedRasterDimmed})
    raster->setOwner(this, [this] { return !equalizerShown && !(effectsShown && waveformCollapsed); });
  // A roll over a bank's pads moves the page from sound to sound: each
  // lane keeps the images of the bank's other sounds.
  for (auto* raster : {&sourceRaster, &sourceRasterDimmed, &editedRaster, &editedRasterDimmed})
    raster->keepSpareImages(static_cast<int>(domain::PadAddress::slotsPerBank));
  panelViewport.setScrollBarsShown(true, false);
  panelViewport.setTitle("Sample FX");
  addChildComponent(panelViewport);
  // The same 120 that buildControls puts on the tempo button, so text and state agree until the
  // owner supplies a tempo.
  setSharedPlaybackTempo(120.0);
  refreshFields(false, 0);
}

EditView::~EditView() {
  // Stops the held audition first; the owner may already have emptied the
  // callbacks because what they reach is gone.
  stopAudition();
  // The window never owns the panel; closed here without keeping its state.
  if (equalizerWindow != nullptr) {
    // Detaching the content first leaves equalizerPanel as the panel's only holder; it is freed
    // with the other members after this body.
    equalizerWindow->setVisible(false);
    equalizerWindow->clearContentComponent();
    equalizerWindow.reset();
  }
  // The weak-reference master goes before the children: a focused child
  // destroyed later would call back into this view through it.
  if (hasKeyboardFocus(true))
    giveAwayKeyboardFocus();
  // effectsPanel is declared after panelViewport and so is destroyed before it. Unhooking it here
  // keeps the viewport from still holding the panel at that point.
  panelViewport.setViewedComponent(nullptr, false);
}

void EditView::buildControls() {
  // The casts give the braced list one element type; the two Label subclasses would otherwise make
  // its deduction fail. This loop sets the common look and makes each label visible, so the
  // individual fonts, colours and setVisible(false) calls have to come after it.
  for (auto* label : {static_cast<juce::Label*>(&titleLabel), static_cast<juce::Label*>(&audioFormatLabel),
                      &updatingLabel, &statusLabel, &loadingLabel}) {
    addShown(*this, *label);
    ui::setThemeColour(*label, juce::Label::textColourId, secondaryText);
    label->setFont(juce::Font(12.0f));
  }
  loadingLabel.setTitle("Sample loading");
  ui::setThemeColour(loadingLabel, juce::Label::textColourId, accent);
  loadingLabel.setVisible(false);
  titleLabel.setText("Select a sound", juce::dontSendNotification);
  titleLabel.setFont(juce::Font(18.0f, juce::Font::bold));
  titleLabel.setMinimumHorizontalScale(1.0f);
  ui::setThemeColour(titleLabel, juce::Label::textColourId, primaryText);
  for (auto* label : {static_cast<juce::Label*>(&titleLabel), static_cast<juce::Label*>(&audioFormatLabel),
                      &updatingLabel, &statusLabel})
    label->setBorderSize({});
  audioFormatLabel.setFont(juce::Font(11.0f));
  audioFormatLabel.setMinimumHorizontalScale(1.0f);
  audioFormatLabel.setVisible(false);
  updatingLabel.setFont(juce::Font(10.5f));
  statusLabel.setVisible(false);

  identityButton.setTitle("Rename sample, colour and icon");
  identityButton.setTooltip("Rename this sample or choose its colour and icon.");
  identityButton.setMouseClickGrabsKeyboardFocus(false);
  addShown(*this, identityButton);

  for (int i = 0; i < numericFieldCount; ++i)
    buildParameter(i);

  // Must follow the buildParameter loop, which would otherwise overwrite these texts with the
  // table entries. The pair's captions change roles here: FinePitch's label becomes the "Pitch"
  // heading, and Pitch's own label reads "Semitones" in a smaller font.
  auto& pitchField = parameterFields[Pitch];
  pitchField.setPartner(&parameterKnobs[Pitch], 1);
  pitchField.setTooltip("Drag up/down or scroll in whole semitones, from -24 to +24. Double-click to type; click "
                        "elsewhere or Return to apply, Escape cancels. Alt/Option-click resets semitones. Hold Shift "
                        "to pass through the neutral snap.");
  parameterLabels[FinePitch].setText("Pitch", juce::dontSendNotification);
  parameterLabels[Pitch].setText("Semitones", juce::dontSendNotification);
  parameterLabels[Pitch].setFont(juce::Font(10.5f));
  parameterLabels[FinePitch].setTitle("Pitch and time engine");

  // Shared setup for tabs and tool buttons. It ends by making the button visible, which is why
  // collapseButton is hidden only after its call.
  auto headerButton = [this](HeaderButton& button, int style, int glyph, const juce::String& text,
                             const juce::String& title, const juce::String& tooltip) {
    button.style = style;
    button.glyph = glyph;
    button.setButtonText(text);
    button.setTitle(title);
    button.setTooltip(tooltip);
    button.setMouseClickGrabsKeyboardFocus(false);
    addShown(*this, button);
  };
  headerButton(collapseButton, 1, 7, {}, "Collapse waveform", "Collapse waveform");
  collapseButton.setVisible(false);
  // Holds a reference to the button, so the copies made by the loop still configure the real
  // members.
  struct Tab {
    HeaderButton& button;
    int icon;
    const char* text;
    const char* tooltip;
  };
  for (auto tab :
       {Tab{editTab, 6, "Edit", "Trim, fades, start shift, time and pitch."}, Tab{equalizerTab, 16, "EQ", "Equalizer."},
        Tab{effectsTab, 15, "FX", "Reverb, delay, echo, filter and drive."}}) {
    headerButton(tab.button, 0, 0, tab.text, tab.text, tab.tooltip);
    tab.button.icon = tab.icon;
    // A click flips the toggle state before the click handler runs, so a handler sees the new
    // state, not the old one.
    tab.button.setClickingTogglesState(true);
    setQuiet(tab.button);
    ui::setThemeColour(tab.button, juce::TextButton::buttonOnColourId, accent);
  }
  constexpr const char* unitTexts[] = {"ms", "s", "frames"};
  constexpr const char* unitTitles[] = {"Trim and fade units: milliseconds", "Trim and fade units: seconds",
                                        "Trim and fade units: frames"};
  // The index is the unit's number and ties text, title and button together. The title is reused
  // to open the tooltip, as in "Trim and fade units: seconds. Changes the display and keeps your
  // numeric input unapplied."
  for (int unit = 0; unit < 3; ++unit) {
    const juce::String title = unitTitles[unit];
    headerButton(unitButtons[unit], 1, 0, unitTexts[unit], title,
                 title + ". Changes the display and keeps your numeric input unapplied.");
    unitButtons[unit].setClickingTogglesState(true);
    setQuiet(unitButtons[unit]);
  }
  headerButton(tempoButton, 1, 0, "120 BPM", "Playback tempo and BPM settings", {});

  struct Toggle {
    juce::ToggleButton& button;
    const char* text;
    const char* title;
    const char* tooltip;
  };
  for (auto toggle : {Toggle{reverseToggle, "Reverse", "Reverse sample playback", "Play the trimmed sound backward."},
                      Toggle{normalizeToggle, "Normalize", "Normalize to -1 dBFS",
                             "Set the edited peak to -1 dBFS. Uncheck to return gain to 0 dB."}}) {
    toggle.button.setButtonText(toggle.text);
    toggle.button.setTitle(toggle.title);
    toggle.button.setTooltip(toggle.tooltip);
    ui::setThemeColour(toggle.button, juce::ToggleButton::textColourId, primaryText);
    ui::setThemeColour(toggle.button, juce::ToggleButton::tickColourId, accent);
    toggle.button.setMouseClickGrabsKeyboardFocus(false);
    addShown(*this, toggle.button);
  }

  for (auto* button :
       {static_cast<SourceActionButton*>(&originalButton), static_cast<SourceActionButton*>(&editedButton)}) {
    button->setButtonText(button == &originalButton ? "Original" : "Edited");
    button->setTitle("Play " + button->getButtonText());
    button->setMouseClickGrabsKeyboardFocus(false);
    setQuiet(*button);
    addShown(*this, *button);
  }
  originalButton.setTooltip("Hear the untouched original sample.");

  resetButton.setTitle("Reset all sample edits");
  resetButton.setTooltip("Reset sample edits, including pitch, fades, EQ, effects and timing. Keep pad playback "
                         "settings. Undo restores your edits.");
  // Reachable from the keyboard, while a mouse click leaves the focus where it is.
  resetButton.setWantsKeyboardFocus(true);
  resetButton.setMouseClickGrabsKeyboardFocus(false);
  setQuiet(resetButton);
  addShown(*this, resetButton);

  constexpr const char* viewTitles[] = {"Show full source", "Fit source view to trim", "Zoom source in",
                                        "Zoom source out",  "Pan source left",         "Pan source right"};
  // Glyphs are numbered from 1 because 0 means none. The first two buttons describe a state the
  // view can be in, so they toggle; zooming and panning are single actions. "Zoom source in", for
  // instance, has i = 2, gets glyph 3 and does not toggle.
  for (int i = 0; i < 6; ++i) {
    const juce::String title = viewTitles[i];
    headerButton(viewButtons[i], 1, i + 1, {}, title,
                 title + ". Changes only the view; keeps numeric entries unapplied.");
    viewButtons[i].setName(title);
    if (i < 2)
      viewButtons[i].setClickingTogglesState(true);
    setQuiet(viewButtons[i]);
  }
}

// Sets up one parameter's label, field and knob from the tables. The settings here are defaults
// that buildControls may replace afterwards, as it does for the pitch pair.
void EditView::buildParameter(int index) {
  auto& label = parameterLabels[index];
  label.setText(captions[index], juce::dontSendNotification);
  label.setBorderSize({});
  label.setFont(juce::Font(12.0f));
  ui::setThemeColour(label, juce::Label::textColourId, secondaryText);

  auto& field = parameterFields[index];
  field.setTitle(longNames[index]);
  field.setName(longNames[index]);
  field.setTooltip(fieldHints[index]);
  // Trims and fades take digits only; the others also need a sign and a decimal point. Twenty
  // characters hold the largest 64-bit frame count, 18446744073709551615. This filters characters,
  // not form: "1-2." can be typed as a gain, and twenty nines exceed 64 bits, so parsing still has
  // to check the text.
  field.setInputRestrictions(20, index <= FadeOut ? "0123456789" : "-+.0123456789");
  field.setSelectAllWhenFocused(true);
  field.setFont(juce::Font(12.0f));
  field.setJustification(juce::Justification::centred);
  field.setBorder(juce::BorderSize<int>(1, 2, 1, 2));
  field.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
  field.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
  ui::setThemeColour(field, juce::TextEditor::textColourId, primaryText);
  // A text editor's colour setting reaches only text added later, so text already present is
  // recoloured explicitly.
  field.applyColourToAllText(field.findColour(juce::TextEditor::textColourId), true);
  ui::setThemeColour(field, juce::TextEditor::focusedOutlineColourId, accent);

  auto& knob = parameterKnobs[index];
  knob.setTitle(longNames[index]);
  knob.setName(juce::String(longNames[index]) + " control");
  knob.setDescription("Drag or scroll to adjust; double-click or Alt/Option-click to reset. Enter an exact value "
                      "below.");
  knob.setTooltip(juce::String(knobPrefixes[index]) +
                  "Double-click or Alt/Option-click to reset. Click the value for precise entry.");
  knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
  knob.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
  knob.setMouseClickGrabsKeyboardFocus(false);
  knob.setWantsKeyboardFocus(true);
  // Angles run clockwise from the top: 225 to 495 degrees, a sweep of 270 with the middle of the
  // travel at 360, pointing straight up. The last argument stops the knob at its ends instead of
  // wrapping round.
  knob.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
  knob.setMouseDragSensitivity(dragDistances[index]);
  if (index == Stretch)
    knob.wheelScale = 0.5f;
  if (index == Pitch || index == FinePitch)
    knob.wheelStepsByInterval = true;
  if (index == Gain) {
    label.showsIcon = true;
    label.icon = static_cast<ui::MenuIcon>(10);
    ui::setThemeColour(knob, ui::knobTintColourId, juce::Colour(0xff7da99b));
  }
  if (index == Stretch) {
    label.showsIcon = true;
    label.icon = static_cast<ui::MenuIcon>(23);
  }
  // These are the parameters whose range lies on both sides of zero; stretch starts at 50 percent
  // and the others at 0.
  if (index == Gain || index == Pitch || index == FinePitch)
    knob.getProperties().set("bipolar", true);
  if (index == FinePitch)
    knob.compactKnob = true;

  addShown(*this, label);
  addShown(*this, field);
  addShown(*this, knob);
}

// Besides an editable sound and the plain Edit page, this needs the page to be idle: a marker
// press, a knob drag or suspended editing blocks moving the view.
bool EditView::canNavigateWaveform() const {
  return !effectsShown && !equalizerShown && hasEditableSound() && !interactionUnderWay();
}

// Without a sound this answers 1, not 0, so it can serve as a divisor. It therefore cannot tell
// whether a sound is loaded.
std::uint64_t EditView::sourceFrames() const {
  return sound != nullptr ? sound->frameCount() : 1;
}

// An empty trimEnd means the sound's own end. The value is exclusive and comes from the working
// settings, so it includes changes not applied yet.
std::uint64_t EditView::effectiveTrimEnd() const {
  return sound != nullptr ? workingSettings.trimEnd.value_or(sound->frameCount()) : 1;
}

std::uint64_t EditView::trimmedFrameCount() const {
  if (sound == nullptr)
    return 0;
  const auto end = effectiveTrimEnd();
  // With start 1000 and end 5000 this gives 4000. The comparison is needed because the values are
  // unsigned: a start at 6000 would wrap to a huge length instead of giving 0.
  return end > workingSettings.trimStart ? end - workingSettings.trimStart : 0;
}

// Answers 0 without a sound, so callers must check before dividing by it.
std::uint32_t EditView::sourceRate() const {
  return sound != nullptr ? sound->sampleRate() : 0;
}

// The old origin is saved in the initialiser list, before the body overwrites it. That lets scopes
// nest: with 25 set inside 5, leaving the inner scope brings back 5.
ScopedCommitOrigin::ScopedCommitOrigin(EditView& owner, std::optional<int> origin)
    : view(&owner), previous(owner.commitOrigin) {
  owner.commitOrigin = origin;
}

// An owner's callback may delete the view while the scope is open. The weak reference is then null
// and there is nothing to restore.
ScopedCommitOrigin::~ScopedCommitOrigin() {
  if (auto* owner = view.get())
    owner->commitOrigin = previous;
}

} // namespace sorvane::prototype
