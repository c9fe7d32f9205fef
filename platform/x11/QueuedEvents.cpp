/*
 * Checks the connection's local event queue; a null display counts as empty.
 */
#include "platform/x11/QueuedEvents.h"

#include <X11/Xlib.h>

namespace sorvane::platform {

bool eventsWaitInQueue(_XDisplay* display) {
  return display != nullptr && XEventsQueued(display, QueuedAlready) > 0;
}

} // namespace sorvane::platform
