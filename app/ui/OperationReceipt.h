#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace sorvane::ui {

// The small green notice that a file operation finished, with "Show in
// folder" and a close button; it hides itself once the user is not using it.
class OperationReceipt : public juce::Component, private juce::Timer {
public:
  static constexpr int hideAfterMs = 12000;

  OperationReceipt();

  // What the owner shows: the message, the file it is about, then 12 s.
  void show(const juce::String& message, const juce::File& target);
  // Stops the timer and hides, as the close button does.
  void hide();

  const juce::File& target() const { return targetFile; }
  juce::TextButton& showInFolderButton() { return showInFolder; }
  juce::TextButton& dismissButton() { return dismiss; }
  juce::Label& messageLabel() { return message; }

  // Opens the file manager; tests replace it.
  std::function<void(const juce::File&)> reveal;

  void paint(juce::Graphics&) override;
  void resized() override;

private:
  void timerCallback() override;

  juce::Label message;
  juce::TextButton showInFolder{"Show in folder"};
  juce::TextButton dismiss{juce::CharPointer_UTF8("\xc3\x97")};
  juce::File targetFile;
};

} // namespace sorvane::ui
