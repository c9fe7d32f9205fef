#pragma once

#include "platform/x11/KeypadState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// The pad-key code of a key press: when the keypad key that X11 reported as a
// main-row character (or, with Num Lock off, as a navigation key) is
// physically down, its numberPad code; otherwise the press's own code.
int padKeyCodeOf(const juce::KeyPress& key, const platform::KeypadState& keypad);

// Whether the key with this pad-key code is held: keypad codes from the
// physical key state, others as JUCE sees them.
bool isPadKeyDown(int keyCode, const platform::KeypadState& keypad);

} // namespace sorvane::ui
