/*
 * Asks the save question in a window of one set size, with its own painting and button layout. The
 * constructor adds and styles the buttons, and both it and resized find them again through
 * button(), by caption. The captions therefore act as keys: one changed only in addButton would
 * leave its button without the settings and bounds given here.
 */
#include "app/ui/ProjectSaveDialog.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ThemeColours.h"

namespace sorvane::ui {

ProjectSaveDialog::ProjectSaveDialog(juce::Component* associatedComponent)
    : AlertDialog(title, message, associatedComponent) {
  setThemeColour(*this, juce::AlertWindow::backgroundColourId, juce::Colour(0xff111319));
  setThemeColour(*this, juce::AlertWindow::textColourId, juce::Colour(0xfff3f1ea));
  addButton("Save Project", saveAnswer, juce::KeyPress(juce::KeyPress::returnKey), juce::KeyPress('s'));
  addButton("Discard Changes", discardAnswer, juce::KeyPress('d'));
  addButton("Cancel", cancelAnswer, juce::KeyPress(juce::KeyPress::escapeKey));
  applyButtonStyles("Save Project");
  if (auto* discard = button("Discard Changes")) {
    // Written after the shared styling, so these values are the later ones for this button.
    discard->getProperties().set("quiet", false);
    setThemeColour(*discard, juce::TextButton::buttonColourId, juce::Colour(0xff9d454a));
    setThemeColour(*discard, juce::TextButton::textColourOffId, juce::Colour(0xffffe8e4));
  }
  // Keyboard focus goes to Cancel before Discard, unlike the order in which the buttons were
  // added.
  const std::pair<const char*, int> order[] = {{"Save Project", 1}, {"Cancel", 2}, {"Discard Changes", 3}};
  for (const auto& [text, position] : order)
    if (auto* b = button(text))
      b->setExplicitFocusOrder(position);
  for (auto* child : getChildren())
    child->setMouseCursor(juce::MouseCursor::PointingHandCursor);
  setSize(480, 190);
  // Centring comes after setSize because setCentrePosition works out the top left corner from the
  // current size.
  if (associatedComponent != nullptr)
    setCentrePosition(associatedComponent->getScreenBounds().getCentre());
}

juce::TextButton* ProjectSaveDialog::button(const juce::String& text) const {
  for (auto* b : buttons())
    if (b->getButtonText() == text)
      return b;
  return nullptr;
}

void ProjectSaveDialog::paint(juce::Graphics& g) {
  const auto bounds = getLocalBounds().toFloat();
  g.setGradientFill(juce::ColourGradient(currentAppearanceColour(juce::Colour(0xff20252e)), 0.0f, 0.0f,
                                         currentAppearanceColour(juce::Colour(0xff111319)), bounds.getRight(),
                                         bounds.getBottom(), false));
  g.fillRect(bounds);
  g.setColour(currentAppearanceColour(juce::Colour(0xff343943)));
  g.drawRect(bounds.reduced(0.5f), 1.0f);
  const int width = getWidth() - 56;
  g.setColour(currentAppearanceColour(juce::Colour(0xfff3f1ea)));
  g.setFont(juce::Font(25.0f, juce::Font::bold));
  g.drawText(title, 28, 32, width, 34, juce::Justification::centredLeft, true);
  g.setColour(currentAppearanceColour(juce::Colour(0xffaeb4c0)));
  g.setFont(juce::Font(14.0f));
  g.drawText(message, 28, 73, width, 24, juce::Justification::centredLeft, true);
}

void ProjectSaveDialog::lookAndFeelChanged() {
  AlertDialog::lookAndFeelChanged();
  setSize(480, 190);
  // Called directly because setSize leads to resized() only when the size really changes, and here
  // it is usually 480 x 190 already.
  resized();
}

void ProjectSaveDialog::resized() {
  // Its three buttons; the window's other child only speaks the message.
  if (buttons().size() != 3)
    return;
  // At 480 x 190 the row spans x 28 to 452 and y 126 to 162. Save takes 326 to 452, a gap of 10
  // follows, Cancel takes 234 to 316, and Discard takes 28 to 170 from the left.
  auto inner = getLocalBounds().reduced(28);
  auto row = inner.removeFromBottom(std::min(inner.getHeight(), 36));
  auto take = [&row](int wanted, bool fromRight) {
    const int w = std::min(row.getWidth(), wanted);
    return fromRight ? row.removeFromRight(w) : row.removeFromLeft(w);
  };
  if (auto* save = button("Save Project"))
    save->setBounds(take(126, true));
  take(10, true);
  const auto cancelArea = take(82, true);
  if (auto* cancel = button("Cancel"))
    cancel->setBounds(cancelArea);
  if (auto* discard = button("Discard Changes"))
    discard->setBounds(take(142, false));
}

} // namespace sorvane::ui
