#pragma once

#include "app/update/UpdateSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace sorvane::update {

// The Updates dialog's content: three preference toggles, "Check now",
// "Cancel update", "Close" and the status line, following the session's
// state every 100 ms.
class SettingsContent : public juce::Component, private juce::Timer {
public:
  explicit SettingsContent(std::shared_ptr<UpdateSession> session);
  ~SettingsContent() override;

  void resized() override;
  // Brings the controls in line with the session's state.
  void refreshFromSession();

  juce::ToggleButton& toggle(int index) { return toggles[static_cast<std::size_t>(index)]; }
  juce::TextButton& checkButton() { return check; }
  juce::TextButton& cancelButton() { return cancel; }
  juce::TextButton& closeButton() { return close; }
  juce::Label& statusLabel() { return status; }

private:
  void timerCallback() override;

  std::shared_ptr<UpdateSession> session;
  std::array<juce::ToggleButton, 3> toggles;
  juce::TextButton check{"Check now"};
  juce::TextButton cancel{"Cancel update"};
  juce::TextButton close{"Close"};
  juce::Label status;
};

} // namespace sorvane::update
