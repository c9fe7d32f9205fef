/*
 * Shows a notice that a file operation finished and hides it again by timer, close button or
 * hide(). Each show() replaces the text and file and restarts the countdown; when it ends,
 * timerCallback either hides the notice or leaves the timer running for another round. The folder
 * button passes the stored file to the replaceable reveal callback.
 */
#include "app/ui/OperationReceipt.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ThemeColours.h"
#include "platform/Reveal.h"

#include <algorithm>

namespace sorvane::ui {

OperationReceipt::OperationReceipt() {
  setThemeColour(message, juce::Label::textColourId, juce::Colour(0xfff3f1ea));
  message.setFont(juce::Font(14.0f));
  message.setMinimumHorizontalScale(1.0f);
  showInFolder.setTitle("Show completed file operation in its folder");
  // Focus inside the receipt holds off hiding in timerCallback, so a click must not move it here.
  showInFolder.setMouseClickGrabsKeyboardFocus(false);
  dismiss.setTitle("Dismiss completed file operation");
  dismiss.setMouseClickGrabsKeyboardFocus(false);
  reveal = [](const juce::File& file) { platform::revealInFileManager(file.getFullPathName().toStdString()); };
  showInFolder.onClick = [this] {
    if (targetFile != juce::File() && reveal)
      reveal(targetFile);
  };
  dismiss.onClick = [this] {
    stopTimer();
    setVisible(false);
  };
  addAndMakeVisible(message);
  addAndMakeVisible(showInFolder);
  addAndMakeVisible(dismiss);
  setVisible(false);
}

void OperationReceipt::show(const juce::String& text, const juce::File& target) {
  targetFile = target;
  message.setText(text, juce::dontSendNotification);
  message.setTooltip(text + "\n" + target.getFullPathName());
  setTitle(text);
  setVisible(true);
  toFront(false);
  startTimer(hideAfterMs);
  // The receipt sets no bounds for itself, so the parent's layout is run again now that it is
  // visible.
  if (auto* parent = getParentComponent())
    parent->resized();
}

void OperationReceipt::hide() {
  stopTimer();
  setVisible(false);
}

void OperationReceipt::timerCallback() {
  const bool inUse = isMouseOver(true) || hasKeyboardFocus(true);
  if (inUse)
    return;
  stopTimer();
  setVisible(false);
}

void OperationReceipt::paint(juce::Graphics& g) {
  auto shape = getLocalBounds().toFloat().reduced(0.5f);
  shape.setSize(std::max(0.0f, shape.getWidth()), std::max(0.0f, shape.getHeight()));
  g.setColour(currentAppearanceColour(juce::Colour(0xff29332f)));
  g.fillRoundedRectangle(shape, 9.0f);
  g.setColour(currentAppearanceColour(juce::Colour(0xff79ae92)));
  g.drawRoundedRectangle(shape, 9.0f, 1.0f);
}

void OperationReceipt::resized() {
  auto inner = getLocalBounds().reduced(12, 8);
  inner.setSize(std::max(0, inner.getWidth()), std::max(0, inner.getHeight()));
  // Takes width from the right, at most what is left. At 400 wide the inner strip is 376: 28 for
  // dismiss, a gap of 8, 122 for the folder button and a gap of 12 leave 206 for the message.
  auto take = [&inner](int width) { return inner.removeFromRight(std::min(width, inner.getWidth())); };
  dismiss.setBounds(juce::Rectangle<int>(28, 28).withCentre(take(28).getCentre()));
  take(8);
  showInFolder.setBounds(juce::Rectangle<int>(122, 30).withCentre(take(122).getCentre()));
  take(12);
  message.setBounds(inner);
}

} // namespace sorvane::ui
