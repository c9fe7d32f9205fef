#pragma once

#include "app/ui/MenuIcons.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace sorvane::ui {

// The caption of a parameter: a plain label, or a button once a click action
// is set (click, Return, Space or Down), optionally with a small menu icon
// drawn before the text.
class ParameterLabel : public juce::Label {
public:
  ~ParameterLabel() override;

  // Makes the label a button that runs `action`; an empty action makes it a
  // plain label again.
  void setClickAction(std::function<void()> action);
  bool hasClickAction() const { return static_cast<bool>(onClick); }

  void mouseEnter(const juce::MouseEvent&) override;
  void mouseExit(const juce::MouseEvent&) override;
  void mouseUp(const juce::MouseEvent&) override;
  void paint(juce::Graphics&) override;
  bool keyPressed(const juce::KeyPress&) override;
  void focusGained(FocusChangeType) override;
  void focusLost(FocusChangeType) override;
  std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

  // Drawn before the text when `showsIcon` is set.
  MenuIcon icon = MenuIcon::folderPlus;
  bool showsIcon = false;

private:
  void click();

  std::function<void()> onClick;
};

} // namespace sorvane::ui
