/*
 * Both functions pass the display to Xkb's detectable auto-repeat calls and answer true only when
 * the returned state is on and the server reports support; a null display gives false.
 */
#include "platform/x11/KeyRepeat.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace sorvane::platform {

bool requestDetectableAutoRepeat(_XDisplay* display) {
  if (display == nullptr)
    return false;
  Bool supported = False;
  const Bool set = XkbSetDetectableAutoRepeat(display, True, &supported);
  return set == True && supported == True;
}

bool detectableAutoRepeat(_XDisplay* display) {
  if (display == nullptr)
    return false;
  Bool supported = False;
  return XkbGetDetectableAutoRepeat(display, &supported) == True && supported == True;
}

} // namespace sorvane::platform
