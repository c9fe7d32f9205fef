/*
 * Holds the record of which key plays which pad and the rules for changing it. A new record goes
 * through setPadKeyBindings, which validates it, folds its letters to upper case, stores it in the
 * single shared state and then tells the listeners. Readers take the stored record and ask
 * padKeyBindingsForLayout for the sixteen keys in force, in pad order.
 */
#include "app/ui/PadKeyBindings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace sorvane::ui {
namespace {

using juce::KeyPress;

// The text must have at least 16 characters, one per pad; the cast keeps the codes from being
// negative.
std::array<int, 16> codes(const char* text) {
  std::array<int, 16> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i)
    keys[i] = static_cast<unsigned char>(text[i]);
  return keys;
}

// Four keys per row of pads, so pad 5 is Q; in the wide layout Q is pad 9.
const std::array<int, 16>& currentKeys() {
  static const auto keys = codes("1234QWERASDFZXCV");
  return keys;
}

const std::array<int, 16>& wideKeys() {
  static const auto keys = codes("12345678QWERTYUI");
  return keys;
}

const std::array<int, 16>& numpadKeys() {
  static const std::array<int, 16> keys = {KeyPress::numberPad7, KeyPress::numberPad8,
                                           KeyPress::numberPad9, KeyPress::numberPadDivide,
                                           KeyPress::numberPad4, KeyPress::numberPad5,
                                           KeyPress::numberPad6, KeyPress::numberPadMultiply,
                                           KeyPress::numberPad1, KeyPress::numberPad2,
                                           KeyPress::numberPad3, KeyPress::numberPadSubtract,
                                           KeyPress::numberPad0, KeyPress::numberPadDecimalPoint,
                                           KeyPress::returnKey,  KeyPress::numberPadAdd};
  return keys;
}

// Codes 33 to 126 are the printable ASCII characters without space, which is 32. The separator and
// equals keys are tested separately because no pad of the numpad layout uses them.
bool allowedKey(int code) {
  if (code == KeyPress::returnKey || (code >= 33 && code <= 126))
    return true;
  if (code == KeyPress::numberPadSeparator || code == KeyPress::numberPadEquals)
    return true;
  const auto& numpad = numpadKeys();
  return std::find(numpad.begin(), numpad.end(), code) != numpad.end();
}

} // namespace

// The custom keys need valid, distinct values from the start, since validation checks them under
// every preset and would reject zeros.
PadKeyBindings defaultPadKeyBindings() {
  return {PadKeyLayout::Current, currentKeys()};
}

PadKeyBindingsState& padKeyBindingsState() {
  static PadKeyBindingsState state;
  return state;
}

// For example 'q', 113, becomes 113 - 97 + 65 = 81, which is 'Q'.
int foldPadKey(int keyCode) {
  return keyCode >= 'a' && keyCode <= 'z' ? keyCode - 'a' + 'A' : keyCode;
}

std::array<int, 16> padKeyBindingsForLayout(const PadKeyBindings& bindings) {
  switch (bindings.preset) {
  case PadKeyLayout::Numpad:
    return numpadKeys();
  case PadKeyLayout::Wide:
    return wideKeys();
  case PadKeyLayout::Custom:
    return bindings.keys;
  // Also catches a preset value outside the enum.
  default:
    return currentKeys();
  }
}

juce::String padKeyName(int keyCode) {
  const std::pair<int, const char*> names[] = {
      {KeyPress::numberPadMultiply, "Num *"},     {KeyPress::numberPadAdd, "Num +"},
      {KeyPress::numberPadSeparator, "Num ,"},    {KeyPress::numberPadSubtract, "Num -"},
      {KeyPress::numberPadDecimalPoint, "Num ."}, {KeyPress::numberPadDivide, "Num /"},
      {KeyPress::numberPadEquals, "Num ="},       {KeyPress::returnKey, "Enter"},
  };
  // Relies on the ten numpad digit codes being consecutive. Numpad and Enter codes must be matched
  // before the fallback, which treats the code as a character.
  for (int digit = 0; digit <= 9; ++digit)
    if (keyCode == KeyPress::numberPad0 + digit)
      return "Num " + juce::String(digit);
  for (const auto& [code, name] : names)
    if (code == keyCode)
      return name;
  return juce::String::charToString(static_cast<juce::juce_wchar>(foldPadKey(keyCode)));
}

juce::String validatePadKeyBindings(const PadKeyBindings& bindings) {
  const auto preset = static_cast<std::int32_t>(bindings.preset);
  if (preset < 0 || preset > 3)
    return "Choose a keyboard layout.";
  for (std::size_t i = 0; i < bindings.keys.size(); ++i) {
    const int code = foldPadKey(bindings.keys[i]);
    if (!allowedKey(code))
      return "Use a letter, number, punctuation, Enter or numpad key. Space, Escape, navigation and shortcuts stay "
             "reserved.";
    // Compares with earlier pads only, so the message names the first holder: if pads 1 and 3 both
    // have Q, it reports pad 1 when it reaches pad 3.
    for (std::size_t j = 0; j < i; ++j)
      if (foldPadKey(bindings.keys[j]) == code)
        return padKeyName(code) + " is already assigned to pad " + juce::String(j + 1) + ".";
  }
  return {};
}

juce::String setPadKeyBindings(const PadKeyBindings& bindings) {
  if (auto message = validatePadKeyBindings(bindings); message.isNotEmpty())
    return message;
  auto folded = bindings;
  for (auto& key : folded.keys)
    key = foldPadKey(key);
  auto& state = padKeyBindingsState();
  // Comparing after folding means that a record differing only in letter case notifies nobody. The
  // state is stored before the call so that listeners read the new keys.
  if (folded != state.bindings) {
    state.bindings = folded;
    state.listeners.call([](PadKeyBindingsListener& listener) { listener.padKeyBindingsChanged(); });
  }
  return {};
}

} // namespace sorvane::ui
