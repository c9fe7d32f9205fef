#pragma once

#include <cstdint>

struct _XDisplay;

namespace sorvane::platform {

// Which numeric keypad keys are physically down. The X11 peer turns keypad
// keys into main-row characters (or navigation keys with Num Lock off), so
// the program asks the server's key map itself, through a connection of its
// own. One thread only.
class KeypadState {
public:
  enum Key : int { kp0 = 0, kp9 = 9, add = 10, subtract, multiply, divide, decimal, enter, equal, keyCount };

  KeypadState();
  ~KeypadState();
  KeypadState(const KeypadState&) = delete;
  KeypadState& operator=(const KeypadState&) = delete;

  // False without an X server: nothing is ever down then.
  bool available() const noexcept { return display != nullptr; }

  // Bit k set when Key k is down.
  std::uint32_t heldKeys() const;
  bool isDown(Key key) const { return (heldKeys() >> key & 1u) != 0; }

private:
  _XDisplay* display = nullptr;
  unsigned char keycodes[keyCount] = {};
};

} // namespace sorvane::platform
