#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::sampler_view_controls {

// One part of the stem mix: the original recording (index 0) or one of the
// four stems. The view sets its index once and whether its audio exists;
// the toggle state says whether it is in the mix. Message thread only.
class StemTile : public juce::Button {
public:
  StemTile();

  void setIndex(int index);
  int getIndex() const { return index; }
  // The original is always rendered.
  void setRendered(bool on);
  bool isRendered() const { return rendered || index == 0; }

  static juce::String nameOf(int index);
  static juce::Colour accentOf(int index);
  // What the tile's status line says.
  juce::String statusText() const;

  void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
  int index = 0;
  bool rendered = false;
};

} // namespace sorvane::sampler_view_controls
