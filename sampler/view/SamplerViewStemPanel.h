#pragma once

#include "app/ui/ThemedDialogWindow.h"
#include "sampler/view/SamplerView.h"

namespace sorvane::prototype {

// The content of the "Separate stems" window: the five stem tiles, the two
// quality badges, the status area with its light and progress bar, and the
// Reset mix, Cancel and Render stems buttons, all members of the view that
// it adopts. It lives as long as the view. Message thread only.
class SamplerView::StemPanel : public juce::Component {
public:
  static constexpr int panelWidth = 590;
  static constexpr int panelHeight = 348;
  // The tiles from left to right: Original, Drums, Bass, Vocals, Instruments.
  static constexpr int tileOrder[5] = {0, 2, 3, 1, 4};

  explicit StemPanel(SamplerView& view);

  // Marks the panel as processing while an operation runs and shows the
  // progress bar only then.
  void refreshProcessingState();

  void paint(juce::Graphics& g) override;
  void resized() override;
  void visibilityChanged() override;
  void parentHierarchyChanged() override;

private:
  SamplerView& view;
};

// The modal window showing the stem panel. Its close button and Escape
// discard the edit (and cancel running work) through the view while it lives.
class SamplerView::StemWindow : public ui::ThemedDialogWindow {
public:
  explicit StemWindow(SamplerView& view);

  void closeButtonPressed() override;
  bool escapeKeyPressed() override;

private:
  juce::Component::SafePointer<SamplerView> view;
};

} // namespace sorvane::prototype
