/*
 * Feeds JUCE's key, focus, visibility and enablement callbacks into `triggers`, which looks back
 * at the window through the host class defined here. Key presses meet in handleKeyPress, which
 * works out where the key came from before passing it on. Key state changes meet in
 * updateHeldKeys, which works out whether the window is still in a condition to hold keys. Hiding,
 * disabling or losing the focus ends in windowLeft.
 */
#include "workspace/window/AppWorkspace.h"

#include "app/ui/ErrorPopup.h"

namespace sorvane::prototype {
namespace {

// The walk starts at the component itself, so a text editor counts as inside a text editor. A null
// component gives false.
bool isOrInside(juce::Component* component, auto predicate) {
  for (auto* c = component; c != nullptr; c = c->getParentComponent())
    if (predicate(c))
      return true;
  return false;
}

} // namespace

// The window as the pad triggers see it.
class AppWorkspace::PadTriggersHost final : public PadTriggers::Host {
public:
  // Keeps a plain reference, so the host must not outlive the window that made it.
  explicit PadTriggersHost(AppWorkspace& owner) : window(owner) {}

  workspace::WorkspacePage& activePage() override { return window.pages.active(); }
  bool padChoiceOpen() const override { return window.interactionOpen; }
  bool selectedPadsMenuOpen() const override { return window.selectedPadsOpen; }
  bool padFocusOn() const override { return window.padFocusButton.getToggleState(); }
  void padMadeCurrent() override { window.refreshPadButtons(false); }
  void flashPadButton(int slot, double until) override { window.padButton(slot).flash(until); }
  void focusPadButton(int slot) override { window.padButton(slot).grabKeyboardFocus(); }
  juce::Component* focusedComponent() const override { return juce::Component::getCurrentlyFocusedComponent(); }
  bool mayMoveFocus() const override {
    return window.isShowing() && !window.isCurrentlyBlockedByAnotherModalComponent();
  }
  bool padDragPending() const override { return window.padDrag.active(); }
  void cancelPadDrag() override { window.dropPadTransfer(-1, false); }
  void showKeyboardHelp() override { window.showKeyboardHelp(); }

private:
  AppWorkspace& window;
};

std::unique_ptr<PadTriggers::Host> AppWorkspace::makePadTriggersHost() {
  return std::make_unique<PadTriggersHost>(*this);
}

bool AppWorkspace::blocked() const {
  return !isEnabled() || isCurrentlyBlockedByAnotherModalComponent();
}

// The window itself counts as inside. Null covers both no focus at all and a focus in another
// window.
juce::Component* AppWorkspace::focusedComponentInside() const {
  auto* focused = juce::Component::getCurrentlyFocusedComponent();
  if (focused == nullptr || (focused != this && !isParentOf(focused)))
    return nullptr;
  return focused;
}

// This overload brings no originating component, so the focused one stands in for it.
bool AppWorkspace::keyPressed(const juce::KeyPress& key) {
  return handleKeyPress(key, juce::Component::getCurrentlyFocusedComponent());
}

bool AppWorkspace::keyPressed(const juce::KeyPress& key, juce::Component* originating) {
  return handleKeyPress(key, originating);
}

// A key event reaches only the window that has the focus, so the server
// is not asked about it again.
bool AppWorkspace::keyStateChanged(bool) {
  updateHeldKeys(true);
  // False leaves the event unconsumed, so JUCE goes on offering it to others.
  return false;
}

bool AppWorkspace::keyStateChanged(bool, juce::Component*) {
  updateHeldKeys(true);
  return false;
}

bool AppWorkspace::handleKeyPress(const juce::KeyPress& key, juce::Component* originating) {
  auto* focused = juce::Component::getCurrentlyFocusedComponent();
  const auto inTextField = [](juce::Component* c) {
    return isOrInside(c, [](juce::Component* p) { return dynamic_cast<juce::TextEditor*>(p) != nullptr; });
  };
  PadTriggers::KeyOrigin origin;
  origin.errorPopup =
      isOrInside(originating, [](juce::Component* c) { return dynamic_cast<ui::ErrorPopup*>(c) != nullptr; });
  origin.blocked = isCurrentlyBlockedByAnotherModalComponent();
  // Either component being inside a text editor is enough to mark the press as typing.
  origin.textField = inTextField(originating) || inTextField(focused);
  origin.enabled = isEnabled();
  // When the window itself reports the key, or no source is given, the focused component decides
  // which pad button was meant. Without a match padSlot keeps its default.
  auto* target = originating == nullptr || originating == this ? focused : originating;
  for (int slot = 0; slot < padsPerBank; ++slot)
    if (target == &padButton(slot))
      origin.padSlot = slot;
  return triggers.keyPressed(key, origin);
}

void AppWorkspace::updateHeldKeys(bool fromKeyEvent) {
  // Without a peer the checks are skipped and `keeps` stays true.
  bool keeps = true;
  if (getPeer() != nullptr) {
    // windowHasFocus, when set, decides alone. Otherwise a key event is itself proof of focus, and
    // the peer is asked only outside one.
    const bool windowFocused = windowHasFocus ? windowHasFocus() : fromKeyEvent || getPeer()->isFocused();
    keeps = windowFocused && isShowing() && !blocked() && focusedComponentInside() != nullptr;
  }
  // The pointer is asked only while a pad button holds its pad.
  const bool buttonHeld = triggers.holdsButton();
  triggers.keyStateChanged(keeps, buttonHeld && juce::ModifierKeys::getCurrentModifiersRealtime().isLeftButtonDown());
}

// isShowing is also false when a parent is hidden, so this covers more than the window's own flag.
void AppWorkspace::visibilityChanged() {
  if (!isShowing())
    triggers.windowLeft();
}

void AppWorkspace::enablementChanged() {
  if (!isEnabled())
    triggers.windowLeft();
}

// Unlike in updateHeldKeys, a missing peer counts here as having no focus, unless windowHasFocus
// is set.
void AppWorkspace::focusLost(FocusChangeType) {
  // Focus moving between components of the window changes nothing.
  const bool windowFocused = windowHasFocus ? windowHasFocus() : getPeer() != nullptr && getPeer()->isFocused();
  if (!windowFocused)
    triggers.windowLeft();
}

void AppWorkspace::focusOfChildComponentChanged(FocusChangeType cause) {
  focusLost(cause);
}

void AppWorkspace::padKeyBindingsChanged() {
  triggers.bindingsChanged();
  refreshPadButtons(false);
}

} // namespace sorvane::prototype
