#pragma once

#include <juce_core/juce_core.h>

namespace sorvane::plugin {

// The time base of the effect tempo thread: the clock that stamps the host
// tempo and the pause between two passes. Tests give their own to step the
// passes and move time.
class EffectTempoClock {
public:
  virtual ~EffectTempoClock() = default;
  // Seconds.
  virtual double now() const noexcept { return juce::Time::getMillisecondCounterHiRes() * 0.001; }
  // Returns early when the thread is asked to exit.
  virtual void pause(juce::Thread& thread, int milliseconds) { thread.wait(milliseconds); }
  // The thread was asked to exit: a pause in progress ends.
  virtual void wake() {}
  // A pass compiled and is about to look again whether anything moved.
  virtual void compiled() {}
};

} // namespace sorvane::plugin
