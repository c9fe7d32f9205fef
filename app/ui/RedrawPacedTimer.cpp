#include "app/ui/RedrawPacedTimer.h"

#include <juce_events/juce_events.h>

namespace sorvane::ui {
namespace {

// A beat falls on the first redraw tick at most this much before it is due,
// so 30 beats a second stay 30 on ticks 10 or 16.7 ms apart.
constexpr double earlyMs = 5.0;

} // namespace

RedrawPacedTimer::RedrawPacedTimer(juce::Component& owner, juce::Timer& timer)
    : owner_(owner), timer_(timer), redraws_(&owner, [this] { redrawn(); }) {}

void RedrawPacedTimer::start(int hz) {
  if (hz <= 0) {
    stop();
    return;
  }
  const bool changed = hz != hz_;
  hz_ = hz;
  if (!paced_ && (changed || !timer_.isTimerRunning()))
    timer_.startTimerHz(hz);
}

void RedrawPacedTimer::stop() {
  hz_ = 0;
  paced_ = false;
  timer_.stopTimer();
}

void RedrawPacedTimer::unpace() {
  paced_ = false;
  if (hz_ > 0)
    timer_.startTimerHz(hz_);
}

void RedrawPacedTimer::beat() {
  if (paced_ && !onRedraw_)
    unpace();
}

void RedrawPacedTimer::windowChanged() {
  if (paced_ && owner_.getPeer() == nullptr)
    unpace();
}

void RedrawPacedTimer::redrawn() {
  if (hz_ <= 0)
    return;
  const double now = juce::Time::getMillisecondCounterHiRes();
  // Pushing the watch back keeps it from firing while the ticks come, but
  // each push wakes JUCE's timer thread: only once half of it has run.
  if (!paced_ || now - lastWatchPush_ >= watchMs / 2.0) {
    paced_ = true;
    lastWatchPush_ = now;
    timer_.startTimer(watchMs);
  }
  if (now - lastBeat_ < 1000.0 / hz_ - earlyMs)
    return;
  lastBeat_ = now;
  const juce::ScopedValueSetter<bool> fromRedraw(onRedraw_, true);
  timer_.timerCallback();
}

} // namespace sorvane::ui
