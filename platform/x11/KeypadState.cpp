/*
 * Opens a connection, turns the keypad keysyms into keycodes once, then asks for the server's key
 * map on each query and packs the held keys into a bit mask. Without a server the display stays
 * null and the mask is 0.
 */
#include "platform/x11/KeypadState.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace sorvane::platform {

KeypadState::KeypadState() {
  display = XOpenDisplay(nullptr);
  if (display == nullptr)
    return;
  // The order must match Key, because the index becomes the bit.
  const KeySym symbols[keyCount] = {
      XK_KP_0, XK_KP_1,   XK_KP_2,        XK_KP_3,        XK_KP_4,      XK_KP_5,       XK_KP_6,     XK_KP_7,    XK_KP_8,
      XK_KP_9, XK_KP_Add, XK_KP_Subtract, XK_KP_Multiply, XK_KP_Divide, XK_KP_Decimal, XK_KP_Enter, XK_KP_Equal};
  for (int k = 0; k < keyCount; ++k)
    keycodes[k] = static_cast<unsigned char>(XKeysymToKeycode(display, symbols[k]));
}

KeypadState::~KeypadState() {
  if (display != nullptr)
    XCloseDisplay(display);
}

std::uint32_t KeypadState::heldKeys() const {
  if (display == nullptr)
    return 0;
  char map[32] = {};
  XQueryKeymap(display, map);
  std::uint32_t held = 0;
  for (int k = 0; k < keyCount; ++k) {
    // Keycode 87 is bit 7 of byte 10.
    const unsigned code = keycodes[k];
    // A keysym without a key on this keyboard has keycode 0.
    if (code != 0 && (map[code / 8] >> (code % 8) & 1) != 0)
      held |= 1u << k;
  }
  return held;
}

} // namespace sorvane::platform
