#include "tests/app/XvfbAtoms.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace sorvane::test {

namespace {

// Held for the whole process and closed at exit, so leak checks see it freed.
struct HeldDisplay {
  Display* display = nullptr;
  ~HeldDisplay() {
    if (display != nullptr)
      XCloseDisplay(display);
  }
};

HeldDisplay held;

} // namespace

void internWindowManagerAtoms() {
  if (held.display != nullptr)
    return;
  // While another test process leaves as the server's last client, the
  // server resets and refuses connections for a moment.
  Display* display = nullptr;
  for (int attempt = 0; attempt < 100 && display == nullptr; ++attempt) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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
  held.display = display;
}

} // namespace sorvane::test
