/*
 * Lets a pad's sample be renamed inside a popup menu. Return goes through commit(), which triggers
 * the menu item if the trimmed text is usable; Escape closes the active menus instead. Focus is
 * asked for when visibility or parentage changes, and the request stays pending until an attempt
 * finds the field on screen.
 */
#include "app/ui/PadNameEntry.h"

#include "app/ui/ThemeColours.h"

namespace sorvane::ui {

// Passing false turns off automatic triggering, so a click on the row does not choose the item;
// commit() does that.
PadNameEntry::PadNameEntry(int padNumber, const juce::String& name, bool focusWhenShown)
    : juce::PopupMenu::CustomComponent(false), initial(name.trim()), focusPending(focusWhenShown) {
  setTitle("Sample name");
  number.setText(juce::String(padNumber).paddedLeft('0', 2), juce::dontSendNotification);
  number.setTitle("Pad " + juce::String(padNumber));
  number.setFont(juce::Font(12.0f, juce::Font::bold));
  setThemeColour(number, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
  number.setJustificationType(juce::Justification::centredLeft);
  number.setBorderSize({});
  addAndMakeVisible(number);

  editor.setName("Sample name");
  editor.setTitle("Sample name");
  editor.setDescription("Type a name and press Enter. Escape cancels.");
  editor.setTooltip("Type a name and press Enter. Escape cancels.");
  editor.setInputRestrictions(128);
  editor.setSelectAllWhenFocused(true);
  editor.setText(name, juce::dontSendNotification);
  editor.addListener(this);
  addAndMakeVisible(editor);
}

PadNameEntry::~PadNameEntry() {
  editor.removeListener(this);
}

bool PadNameEntry::inOpenMenu() const {
  return getParentComponent() != nullptr;
}

bool PadNameEntry::commit() {
  const auto typed = name();
  // A blank or unchanged name leaves the menu open. The parent check guards triggerMenuItem(),
  // which expects to be inside a menu.
  if (typed.isEmpty() || typed == initial || !inOpenMenu())
    return false;
  triggerMenuItem();
  return true;
}

void PadNameEntry::textEditorReturnKeyPressed(juce::TextEditor&) {
  commit();
}

void PadNameEntry::textEditorEscapeKeyPressed(juce::TextEditor&) {
  juce::PopupMenu::dismissAllActiveMenus();
}

void PadNameEntry::getIdealSize(int& idealWidth, int& idealHeight) {
  idealWidth = 312;
  idealHeight = 44;
}

void PadNameEntry::resized() {
  auto inner = juce::Rectangle<int>(14, 8, juce::jmax(0, getWidth() - 28), juce::jmax(0, getHeight() - 16));
  // At the ideal 312 by 44, inner is 284 by 28: pad 7 gives the label 26 and the field 258, pad
  // 100 gives 32 and 252.
  const int labelWidth = juce::jmin(inner.getWidth(), number.getText().length() >= 3 ? 32 : 26);
  number.setBounds(inner.removeFromLeft(labelWidth));
  editor.setBounds(inner);
}

void PadNameEntry::visibilityChanged() {
  focusNameWhenShown();
}

void PadNameEntry::parentHierarchyChanged() {
  focusNameWhenShown();
}

void PadNameEntry::focusNameWhenShown() {
  if (!focusPending)
    return;
  juce::Component::SafePointer<PadNameEntry> self(this);
  // Deferred because the menu window may not be up yet; the safe pointer covers deletion in
  // between. An early return keeps focusPending set for the next call.
  juce::MessageManager::callAsync([self] {
    auto* me = self.getComponent();
    if (me == nullptr || !me->focusPending || !me->isShowing() || me->getPeer() == nullptr)
      return;
    me->editor.grabKeyboardFocus();
    me->editor.selectAll();
    me->focusPending = false;
  });
}

} // namespace sorvane::ui
