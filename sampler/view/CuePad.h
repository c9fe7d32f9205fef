#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace sorvane::sampler_view_controls {

// One pad of the sampler's cue grid, or, in the compact toggle style, one
// destination pad of the detection window. It stands for kit pad `padIndex`
// and draws the state the view gives it; the view's callbacks decide what a
// press, a selection paint, a drag or a menu does. Message thread only.
class CuePad : public juce::Button {
public:
  CuePad();
  ~CuePad() override = default;

  std::function<void()> onRelease;
  std::function<void()> onMenu;
  std::function<void()> onAltPress;
  std::function<void(bool shift)> onSelectPress;
  std::function<void()> onGestureStart;
  std::function<void(juce::Point<float>)> onSelectDrag;
  std::function<void()> onPlainPress;
  std::function<bool()> isSingleSelection;
  std::function<bool()> onDragStart;
  std::function<void(juce::Point<float>, bool copy)> onDragMove;
  std::function<void(juce::Point<float>, bool copy)> onDragEnd;

  bool compactStyle = false;
  bool toggleStyle = false;
  bool selectionMode = false;
  bool dropTarget = false;
  bool held = false;
  int padIndex = 0;
  bool hasCue = false;
  bool loaded = false;
  bool overwriteCandidate = false;
  bool selected = false;
  bool captureReady = false;
  bool armed = false;
  bool lit = false;
  bool inSelection = false;
  bool preparing = false;
  bool temporaryStart = false;
  std::uint16_t appearance = 0;
  // The start of the pad's cue that `statusText` shows, when it has one.
  std::uint64_t cueStart = 0;
  juce::String statusText;
  juce::String nameText;

  // The colour of the face: grey while preparing, else the pad's colour,
  // with its icon's colour standing in for Automatic.
  juce::Colour faceColour() const;
  // "01" ... "128" on the grid, "1" ... "128" in the compact style.
  juce::String numberText() const;
  // What the status and name lines of the full style show.
  juce::String statusLine() const;
  juce::String nameLine() const;

  void mouseDown(const juce::MouseEvent& e) override;
  void mouseDrag(const juce::MouseEvent& e) override;
  void mouseUp(const juce::MouseEvent& e) override;
  void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
  bool usable() const;
  juce::Point<float> inParent(const juce::MouseEvent& e) const;
  bool hasContent() const { return hasCue || loaded || preparing; }

  bool rightPress = false;
  bool selectionGesture = false;
  bool dragStarted = false;
  bool dragAllowed = false;
  bool dragBlocked = false;
  bool altPress = false;
  bool pressedWhilePreparing = false;
};

} // namespace sorvane::sampler_view_controls
