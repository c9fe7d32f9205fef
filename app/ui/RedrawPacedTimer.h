#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// Runs a component's timer on the redraw ticks of the window it shows in.
// JUCE's window wakes the message thread for each of those anyway (the
// display's rate, or 100 times a second where the display gives none), so
// a timer counting on its own would wake the program again between them.
// While the component is in no window the timer runs as a plain timer.
// Message thread only.
class RedrawPacedTimer {
public:
  // While paced, the timer only watches for the ticks to stop (a window
  // taken off the desktop says nothing to the components in it).
  static constexpr int watchMs = 500;

  RedrawPacedTimer(juce::Component& owner, juce::Timer& timer);

  // Calls the timer's callback `hz` times a second from now on.
  void start(int hz);
  void stop();
  int rate() const { return hz_; }
  // Whether the window's redraw ticks pace the callback.
  bool paced() const { return paced_; }

  // The owner's timerCallback calls this first: a call of the timer's own
  // while paced means the ticks stopped, and the timer takes over again.
  void beat();
  // The owner's parentHierarchyChanged: out of its window, the timer runs.
  void windowChanged();

private:
  void redrawn();
  void unpace();

  juce::Component& owner_;
  juce::Timer& timer_;
  juce::VBlankAttachment redraws_;
  int hz_ = 0;
  bool paced_ = false;
  bool onRedraw_ = false;
  double lastBeat_ = 0.0;
  double lastWatchPush_ = 0.0;
};

} // namespace sorvane::ui
