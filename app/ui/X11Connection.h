#pragma once

namespace juce {
class ComponentPeer;
}

namespace sorvane::ui {

// The window system's connection that JUCE's windows use, where the
// per-connection key repeat setting and the event queue live.

// A held key then reaches the windows as repeated presses without releases;
// false without an X server or where the server refuses.
bool requestDetectableAutoRepeat();

// Has the event loop take the events that wait in the connection's queue,
// where a call that read the connection left them; true when any waited.
bool wakeForQueuedEvents(const juce::ComponentPeer* peer);

} // namespace sorvane::ui
