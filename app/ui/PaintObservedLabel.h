#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace sorvane::ui {

// A label that reports its next paint on screen, once: owners learn when a
// text has really been shown.
class PaintObservedLabel : public juce::Label {
public:
  ~PaintObservedLabel() override;

  // Runs `observer` at the first paint while the label is showing on the
  // desktop; empty clears it.
  void setPaintObserver(std::function<void()> observer);

  void paint(juce::Graphics&) override;

private:
  std::function<void()> paintObserver;
};

} // namespace sorvane::ui
