#pragma once

struct _XDisplay;

namespace sorvane::platform {

// Any call that waits for a reply from the server reads the events that
// arrived meanwhile into the connection's queue, where an event loop that
// polls the socket no longer sees them: a key press would wait there for the
// next event, such as its release. When events wait in the queue, this sends
// the window an empty client message, whose arrival wakes the loop to take
// them all; true when it did.
bool wakeForQueuedEvents(_XDisplay* display, unsigned long window);

} // namespace sorvane::platform
