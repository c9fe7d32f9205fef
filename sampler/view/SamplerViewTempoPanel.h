#pragma once

#include "app/ui/ThemedDialogWindow.h"
#include "sampler/view/SamplerView.h"

namespace sorvane::prototype {

// The content of the "Tempo & key" window: the view's tempo and key
// controls, adopted as its children, over the source and target rows. It
// lives as long as the view; the window only shows it. Message thread only.
class SamplerView::TempoPanel : public juce::Component {
public:
  static constexpr int panelWidth = 550;
  static constexpr int standaloneHeight = 390;
  static constexpr int hostedHeight = 430;
  static constexpr const char* hintText = "Apply tempo fits this source to the target BPM.";

  explicit TempoPanel(SamplerView& view);

  void paint(juce::Graphics& g) override;
  void resized() override;

  juce::Label hint;

private:
  SamplerView& view;
};

// The modal window showing the tempo panel. Its close button and Escape
// close it through the view while the view lives.
class SamplerView::TempoWindow : public ui::ThemedDialogWindow {
public:
  explicit TempoWindow(SamplerView& view);

  void closeButtonPressed() override;
  bool escapeKeyPressed() override;

private:
  juce::Component::SafePointer<SamplerView> view;
};

} // namespace sorvane::prototype
