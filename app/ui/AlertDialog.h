#pragma once

#include "app/ui/SorvaneLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace sorvane::ui {

// Every question and error box: an always-on-top alert window drawn with its
// own instance of the program's look and feel.
class AlertDialog : public juce::AlertWindow {
public:
  AlertDialog(const juce::String& title, const juce::String& message, juce::Component* associatedComponent);
  ~AlertDialog() override;

  // The button with this text gets the accent style, the others the
  // standard style; editors and buttons are numbered for keyboard focus.
  void applyButtonStyles(const juce::String& primaryText);

  // The dialog's buttons in the order they were added.
  std::vector<juce::TextButton*> buttons() const;

private:
  SorvaneLookAndFeel lookAndFeel;
};

// Shows a dialog for the options and calls back once with the chosen button:
// 1, 2 ... in order, 0 for the last. Nothing is shown (and the callback is
// dropped) without a live associated component.
void showAlertDialog(const juce::MessageBoxOptions& options, std::function<void(int)> callback);

// The outline-filled secondary style.
void applyStandardButtonStyle(juce::Button& button);
// The accent-filled primary style.
void applyPrimaryButtonStyle(juce::Button& button);

// The button results and shortcuts showAlertDialog gives n buttons.
struct AlertButtonKeys {
  int result = 0;
  int firstShortcut = 0; // 0: none
  int secondShortcut = 0;
};
std::vector<AlertButtonKeys> alertButtonKeys(const juce::StringArray& texts);

} // namespace sorvane::ui
