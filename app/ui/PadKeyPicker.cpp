/*
 * Lets the user pick a keyboard layout for the pads or reassign single keys in the custom layout.
 * A layout click goes straight to apply; a pad click starts a capture, during which the focused
 * pad button hands its key presses to captureKey, which builds a new record and applies it.
 * Applying saves to the file first and then sets the shared bindings, whose listener call comes
 * back to padKeyBindingsChanged. captureIndex is the pad waiting for a key, or -1, and refresh
 * redraws everything from it and the shared bindings.
 */
#include "app/ui/PadKeyPicker.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/PreferenceFiles.h"
#include "app/ui/RowWidths.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "app/ui/ThemeColours.h"

namespace sorvane::ui {
namespace {

constexpr juce::uint32 errorColour = 0xffec8585;

// The dashes need fromUTF8, as juce::String's plain char constructor expects ASCII.
juce::String layoutDescription(PadKeyLayout layout) {
  switch (layout) {
  case PadKeyLayout::Numpad:
    return juce::String::fromUTF8("Use the numeric keypad with Num Lock on. Keypad Enter and Return share the same "
                                  "pad.");
  case PadKeyLayout::Wide:
    return juce::String::fromUTF8("Two keyboard rows: 1\u20138 and Q\u2013I. Keys play the 16 pads in the current "
                                  "bank.");
  case PadKeyLayout::Custom:
    return "Click a pad below, then press its new key. Reusing a key swaps the two assignments.";
  default:
    return juce::String::fromUTF8("Four keyboard rows: 1\u20134, Q\u2013R, A\u2013F, Z\u2013V. Keys play the 16 pads "
                                  "in the current bank.");
  }
}

} // namespace

// The picker owns its keys, so the reference stays valid for the key's lifetime. Clicking must not
// toggle, because the toggle state marks the pad being captured and is set by refresh.
PadKeyPicker::Key::Key(PadKeyPicker& owner, int index) : picker(owner), pad(index) {
  setTitle("Pad " + juce::String(index + 1) + " keyboard key");
  setClickingTogglesState(false);
  setWantsKeyboardFocus(true);
}

bool PadKeyPicker::Key::keyPressed(const juce::KeyPress& key) {
  // During a capture even Enter goes to the picker; the button's own handling would take it as a
  // click, and it could never be assigned.
  if (picker.capturing() < 0)
    return juce::TextButton::keyPressed(key);
  picker.captureKey(key);
  return true;
}

void PadKeyPicker::Key::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const bool on = getToggleState();
  getLookAndFeel().drawButtonBackground(g, *this, currentAppearanceColour(juce::Colour(on ? 0xff303744 : 0xff1d212a)),
                                        highlighted, down);
  g.setFont(SorvaneLookAndFeel::themedFont(10.0f));
  g.setColour(currentAppearanceColour(juce::Colour(0xffaeb4c0)));
  g.drawText("PAD " + juce::String(pad + 1), juce::Rectangle<int>(9, 4, std::max(0, getWidth() - 18), 13),
             juce::Justification::centredLeft, true);
  g.setFont(SorvaneLookAndFeel::themedFont(15.0f, true));
  g.setColour(currentAppearanceColour(juce::Colour(on ? 0xfff0a83a : 0xfff3f1ea)));
  g.drawText(getButtonText(), juce::Rectangle<int>(9, 17, std::max(0, getWidth() - 18), std::max(0, getHeight() - 19)),
             juce::Justification::centredRight, true);
}

PadKeyPicker::PadKeyPicker(const juce::File& file) : padKeysFile(file) {
  setComponentID("pad-key-picker");
  heading.setText("Pad keyboard", juce::dontSendNotification);
  heading.setFont(SorvaneLookAndFeel::themedFont(18.0f, true));
  addAndMakeVisible(heading);
  description.setFont(SorvaneLookAndFeel::themedFont(12.0f));
  description.setJustificationType(juce::Justification::topLeft);
  setThemeColour(description, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
  addAndMakeVisible(description);
  status.setFont(SorvaneLookAndFeel::themedFont(12.0f));
  status.setJustificationType(juce::Justification::topLeft);
  addAndMakeVisible(status);
  for (int i = 0; i < 4; ++i) {
    auto& button = layoutButtons[(size_t)i];
    const auto layout = static_cast<PadKeyLayout>(i);
    button.setButtonText(padKeyLayoutName(layout));
    button.setTitle(padKeyLayoutName(layout) + " keyboard layout");
    // On for the layout in force, which only refresh shows.
    button.setToggleable(true);
    button.setClickingTogglesState(false);
    button.onClick = [this, layout] { chooseLayout(layout); };
    addAndMakeVisible(button);
  }
  for (int i = 0; i < 16; ++i) {
    auto& slot = keys[(size_t)i];
    slot = std::make_unique<Key>(*this, i);
    slot->onClick = [this, i] { startCapture(i); };
    addAndMakeVisible(*slot);
  }
  // setSize runs resized, and refresh reads the keys as well, so both must come after all sixteen
  // have been created.
  setSize(520, 386);
  padKeyBindingsState().listeners.add(this);
  refresh();
}

PadKeyPicker::~PadKeyPicker() {
  // The shared state outlives the picker and would otherwise keep a dangling listener.
  padKeyBindingsState().listeners.remove(this);
}

void PadKeyPicker::refresh() {
  const auto& bindings = padKeyBindingsState().bindings;
  const auto inForce = padKeyBindingsForLayout(bindings);
  const bool custom = bindings.preset == PadKeyLayout::Custom;
  for (int i = 0; i < 4; ++i)
    layoutButtons[(size_t)i].setToggleState(static_cast<PadKeyLayout>(i) == bindings.preset,
                                            juce::dontSendNotification);
  description.setText(layoutDescription(bindings.preset), juce::dontSendNotification);
  for (int i = 0; i < 16; ++i) {
    auto& key = *keys[(size_t)i];
    const auto name = padKeyName(inForce[(size_t)i]);
    const bool captured = i == captureIndex;
    // The captured pad shows the prompt, while its description still gives the key it has now.
    key.setButtonText(captured ? juce::String::fromUTF8("Press key\u2026") : name);
    key.setDescription(name);
    key.setTooltip(custom ? "Assign the keyboard key for pad " + juce::String(i + 1) : name);
    key.setToggleState(captured, juce::dontSendNotification);
    // Pads can be clicked only in the custom layout, so a capture can't be started by a click
    // under a preset.
    key.setEnabled(custom);
  }
  repaint();
}

void PadKeyPicker::setStatus(const juce::String& text, juce::uint32 design) {
  status.setText(text, juce::dontSendNotification);
  setThemeColour(status, juce::Label::textColourId, juce::Colour(design));
}

void PadKeyPicker::endCapture() {
  captureIndex = -1;
}

void PadKeyPicker::chooseLayout(PadKeyLayout layout) {
  // Choosing the layout already in force changes nothing and so calls no listener; the capture has
  // to be ended here.
  endCapture();
  // Copying the whole record keeps the custom keys while a preset is chosen.
  auto bindings = padKeyBindingsState().bindings;
  bindings.preset = layout;
  apply(bindings);
}

void PadKeyPicker::startCapture(int pad) {
  captureIndex = pad;
  setStatus("Press a key for pad " + juce::String(pad + 1) + ". Escape cancels.", 0xfff0a83a);
  // Key presses reach keyPressed only through the focused component.
  keys[(size_t)pad]->grabKeyboardFocus();
  refresh();
}

void PadKeyPicker::captureKey(const juce::KeyPress& key) {
  if (captureIndex < 0)
    return;
  // Tested before the modifiers, so Escape cancels even with Shift held.
  if (key.getKeyCode() == juce::KeyPress::escapeKey) {
    endCapture();
    setStatus({}, 0xffaeb4c0);
    refresh();
    return;
  }
  const auto modifiers = key.getModifiers();
  if (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown()) {
    // The capture stays active after a refused key, so the user can simply press another.
    setStatus("Choose a key without modifiers.", errorColour);
    return;
  }
  auto bindings = padKeyBindingsState().bindings;
  bindings.preset = PadKeyLayout::Custom;
  const int code = foldPadKey(key.getKeyCode());
  // Copied because the listener call inside apply resets captureIndex, while the final message
  // still needs the pad.
  const int pad = captureIndex;
  const int old = bindings.keys[(size_t)pad];
  // Another pad that holds the new key takes this pad's old one, which keeps the keys distinct: if
  // pad 1 has 1 and pad 5 has Q, pressing Q for pad 1 leaves 1 on pad 5. The comparison works
  // because stored letters are already upper case.
  for (size_t i = 0; i < bindings.keys.size(); ++i)
    if ((int)i != pad && bindings.keys[i] == code)
      bindings.keys[i] = old;
  bindings.keys[(size_t)pad] = code;
  if (const auto problem = validatePadKeyBindings(bindings); problem.isNotEmpty()) {
    setStatus(problem, errorColour);
    return;
  }
  if (!apply(bindings))
    return;
  // Pressing the key the pad already has changes nothing and calls no listener, so the capture is
  // ended here too. The message comes after apply, which clears the status.
  endCapture();
  setStatus("Pad " + juce::String(pad + 1) + " assigned to " + padKeyName(code) + ".", 0xff75c99a);
  refresh();
}

bool PadKeyPicker::apply(const PadKeyBindings& bindings) {
  // Saving comes first, so when it fails the keys in force stay as they were and refresh shows
  // them again.
  if (const auto message = savePadKeyBindings(bindings, padKeysFile); message.isNotEmpty()) {
    setStatus(message, errorColour);
    refresh();
    return false;
  }
  if (const auto message = setPadKeyBindings(bindings); message.isNotEmpty()) {
    setStatus(message, errorColour);
    return false;
  }
  setStatus({}, 0xffaeb4c0);
  refresh();
  return true;
}

// Runs for a change made anywhere, and on hiding, so a capture never carries on against a replaced
// record or in a hidden picker.
void PadKeyPicker::padKeyBindingsChanged() {
  endCapture();
  setStatus({}, 0xffaeb4c0);
  refresh();
}

void PadKeyPicker::visibilityChanged() {
  if (!isVisible()) {
    padKeyBindingsChanged();
    return;
  }
  refresh();
}

void PadKeyPicker::resized() {
  auto area = getLocalBounds();
  heading.setBounds(area.removeFromTop(28));
  area.removeFromTop(12);
  auto row = area.removeFromTop(34);
  const auto widths = shareRowWidths(row.getWidth(), 4, 6);
  for (size_t i = 0; i < layoutButtons.size(); ++i) {
    layoutButtons[i].setBounds(row.removeFromLeft(widths[i]));
    row.removeFromLeft(6);
  }
  area.removeFromTop(12);
  description.setBounds(area.removeFromTop(42));
  area.removeFromTop(8);
  const auto grid = area.removeFromTop(212);
  // The 24 is three gaps of 8: at width 520 a cell is 496 / 4 = 124, and four cells with their
  // gaps fill 520. Rows step by 52, so the last ends at 156 + 44 = 200, inside the 212 reserved.
  const int cell = (getWidth() - 24) / 4;
  for (int j = 0; j < 16; ++j)
    keys[(size_t)j]->setBounds(grid.getX() + (j % 4) * (cell + 8), grid.getY() + (j / 4) * 52, cell, 44);
  // The status gets what is left, 386 - 348 = 38 at the initial size.
  status.setBounds(area);
}

} // namespace sorvane::ui
