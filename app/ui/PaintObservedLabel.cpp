/*
 * Paints as a plain label, then gives a stored callback one call per installation.
 */
#include "app/ui/PaintObservedLabel.h"

namespace sorvane::ui {

PaintObservedLabel::~PaintObservedLabel() = default;

void PaintObservedLabel::setPaintObserver(std::function<void()> observer) {
  paintObserver = std::move(observer);
  repaint();
}

void PaintObservedLabel::paint(juce::Graphics& g) {
  juce::Label::paint(g);
  if (!paintObserver || !isShowing() || getPeer() == nullptr)
    return;
  // Emptied before the call, so an observer set from inside it survives for a later paint.
  auto observer = std::move(paintObserver);
  paintObserver = nullptr;
  try {
    observer();
  } catch (...) {
    // A failing observer must not break painting.
  }
}

} // namespace sorvane::ui
