#pragma once

#include "sampler/view/SamplerView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace sorvane::prototype {

// The detection window's content: the source waveform with the range the
// detection covers, the chosen cues as numbered markers and the selected
// cue's assignment range, and the detection controls that it borrows from
// the view. All the data it shows belongs to the view. Message thread only.
class SamplerView::DetectionPanel : public juce::Component {
public:
  static constexpr int initialWidth = 960, initialHeight = 720;
  // Presses and drags move at least this far before they count as drags.
  static constexpr float dragThreshold = 3.0f;

  explicit DetectionPanel(SamplerView& owner);
  ~DetectionPanel() override;

  void mouseDown(const juce::MouseEvent& e) override;
  void mouseDrag(const juce::MouseEvent& e) override;
  void mouseUp(const juce::MouseEvent& e) override;
  void mouseDoubleClick(const juce::MouseEvent& e) override;
  void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
  void visibilityChanged() override;
  void paint(juce::Graphics& g) override;
  bool keyPressed(const juce::KeyPress& key) override;
  bool keyStateChanged(bool isKeyDown) override;
  void resized() override;

  void setViewRange(std::uint64_t start, std::uint64_t end);
  void zoomAroundSelection(double factor);
  void fitCues();
  void rebuildColumnPeaks();
  float xForFrame(std::uint64_t frame) const;
  std::uint64_t frameAtX(float x) const;
  juce::Rectangle<int> waveformBox() const;
  // The cue under `point`; the cue count when none.
  std::size_t cueIndexAt(juce::Point<float> point) const;
  struct CueLabel {
    std::size_t cue = 0;
    juce::Rectangle<int> box;
  };
  // The numbered labels in three rows; the selected cue's comes last.
  std::vector<CueLabel> layoutCueLabels() const;
  std::size_t selectedCueIndex() const;
  juce::Rectangle<int> auditionPlayheadBounds() const;
  // Ends any gesture, as a reset of the detection does.
  void clearDragState();

  // The gesture state, read by tests.
  std::uint64_t panStart = 0, panLength = 0;
  float panAnchorX = 0.0f;
  int panWidth = 1;
  bool panning = false, panMoved = false;
  bool cueDragArmed = false, rangeDragArmed = false, rangeDragMoved = false;
  std::uint64_t rangeAnchor = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> rangePreview;
  float cueGrabOffset = 0.0f;

private:
  bool showsPlayhead() const;
  SamplerView& view;
};

} // namespace sorvane::prototype
