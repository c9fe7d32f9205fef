#include "app/ui/FocusCaret.h"

namespace sorvane::ui {
namespace {

// JUCE's caret period.
constexpr int blinkMs = 380;

} // namespace

FocusCaret::FocusCaret(juce::Component* keyFocusOwner) : juce::CaretComponent(keyFocusOwner), owner(keyFocusOwner) {}

FocusCaret::~FocusCaret() = default;

bool FocusCaret::ownerHasFocus() const {
  return owner == nullptr || owner->hasKeyboardFocus(false);
}

bool FocusCaret::shouldShow() const {
  return owner == nullptr || (owner->hasKeyboardFocus(false) && !owner->isCurrentlyBlockedByAnotherModalComponent());
}

// The field calls this when it gains and loses the focus as well as when the
// caret moves, so the blink starts and stops here.
void FocusCaret::setCaretPosition(const juce::Rectangle<int>& characterArea) {
  if (ownerHasFocus())
    blink.startTimer(blinkMs);
  else
    blink.stopTimer();
  setVisible(shouldShow());
  setBounds(characterArea.withWidth(2));
}

void FocusCaret::blinkOnce() {
  setVisible(shouldShow() && !isVisible());
  if (!ownerHasFocus())
    blink.stopTimer();
}

} // namespace sorvane::ui
