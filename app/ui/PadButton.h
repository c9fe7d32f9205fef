#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>

namespace sorvane::ui {

// One pad of the visible bank. It only tells gestures apart and calls the
// callbacks the workspace installs (an empty callback means the gesture is not
// offered); what a gesture does is the workspace's. Its own `onClick` serves
// keyboard activation only.
class PadButton : public juce::Button {
public:
  static constexpr int dragThreshold = 4;

  // "M" (mute) or "S" (solo) in the pad's bottom-right corner.
  class MixButton : public juce::TextButton {
  public:
    MixButton(const juce::String& text, juce::Colour design);
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

    // The design colour translated into the appearance the pad was built in.
    const juce::Colour colour;
  };

  PadButton();

  // Display state, written by the workspace; `showChanges` repaints the pad
  // when it differs from what the pad last drew.
  int padIndex = 0;
  bool isCurrentPad = false;
  bool isDropTarget = false;
  bool selectionMode = false;
  bool selectionLatched = false;
  bool hasSound = false;
  bool isLoading = false;
  bool holdMode = false;
  bool monoMode = false;
  juce::String padName;
  juce::String detailText;
  juce::String chokeText;
  juce::String voicesText;
  std::uint16_t appearance = 0;
  double flashUntil = 0.0;

  // Repaints only when the mark changes.
  void setDropTarget(bool on);
  // Lights the pad until `until` on the high-resolution millisecond clock.
  void flash(double until);
  // Ends a highlight whose time has passed; repaints only when the light goes
  // on or off, or while the loading spinner turns.
  void showLight(double now);
  // Repaints when the display state differs from what was last drawn.
  void showChanges();
  // The light as drawn: painting reads this, not the clock.
  bool isLit() const { return lit; }
  // Repaints the pad asked for itself, for the tests and benchmarks.
  int repaintCount() const { return repaints; }

  std::function<void()> onPress;
  std::function<void()> onRelease;
  std::function<void()> onContextMenu;
  std::function<void()> onSelectClick;
  std::function<void()> onFocusRequest;
  std::function<bool(bool alreadyPlayed)> onClickPad;
  std::function<void()> onPlainPress;
  std::function<void(juce::Point<int>)> onSelectionDrag;
  std::function<bool()> canDrag;
  std::function<bool()> onDragStart;
  std::function<void(juce::Point<int>, bool copy)> onDragMove;
  std::function<void(juce::Point<int>, bool copy)> onDrop;

  MixButton& muteButton() { return mute; }
  MixButton& soloButton() { return solo; }
  // The drawn details that show the tooltip, as of the last paint.
  juce::Rectangle<int> tooltipArea() const { return detailArea; }
  bool isHeld() const { return holding; }
  bool isDragging() const { return dragging; }

  juce::String getTooltip() override;
  void mouseDown(const juce::MouseEvent&) override;
  void mouseDrag(const juce::MouseEvent&) override;
  void mouseUp(const juce::MouseEvent&) override;
  void paintButton(juce::Graphics&, bool highlighted, bool down) override;
  void resized() override;

private:
  // What a drawn face depends on besides its light.
  struct Face {
    int padIndex = -1, width = 0, height = 0;
    std::uint16_t appearance = 0;
    int theme = -1;
    bool currentPad = false, dropTarget = false, selectionMode = false, selected = false, hasSound = false,
         loading = false, holdMode = false, highlighted = false, down = false;
    juce::String padName, chokeText, voicesText;
    bool operator==(const Face&) const = default;
  };
  // A drawn face, unlit and lit, as the current pad and not (a hit moves
  // the current pad), kept until the state it shows changes.
  struct CachedFace {
    Face face;
    juce::Image image;
    juce::Rectangle<int> detailArea;
  };

  Face faceNow(bool highlighted, bool down) const;
  void requestRepaint();
  void drawFace(juce::Graphics&, bool highlighted, bool litNow);
  bool usable() const;
  void takeFocus();
  juce::Point<int> inParent(const juce::MouseEvent&) const;

  MixButton mute;
  MixButton solo;

  int pressIndex = -1;
  bool holding = false;
  bool rightPress = false;
  bool selectionClick = false;
  bool dragging = false;
  bool dragStarted = false;
  bool focusDeferred = false;
  bool severalSelected = false;
  juce::Rectangle<int> detailArea;
  bool lit = false;
  bool loadingShown = false;
  int repaints = 0;
  std::array<CachedFace, 4> faces;
  // The state as of the last paint or repaint request, without the pointer.
  Face shown;
};

} // namespace sorvane::ui
