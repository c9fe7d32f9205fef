#pragma once

#include "app/ui/ParameterSlider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace sorvane::ui {

// A number field in two modes. With a partner knob it is a drag field: the
// pointer and the wheel over the number drive the partner exactly as the
// knob itself would, and a double-click or Tab focus opens text entry
// (Return or a click elsewhere applies, Escape cancels). Without a partner it
// is a plain one-line field with the same keys. Message thread only; the
// partner belongs to the owner and must outlive the field's use of it.
class SampleParameterField : public juce::TextEditor, private juce::ComponentMovementWatcher {
public:
  SampleParameterField();
  ~SampleParameterField() override;

  // Styles: 0 large segment digits (warm), 1 plain text, 2 compact segment
  // digits (cool) on a readout panel.
  void setPartner(ParameterSlider* slider, int style);
  // Ends text entry, running `onReturnKey` (apply) or `onEscapeKey`.
  void finishTextEntry(bool apply);
  bool inTextEntry() const { return textEntry; }
  ParameterSlider* partnerSlider() const { return partner; }

  std::function<void(juce::Component::FocusChangeType)> onFocusLostWithCause;
  // A component that still gets the mouse during text entry.
  juce::WeakReference<juce::Component> modalPartner;
  // Shown while the field has focus, and while it has not (when
  // `hasDisplayText`): a short display text can stand for an exact one.
  juce::String editText;
  juce::String displayText;
  bool showingDisplayText = false;
  bool hasDisplayText = false;

  void mouseEnter(const juce::MouseEvent&) override;
  void mouseExit(const juce::MouseEvent&) override;
  void mouseDown(const juce::MouseEvent&) override;
  void mouseDrag(const juce::MouseEvent&) override;
  void mouseUp(const juce::MouseEvent&) override;
  void mouseDoubleClick(const juce::MouseEvent&) override;
  void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
  void enablementChanged() override;
  void paint(juce::Graphics&) override;
  bool keyPressed(const juce::KeyPress&) override;
  void focusGained(FocusChangeType) override;
  void focusLost(FocusChangeType) override;
  bool canModalEventBeSentToComponent(const juce::Component* target) override;
  void inputAttemptWhenModal() override;
  std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
  class Accessibility;

  void componentMovedOrResized(bool, bool) override {}
  void componentPeerChanged() override;
  void componentVisibilityChanged() override;
  using juce::ComponentMovementWatcher::componentVisibilityChanged;

  bool dragMode() const { return partner != nullptr && !textEntry; }
  void beginTextEntry();
  void leaveTextEntry();
  void setTextColours(juce::Colour text, juce::Colour highlight, juce::Colour highlightedText);
  void clearTextColours();
  juce::MouseEvent forPartner(const juce::MouseEvent&) const;

  ParameterSlider* partner = nullptr;
  int style = 0;
  bool pressing = false;
  bool draggedFar = false;
  bool altPress = false;
  bool textEntry = false;
  bool suppressCallbacks = false;
};

// Seven-segment digits of a number of at most three characters ("Mixed" as
// three double bars, "-" as one middle bar); any other text as fitted text.
// Warm is the red set of the large field, cool the green of the compact one.
void drawSegmentNumber(juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool enabled,
                       bool warm);

} // namespace sorvane::ui
