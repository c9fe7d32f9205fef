#pragma once

// Header-only, so the support library itself links no JUCE: its users link
// JUCE's message loop themselves.
#include <juce_events/juce_events.h>

#include <functional>

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace sorvane::bench {

// The libraries are built without modal loops, so a benchmark drives JUCE's
// own dispatch step for the Linux message queue until `done` or the time
// runs out (false).
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 300000) {
  const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
  while (!done()) {
    if (juce::Time::getMillisecondCounterHiRes() > end)
      return false;
    if (!juce::dispatchNextMessageOnSystemQueue(true))
      juce::Thread::sleep(1);
  }
  return true;
}

} // namespace sorvane::bench
