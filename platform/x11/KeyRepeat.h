#pragma once

struct _XDisplay;

namespace sorvane::platform {

// Asks the server to send a held key as repeated presses without releases
// between them, for this connection only; false where it refuses (the
// program then tells repeats from new presses as best it can).
bool requestDetectableAutoRepeat(_XDisplay* display);

// Whether the server sends this connection's held keys without releases.
bool detectableAutoRepeat(_XDisplay* display);

} // namespace sorvane::platform
