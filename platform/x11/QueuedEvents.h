#pragma once

struct _XDisplay;

namespace sorvane::platform {

// Any call that reads from the connection (a query waiting for its reply, a
// check for one kind of event) takes the events that arrived meanwhile into
// the connection's queue, where an event loop that polls the socket no
// longer sees them: a key press would wait there for the next event, such as
// its release. Whether events wait there; it neither reads nor flushes.
bool eventsWaitInQueue(_XDisplay* display);

} // namespace sorvane::platform
