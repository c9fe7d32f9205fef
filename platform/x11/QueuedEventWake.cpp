/*
 * Posts a client message to the given window when events already sit in the connection's queue;
 * otherwise it returns false and sends nothing.
 */
#include "platform/x11/QueuedEventWake.h"

#include <X11/Xlib.h>

namespace sorvane::platform {

bool wakeForQueuedEvents(_XDisplay* display, unsigned long window) {
  if (display == nullptr || window == 0)
    return false;
  // QueuedAlready only counts: it neither reads nor flushes.
  if (XEventsQueued(display, QueuedAlready) == 0)
    return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "SORVANE_WAKE", False);
  event.xclient.format = 32;
  XSendEvent(display, window, False, NoEventMask, &event);
  // XSendEvent may leave the request in the output buffer; the flush sends it now.
  XFlush(display);
  return true;
}

} // namespace sorvane::platform
