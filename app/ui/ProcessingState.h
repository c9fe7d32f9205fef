#pragma once

#include <juce_events/juce_events.h>

namespace sorvane::ui {

// Which background sound work runs, shared by the parts that run it. A lamp
// stays lit for at least 220 ms after the set stops being empty.
class ProcessingState : public juce::ChangeBroadcaster {
public:
  static constexpr int kitPreparation = 1;
  static constexpr int samplerWork = 2;
  static constexpr int equalizerPreview = 4;
  static constexpr double holdMs = 220.0;

  void setSourceActive(int bit, bool active);

  int activeSources() const { return sources; }
  double visibleUntilMs() const { return visibleUntil; }
  bool isLit(double nowMs) const { return sources != 0 || visibleUntil > nowMs; }

private:
  int sources = 0;
  double visibleUntil = 0.0;
};

} // namespace sorvane::ui
