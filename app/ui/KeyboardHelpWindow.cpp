/*
 * Runs the tips as a modal window that closes from its content's onDone, from a key or from a
 * second toggle. All three routes end the modal state with exitModalState, and the modal callback
 * then empties the caller's holder and reports the closing. JUCE runs that callback later from the
 * message loop, so the window is not deleted inside its own key handler.
 */
#include "app/ui/KeyboardHelpWindow.h"

namespace sorvane::ui {

KeyboardHelpWindow::KeyboardHelpWindow(float desktopScale)
    : ThemedDialogWindow("Sorvane tips", juce::Colour(0xff111319), true, desktopScale, true) {
  content = new HelpTips;
  juce::Component::SafePointer<KeyboardHelpWindow> self(this);
  content->onDone = [self] {
    if (self != nullptr)
      self->exitModalState(0);
  };
  setUsingNativeTitleBar(true);
  setAlwaysOnTop(true);
  setResizable(false, false);
  // The window takes ownership of the content here and, with true, sizes itself to it.
  setContentOwned(content, true);
}

bool KeyboardHelpWindow::keyPressed(const juce::KeyPress& key) {
  const auto modifiers = key.getModifiers();
  const bool plain = !modifiers.isShiftDown() && !modifiers.isCtrlDown() && !modifiers.isAltDown();
  const int code = key.getKeyCode();
  if (plain &&
      (code == juce::KeyPress::returnKey || code == juce::KeyPress::escapeKey || code == juce::KeyPress::F1Key)) {
    exitModalState(0);
    return true;
  }
  return ThemedDialogWindow::keyPressed(key);
}

void toggleKeyboardHelp(std::unique_ptr<KeyboardHelpWindow>& holder, juce::Component& owner,
                        std::function<void()> onClosed) {
  if (holder != nullptr) {
    holder->exitModalState(0);
    return;
  }
  auto* top = owner.getTopLevelComponent();
  holder = std::make_unique<KeyboardHelpWindow>(top != nullptr ? top->getDesktopScaleFactor() : 1.0f);
  holder->centreAroundComponent(&owner, holder->getWidth(), holder->getHeight());
  holder->setVisible(true);
  // The slot pointer is followed only while the owner lives, because the owner keeps the holder it
  // points to.
  juce::Component::SafePointer<juce::Component> alive(&owner);
  auto* slot = &holder;
  holder->enterModalState(true, juce::ModalCallbackFunction::create([alive, slot, onClosed](int) {
                            if (alive == nullptr)
                              return;
                            slot->reset();
                            if (onClosed)
                              onClosed();
                          }),
                          false);
}

} // namespace sorvane::ui
