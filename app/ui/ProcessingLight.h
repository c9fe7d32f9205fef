#pragma once

#include "app/ui/ProcessingState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace sorvane::ui {

// The red lamp that glows and pulses while background sound work runs.
class ProcessingLight : public juce::Component,
                        public juce::SettableTooltipClient,
                        private juce::Timer,
                        private juce::ChangeListener {
public:
  explicit ProcessingLight(std::shared_ptr<ProcessingState> state);
  ~ProcessingLight() override;

  // An empty pointer or the state already shown is ignored.
  void setState(std::shared_ptr<ProcessingState> state);
  void refreshTooltip();

  bool isLit() const;
  bool isAnimating() const { return isTimerRunning(); }

  void paint(juce::Graphics&) override;

private:
  void changeListenerCallback(juce::ChangeBroadcaster*) override;
  void timerCallback() override;

  std::shared_ptr<ProcessingState> state;
};

} // namespace sorvane::ui
