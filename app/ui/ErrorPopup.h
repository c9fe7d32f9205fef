#pragma once

#include "app/ui/SorvaneLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// The in-window error card: a dimmed scrim over the whole content of the
// requester's window, a title, the full text in a read-only box and "OK".
// Modal while shown, it keeps every key to itself, follows the requester to
// another window and gives focus back to where it was when it closes.
class ErrorPopup : public juce::Component, private juce::ComponentListener, private juce::Timer {
public:
  ErrorPopup();
  ~ErrorPopup() override;

  // Covers the requester's window; empty details show nothing.
  void show(juce::Component* requester, const juce::String& title, const juce::String& details);
  void dismiss(bool returnFocus);

  const juce::String& shownDetails() const { return details; }
  juce::Label& titleText() { return titleLabel; }
  juce::TextEditor& detailsBox() { return detailsEditor; }
  juce::TextButton& confirmButton() { return okButton; }
  juce::Rectangle<int> card() const { return cardBounds; }

  bool keyPressed(const juce::KeyPress& key) override;
  void paint(juce::Graphics&) override;
  void resized() override;
  std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
  void timerCallback() override;
  void componentMovedOrResized(juce::Component&, bool wasMoved, bool wasResized) override;
  void componentBeingDeleted(juce::Component&) override;
  void takeModalFocus();

  SorvaneLookAndFeel lookAndFeel;
  juce::Component::SafePointer<juce::Component> anchor;
  juce::Component::SafePointer<juce::Component> previousFocus;
  juce::Component::SafePointer<juce::Component> requester;
  juce::Label titleLabel;
  juce::TextEditor detailsEditor;
  juce::TextButton okButton{"OK"};
  juce::String details;
  juce::Rectangle<int> cardBounds;
};

} // namespace sorvane::ui
