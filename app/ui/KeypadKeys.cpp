/*
 * Translates the codes JUCE reports into the codes pads are bound to, using the physical keypad
 * state to tell a keypad key from its main-row or navigation twin. One table serves both
 * functions: a press is looked up by what it reported, a held key by its pad code. Codes that
 * match no row are left to JUCE's own view.
 */
#include "app/ui/KeypadKeys.h"

namespace sorvane::ui {
namespace {

using juce::KeyPress;
using Key = platform::KeypadState::Key;

struct KeypadKey {
  Key key;
  int padCode;
  int character;
  int navigation; // what X11 sends with Num Lock off; 0 when nothing
};

const KeypadKey keypadKeys[] = {
    {Key::kp0, KeyPress::numberPad0, '0', KeyPress::insertKey},
    {Key(1), KeyPress::numberPad1, '1', KeyPress::endKey},
    {Key(2), KeyPress::numberPad2, '2', KeyPress::downKey},
    {Key(3), KeyPress::numberPad3, '3', KeyPress::pageDownKey},
    {Key(4), KeyPress::numberPad4, '4', KeyPress::leftKey},
    {Key(5), KeyPress::numberPad5, '5', 0},
    {Key(6), KeyPress::numberPad6, '6', KeyPress::rightKey},
    {Key(7), KeyPress::numberPad7, '7', KeyPress::homeKey},
    {Key(8), KeyPress::numberPad8, '8', KeyPress::upKey},
    {Key::kp9, KeyPress::numberPad9, '9', KeyPress::pageUpKey},
    {Key::add, KeyPress::numberPadAdd, '+', 0},
    {Key::subtract, KeyPress::numberPadSubtract, '-', 0},
    {Key::multiply, KeyPress::numberPadMultiply, '*', 0},
    {Key::divide, KeyPress::numberPadDivide, '/', 0},
    {Key::decimal, KeyPress::numberPadDecimalPoint, '.', KeyPress::deleteKey},
    // The keypad's Enter plays the pad bound to Enter.
    {Key::enter, KeyPress::returnKey, KeyPress::returnKey, 0},
    {Key::equal, KeyPress::numberPadEquals, '=', 0},
};

} // namespace

int padKeyCodeOf(const juce::KeyPress& key, const platform::KeypadState& keypad) {
  const int code = key.getKeyCode();
  const auto held = keypad.heldKeys();
  // A Key value is also its bit number in the mask. With keypad 1 held and Num Lock off, the press
  // reports endKey, bit 1 is set and the result is numberPad1.
  if (held != 0)
    for (const auto& k : keypadKeys)
      if ((held >> k.key & 1u) != 0 && (code == k.character || (k.navigation != 0 && code == k.navigation)))
        return k.padCode;
  return code;
}

bool isPadKeyDown(int keyCode, const platform::KeypadState& keypad) {
  // Enter is left to JUCE because its code is shared with the main Enter key.
  for (const auto& k : keypadKeys)
    if (keyCode == k.padCode && k.padCode != KeyPress::returnKey)
      return keypad.isDown(k.key);
  return KeyPress::isKeyCurrentlyDown(keyCode);
}

} // namespace sorvane::ui
