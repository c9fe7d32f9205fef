/*
 * Keeps a bit set of running sources and messages its listeners when the set changes.
 */
#include "app/ui/ProcessingState.h"

namespace sorvane::ui {

void ProcessingState::setSourceActive(int bit, bool active) {
  const int next = active ? (sources | bit) : (sources & ~bit);
  if (next == sources)
    return;
  // Only leaving the empty set starts the hold: begun at 1000 ms, it lasts until 1220.
  if (sources == 0 && next != 0)
    visibleUntil = juce::Time::getMillisecondCounterHiRes() + holdMs;
  sources = next;
  sendChangeMessage();
}

} // namespace sorvane::ui
