#pragma once

#include "kit/PadAddress.h"
#include "workspace/page/WorkspacePage.h"
#include "workspace/session/ProjectCommands.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::platform {
class KeypadState;
}

namespace sorvane::prototype {

// The pads the window plays from the mouse and the computer keys: what a
// key does on the page that shows, which pads the pad buttons, the pad
// keys, the cue pads and the Edit view's comparison hold under which GUI
// trigger owner token, and when they let go. Presses go from here into the
// engine's queue. The window hands over its keys, focus and mouse state and
// does what the host interface asks.
//
// Threads: message thread.
class PadTriggers {
public:
  static constexpr int slots = static_cast<int>(domain::PadAddress::slotsPerBank);
  static constexpr double flashMs = 110.0;

  // What the window does for the pads and keys.
  class Host {
  public:
    virtual ~Host() = default;
    virtual workspace::WorkspacePage& activePage() = 0;
    // A pad menu, chooser or keep-or-reset menu, or the selected-pads menu.
    virtual bool padChoiceOpen() const = 0;
    virtual bool selectedPadsMenuOpen() const = 0;
    // The Pad Focus switch: played pads become current where the page asks.
    virtual bool padFocusOn() const = 0;
    // Another pad became current; the pad buttons show it.
    virtual void padMadeCurrent() = 0;
    virtual void flashPadButton(int slot, double until) = 0;
    virtual void focusPadButton(int slot) = 0;
    // The component with the keyboard focus, and whether the window may
    // hand it on (showing, no modal component over it).
    virtual juce::Component* focusedComponent() const = 0;
    virtual bool mayMoveFocus() const = 0;
    virtual bool padDragPending() const = 0;
    virtual void cancelPadDrag() = 0;
    virtual void showKeyboardHelp() = 0;
  };

  // Where a key comes from, as only the window can tell.
  struct KeyOrigin {
    // From the error popup, or while a modal component blocks the window.
    bool errorPopup = false;
    bool blocked = false;
    // From a text field, or while one has the keyboard focus.
    bool textField = false;
    bool enabled = true;
    // The pad button the key comes from (-1: none).
    int padSlot = -1;
  };

  PadTriggers(workspace::Session& session, const workspace::ProjectCommands& commands, Host& host);
  ~PadTriggers();
  PadTriggers(const PadTriggers&) = delete;
  PadTriggers& operator=(const PadTriggers&) = delete;

  // True when the key was taken.
  bool keyPressed(const juce::KeyPress& key, const KeyOrigin& origin);
  // After any key went up or down: the keys let go release their pads.
  // `windowKeepsKeys` is false once the window lost the focus, is hidden,
  // disabled or blocked, or the focus left it: every hold ends then.
  void keyStateChanged(bool windowKeepsKeys, bool leftButtonDown);
  // The keys in force changed: every hold ends and the keys still down stay
  // silent until they are pressed anew.
  void bindingsChanged();
  // The window was hidden, disabled or lost the focus.
  void windowLeft();

  // A pad played as any press plays it: the current pad follows where the
  // page asks, its button flashes, and the trigger is queued.
  void press(int pad, TriggerOwner owner);
  // A pad button held down and let go (slot of the shown bank).
  std::uint32_t pressButton(int slot);
  void releaseButton(int slot);
  // A click on a pad that first applies the entry still being typed on the
  // page; true when the click was handled at once.
  bool padClicked(int pad, bool alreadyPlayed);
  // A preparation activated: a clicked pad made current by it takes the
  // focus the typed entry still holds.
  void preparationActivated();
  // The cue pads of a page, held from a key or the mouse.
  void holdCuePad(int pad, bool fromKey);
  void releaseCuePad(int slot);
  // The Edit view's comparison: a token of its own until it stops.
  std::uint32_t holdComparison();
  void releaseComparison();
  // Ends every hold at once.
  void releaseHeld();
  // Whether any key, button, cue pad or comparison holds a pad, or a key
  // waits to go up.
  bool holdsAny() const;
  bool holdsButton() const;

  // 1, 2, ... 0xFFFFFFFE, then 1 again after every hold ended.
  std::uint32_t issueToken();
  std::uint32_t nextToken() const { return next; }
  void setNextToken(std::uint32_t token) { next = token; }
  std::uint32_t buttonToken(int slot) const { return buttonTokens[index(slot)]; }
  std::uint32_t keyToken(int slot) const { return keyTokens[index(slot)]; }
  std::uint32_t cuePadKeyToken(int slot) const { return cueKeyTokens[index(slot)]; }
  int heldKey(int slot) const { return heldKeys[index(slot)]; }
  const std::vector<int>& swallowed() const { return swallowedKeys; }

  // Whether a pad-key code is held; the physical key state unless replaced.
  std::function<bool(int keyCode)> keyIsDown;

private:
  using Tokens = std::array<std::uint32_t, slots>;
  static std::size_t index(int slot) { return static_cast<std::size_t>(slot % slots); }
  int visibleBank() const { return session.selectedPad() / slots; }
  void release(std::uint32_t& token);
  bool isDown(int code);
  bool padKeyPressed(const juce::KeyPress& key, workspace::WorkspacePage::PadKeys padKeys);
  platform::KeypadState& keypad();

  workspace::Session& session;
  const workspace::ProjectCommands& commands;
  Host& host;
  std::uint32_t next = 1;
  Tokens buttonTokens{}, keyTokens{}, cueKeyTokens{}, cueMouseTokens{};
  std::uint32_t comparisonToken = 0;
  // The key code each slot holds, letters in upper case (0: none).
  std::array<int, slots> heldKeys{};
  // Keys ignored until they are up: the space bar of a cue page, and keys
  // down while the bindings changed.
  std::vector<int> swallowedKeys;
  std::unique_ptr<platform::KeypadState> keypadState;
  // A click waiting for the edit it applied: the focus it found, its pad
  // and the pad under edit.
  struct ClickFocus {
    juce::Component::SafePointer<juce::Component> focused;
    int pad = 0;
    int editedPad = 0;
  };
  std::optional<ClickFocus> clickFocus;
};

} // namespace sorvane::prototype
