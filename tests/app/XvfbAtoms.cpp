#include "tests/app/XvfbAtoms.h"

#include <X11/Xlib.h>

namespace sorvane::test {

void internWindowManagerAtoms() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    return;
  const char* names[] = {"WM_PROTOCOLS",        "WM_TAKE_FOCUS",   "WM_DELETE_WINDOW",
                         "_NET_WM_PING",        "WM_CHANGE_STATE", "WM_STATE",
                         "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",   "_NET_WM_STATE_HIDDEN"};
  for (const char* name : names)
    XInternAtom(display, name, False);
  XSync(display, False);
  // The connection stays open: a bare X server resets, forgetting its atoms,
  // when its last client leaves.
}

} // namespace sorvane::test
