#pragma once

#include "app/ui/ThemedDialogWindow.h"
#include "sampler/view/SamplerView.h"

namespace sorvane::prototype {

// The "Auto-detect cues" window around the view's detection panel. It keeps
// only a weak reference to the view: once the view is gone, closing merely
// ends its modal state. Message thread only.
class SamplerView::DetectionWindow : public ui::ThemedDialogWindow {
public:
  explicit DetectionWindow(SamplerView& view);
  ~DetectionWindow() override;

  bool keyPressed(const juce::KeyPress& key) override;
  bool keyStateChanged(bool isKeyDown) override;
  void closeButtonPressed() override;
  bool escapeKeyPressed() override;

private:
  juce::Component::SafePointer<SamplerView> view;
};

} // namespace sorvane::prototype
