/*
 * Passes the dialog's keys to the view before the base class sees them, and sends both the close
 * button and Escape through closeButtonPressed.
 */
#include "sampler/view/DetectionWindow.h"

namespace sorvane::prototype {

SamplerView::DetectionWindow::DetectionWindow(SamplerView& owner)
    : ui::ThemedDialogWindow("Auto-detect cues", juce::Colour(0xff111319), true, 1.0f, true), view(&owner) {}

SamplerView::DetectionWindow::~DetectionWindow() {
  view = nullptr;
}

bool SamplerView::DetectionWindow::keyPressed(const juce::KeyPress& key) {
  if (view != nullptr && view->handleDetectionPadKey(key))
    return true;
  return ui::ThemedDialogWindow::keyPressed(key);
}

// The base class is not consulted here; without a view the change is reported as unhandled.
bool SamplerView::DetectionWindow::keyStateChanged(bool) {
  return view != nullptr && view->releaseDetectionPadKeys();
}

void SamplerView::DetectionWindow::closeButtonPressed() {
  if (view != nullptr)
    view->closeDetectionWindow(true);
  else
    exitModalState(0);
}

bool SamplerView::DetectionWindow::escapeKeyPressed() {
  closeButtonPressed();
  return true;
}

} // namespace sorvane::prototype
