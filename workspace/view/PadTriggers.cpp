/*
 * Turns keys, pad buttons and cue pads into triggers queued on the engine, and keeps a nonzero
 * token for each hold so that it can be let go later. A press takes a token from issueToken,
 * queues the trigger under it and then stores it in the table for its slot; a release queues the
 * token and zeroes the entry. keyPressed decides in a fixed order who gets a key, and
 * keyStateChanged later compares the recorded keys with the physical state to end their holds.
 * Storing must come after issuing, because issuing can itself clear the tables through
 * releaseHeld.
 */
#include "workspace/view/PadTriggers.h"

#include "app/ui/KeypadKeys.h"
#include "app/ui/PadKeyBindings.h"
#include "platform/x11/KeypadState.h"
#include "workspace/page/SoundEditor.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace sorvane::prototype {

PadTriggers::PadTriggers(workspace::Session& owner, const workspace::ProjectCommands& projectCommands, Host& window)
    : session(owner), commands(projectCommands), host(window) {}

PadTriggers::~PadTriggers() = default;

platform::KeypadState& PadTriggers::keypad() {
  // Built on first need and then kept for the life of this object.
  if (keypadState == nullptr)
    keypadState = std::make_unique<platform::KeypadState>();
  return *keypadState;
}

// After 0xFFFFFFFE is handed out, next stands at 0xFFFFFFFF, which is never issued: the following
// call ends the holds, returns 1 and leaves next at 2.
std::uint32_t PadTriggers::issueToken() {
  std::uint32_t token = next;
  if (token == 0xFFFFFFFFu) {
    // Every hold under an old token ends before the tokens start again.
    releaseHeld();
    token = 1;
  }
  // Zero marks an empty entry in the token tables, so a hold under it could not be released. The
  // count never reaches it by itself; only setNextToken can put it there.
  if (token == 0)
    throw std::invalid_argument("GUI trigger owner token must be nonzero");
  next = token + 1;
  return token;
}

// Clears the caller's own entry through the reference, so releasing an empty slot, or the same
// slot twice, queues nothing.
void PadTriggers::release(std::uint32_t& token) {
  if (token == 0)
    return;
  session.engineAudio().queuePadRelease(token);
  token = 0;
}

void PadTriggers::releaseHeld() {
  // Through the editor, so that its hold button and running state stop with
  // the sound.
  if (auto* editor = host.activePage().soundEditor())
    editor->stopAudition();
  release(comparisonToken);
  const auto held = [](const Tokens& tokens) {
    return std::any_of(tokens.begin(), tokens.end(), [](auto t) { return t != 0; });
  };
  auto& engine = session.engineAudio();
  // One call ends what the four tables hold, so the engine gets no release per token. The
  // comparison token is not part of this test because it was released on its own above.
  if (held(keyTokens) || held(buttonTokens) || held(cueKeyTokens) || held(cueMouseTokens))
    engine.dropGuiHeld();
  // heldKeys stays as it is: a key that is still down remains recorded, so its auto-repeat cannot
  // trigger the pad again before it goes up.
  for (auto* tokens : {&keyTokens, &buttonTokens, &cueKeyTokens, &cueMouseTokens})
    tokens->fill(0);
  engine.stopCueAudition();
}

// Wider than the tokens alone: a key still down after releaseHeld keeps this true through
// heldKeys, although no token is left.
bool PadTriggers::holdsAny() const {
  const auto held = [](const auto& values) {
    return std::any_of(values.begin(), values.end(), [](auto v) { return v != 0; });
  };
  return comparisonToken != 0 || held(keyTokens) || held(buttonTokens) || held(cueKeyTokens) || held(cueMouseTokens) ||
         held(heldKeys) || !swallowedKeys.empty();
}

bool PadTriggers::holdsButton() const {
  return std::any_of(buttonTokens.begin(), buttonTokens.end(), [](auto t) { return t != 0; });
}

// Takes a pad number across the banks, not a slot. A pad out of range or a recall that is not
// current ends the press silently, and callers that hold a token store it either way.
void PadTriggers::press(int pad, TriggerOwner owner) {
  const auto lock = session.lockEngineState();
  if (!session.hosting().recallCurrent() || pad < 0 || pad >= workspace::Session::padCount)
    return;
  // While the pad is being prepared, or a click waits for its edit, the current pad stays where it
  // is; the trigger below is still queued.
  if (!session.preparations().isPadPreparing(pad) && !session.preparations().deferredPadTrigger()) {
    const auto follows = host.activePage().padsFollowed();
    const bool follow = follows.pressed || (follows.withPadFocus && host.padFocusOn());
    if (follow && pad != session.selectedPad()) {
      // Comes before the flash, since the shown bank follows from the selected pad: a pad that has
      // just become current flashes in its own bank.
      session.setCurrentPad(pad);
      host.padMadeCurrent();
    }
  }
  // A press on a bank the view does not show lights its bank button, not
  // the same slot of the shown bank.
  if (pad / slots == visibleBank())
    host.flashPadButton(pad % slots, juce::Time::getMillisecondCounterHiRes() + flashMs);
  session.engineAudio().queuePadTrigger(static_cast<std::size_t>(pad), 1.0f, owner, 0.0, false);
}

std::uint32_t PadTriggers::pressButton(int slot) {
  auto& held = buttonTokens[index(slot)];
  // The old hold goes first, even if the press is then refused, so a slot has at most one token
  // and a refused press leaves it empty.
  release(held);
  const auto lock = session.lockEngineState();
  // With pad 20 selected and 16 slots, the shown bank is 1, so slot 3 plays pad 16 + 3 = 19.
  const int pad = visibleBank() * slots + slot % slots;
  if (!session.hosting().recallCurrent())
    return 0;
  const auto token = issueToken();
  // The button plays its pad without making it current.
  session.engineAudio().queuePadTrigger(static_cast<std::size_t>(pad), 1.0f, TriggerOwner{TriggerOwner::gui, token},
                                        0.0, false);
  host.flashPadButton(slot % slots, juce::Time::getMillisecondCounterHiRes() + flashMs);
  // A wrap while issuing released every hold, this slot's old one included.
  buttonTokens[index(slot)] = token;
  return token;
}

void PadTriggers::releaseButton(int slot) {
  release(buttonTokens[index(slot)]);
}

// False covers two cases: the click was refused, or its pad may already sound but waits for the
// applied entry before it becomes current.
bool PadTriggers::padClicked(int pad, bool alreadyPlayed) {
  const auto lock = session.lockEngineState();
  const bool valid = session.hosting().recallCurrent() && pad >= 0 && pad < workspace::Session::padCount;
  // A pad in preparation can be played, but this path neither applies a typed entry nor makes the
  // pad current, as press leaves the selection alone during preparation.
  if (valid && session.preparations().isPadPreparing(pad) && !session.document().isConfirmationOpen() &&
      !host.padChoiceOpen()) {
    if (!alreadyPlayed)
      press(pad, TriggerOwner{});
    return true;
  }
  if (!valid || (session.preparations().inFlight() && !session.preparations().nonBlocking()) ||
      session.document().isConfirmationOpen() || host.padChoiceOpen() || host.selectedPadsMenuOpen())
    return false;
  // An entry that cannot be applied now keeps the click, and the entry stays
  // typed for the user to correct or apply.
  auto& preparations = session.preparations();
  if (auto* editor = host.activePage().soundEditor(); editor != nullptr && editor->hasPendingNumericEntry()) {
    if (!editor->currentEditSettings() || !session.state()->padHoldsSound(session.selectedPad()) ||
        preparations.inFlight() || !session.outputCurrent())
      return false;
  }
  // A numeric entry still being typed on the page is applied first; the pad
  // plays at once. The commit blocks the pads and the clicked pad waits to
  // become current until the edit is in, so it lands where it was typed.
  const auto before = preparations.generation();
  // Read before the commit, so it holds the focus and the edited pad as the click found them.
  ClickFocus click{host.focusedComponent(), pad, session.selectedPad()};
  // Registered ahead of the commit under the number its preparation would get. With generation 7
  // the deferral waits for 8; if the commit leaves the generation at 8 and in flight, the click
  // waits, otherwise the deferral is dropped below.
  preparations.deferPadTrigger({before + 1, pad});
  host.activePage().commitPendingEdit();
  if (preparations.generation() == before + 1 && preparations.inFlight()) {
    clickFocus = click;
    if (!alreadyPlayed) {
      if (pad / slots == visibleBank())
        host.flashPadButton(pad % slots, juce::Time::getMillisecondCounterHiRes() + flashMs);
      session.engineAudio().queuePadTrigger(static_cast<std::size_t>(pad), 1.0f, TriggerOwner{}, 0.0, false);
    }
    return false;
  }
  // Nothing is in flight for this click. A deferral left standing would stop press from moving the
  // current pad and hold back preparationActivated.
  preparations.dropDeferredPadTrigger();
  if (pad != session.selectedPad()) {
    session.setCurrentPad(pad);
    host.padMadeCurrent();
  }
  if (!alreadyPlayed)
    press(pad, TriggerOwner{});
  return true;
}

// Keeps the remembered click while its deferral still stands. After that the exchange consumes it,
// so a later activation cannot move the focus for an old click.
void PadTriggers::preparationActivated() {
  if (!clickFocus || session.preparations().deferredPadTrigger())
    return;
  const auto click = std::exchange(clickFocus, std::nullopt);
  if (session.selectedPad() != click->pad || click->pad == click->editedPad)
    return;
  // The focus moves only if it is still where the click found it; the pointer turns null if that
  // component was deleted meanwhile.
  if (click->focused != nullptr && host.focusedComponent() == click->focused.getComponent() && host.mayMoveFocus())
    host.focusPadButton(click->pad % slots);
}

void PadTriggers::holdCuePad(int pad, bool fromKey) {
  // The pad is reduced to its slot, the same index under which padKeyPressed records the key, so
  // keyStateChanged can release the token when that key goes up.
  auto& held = (fromKey ? cueKeyTokens : cueMouseTokens)[index(pad)];
  release(held);
  const auto token = issueToken();
  press(pad, TriggerOwner{TriggerOwner::gui, token});
  (fromKey ? cueKeyTokens : cueMouseTokens)[index(pad)] = token;
}

void PadTriggers::releaseCuePad(int slot) {
  release(cueMouseTokens[index(slot)]);
}

// Only reserves the token; the caller queues the sound under it.
std::uint32_t PadTriggers::holdComparison() {
  release(comparisonToken);
  comparisonToken = issueToken();
  return comparisonToken;
}

void PadTriggers::releaseComparison() {
  release(comparisonToken);
}

// The order sets the precedence: a pending drag, help and the project keys come before the
// text-field test, then the page, the grid arrows, undo and redo, and last the pad bindings. A key
// taken by one step never reaches the next.
bool PadTriggers::keyPressed(const juce::KeyPress& key, const KeyOrigin& origin) {
  if (origin.errorPopup || origin.blocked)
    return false;
  const auto mods = key.getModifiers();
  const int code = key.getKeyCode();
  const bool anyModifier = mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
  if (code == juce::KeyPress::escapeKey && host.padDragPending()) {
    host.cancelPadDrag();
    return true;
  }
  if (code == juce::KeyPress::F1Key && !anyModifier) {
    host.showKeyboardHelp();
    return true;
  }

  // The project keys work on every page, even while a text field has focus.
  if (mods.isCtrlDown() && !mods.isAltDown()) {
    using workspace::ProjectCommand;
    const int letter = ui::foldPadKey(code);
    if (letter == 'S') {
      // Save saves to the project's file, or asks for one.
      if (mods.isShiftDown())
        commands.perform(ProjectCommand::saveAs);
      else
        commands.run(ProjectCommand::save);
      return true;
    }
    if (letter == 'O') {
      commands.perform(ProjectCommand::open);
      return true;
    }
    if (letter == 'N' && !mods.isShiftDown()) {
      commands.run(ProjectCommand::newProject);
      return true;
    }
  }

  if (origin.textField)
    return false;
  auto& page = host.activePage();
  const auto padKeys = page.padKeys();
  const bool cueKeys = padKeys == workspace::WorkspacePage::PadKeys::cue && origin.enabled;
  // The space bar reaches a cue page once per press: its auto-repeat would
  // stop what the press started.
  if (cueKeys && !anyModifier && code == juce::KeyPress::spaceKey) {
    if (std::find(swallowedKeys.begin(), swallowedKeys.end(), code) != swallowedKeys.end())
      return true;
    // Recorded whatever the page answers, so repeats are taken until keyStateChanged sees the bar
    // up.
    swallowedKeys.push_back(code);
    return page.keyPressed(key);
  }
  if (page.keyPressed(key))
    return true;
  if (padKeys == workspace::WorkspacePage::PadKeys::none)
    return false;

  bool toModifiers = false;
  if (cueKeys) {
    if (anyModifier)
      toModifiers = true;
    else if (code == juce::KeyPress::escapeKey)
      return false;
  }

  if (!toModifiers && !anyModifier && origin.padSlot >= 0) {
    const int direction = code == juce::KeyPress::leftKey    ? 0
                          : code == juce::KeyPress::rightKey ? 1
                          : code == juce::KeyPress::upKey    ? 2
                          : code == juce::KeyPress::downKey  ? 3
                                                             : -1;
    if (direction >= 0) {
      // The pads are a 4 x 4 grid, row 0 at the top; the focus stops at its edges.
      const int column = std::clamp(origin.padSlot % 4 + (direction == 0 ? -1 : direction == 1 ? 1 : 0), 0, 3);
      // Slot 7 is column 3, row 1: right is clamped and stays on 7, down gives row 2 and slot 11.
      const int row = std::clamp(origin.padSlot / 4 + (direction == 2 ? -1 : direction == 3 ? 1 : 0), 0, 3);
      host.focusPadButton(row * 4 + column);
      return true;
    }
  }

  // Shift alone is not stopped here and can still reach a pad binding.
  if (mods.isAltDown())
    return false;
  if (mods.isCtrlDown()) {
    if (code == 'Z' || code == 'z') {
      if (mods.isShiftDown())
        session.undoHistory().redo();
      else
        session.undoHistory().undo();
      return true;
    }
    return false;
  }
  return padKeyPressed(key, padKeys);
}

bool PadTriggers::padKeyPressed(const juce::KeyPress& key, workspace::WorkspacePage::PadKeys padKeys) {
  const int padKey = ui::foldPadKey(ui::padKeyCodeOf(key, keypad()));
  const auto bindings = ui::padKeyBindingsForLayout(ui::padKeyBindingsState().bindings);
  const auto bound = std::find(bindings.begin(), bindings.end(), padKey);
  if (bound == bindings.end())
    return false;
  // The position in the binding table is the slot in the shown bank.
  const auto slot = static_cast<std::size_t>(bound - bindings.begin());
  if (std::find(swallowedKeys.begin(), swallowedKeys.end(), padKey) != swallowedKeys.end() || heldKeys[slot] != 0)
    return true; // held down: auto-repeat, or a key waiting for its release
  const int pad = visibleBank() * slots + static_cast<int>(slot);
  if (padKeys == workspace::WorkspacePage::PadKeys::cue) {
    host.activePage().padKeyPressed(pad);
  } else {
    const auto token = issueToken();
    press(pad, TriggerOwner{TriggerOwner::gui, token});
    keyTokens[slot] = token;
  }
  // Recorded for a cue page as well, and even if press refused the pad, so auto-repeat does not
  // try again. The folded code is what isDown asks about later.
  heldKeys[slot] = padKey;
  return true;
}

bool PadTriggers::isDown(int code) {
  const auto down = [this](int c) { return keyIsDown ? keyIsDown(c) : ui::isPadKeyDown(c, keypad()); };
  // Letters are stored in upper case, but the key state may know them by either code: for 'A' both
  // 65 and 97 are asked.
  if (code >= 'A' && code <= 'Z')
    return down(code) || down(code + ('a' - 'A'));
  return down(code);
}

void PadTriggers::keyStateChanged(bool windowKeepsKeys, bool leftButtonDown) {
  // Polls each recorded key instead of relying on one event, so several keys let go together are
  // found in one call. This runs before the focus test, so keys already up are forgotten even when
  // the window loses its keys.
  swallowedKeys.erase(std::remove_if(swallowedKeys.begin(), swallowedKeys.end(), [this](int c) { return !isDown(c); }),
                      swallowedKeys.end());
  for (std::size_t slot = 0; slot < heldKeys.size(); ++slot) {
    if (heldKeys[slot] == 0 || isDown(heldKeys[slot]))
      continue;
    heldKeys[slot] = 0;
    release(keyTokens[slot]);
    // A cue page's key holds its pad under its own token.
    release(cueKeyTokens[slot]);
  }
  if (!windowKeepsKeys) {
    releaseHeld();
    return;
  }
  // With the left button up no pad button can be held by it, so tokens still in the table end
  // here; a token already released is zero and is skipped.
  if (!leftButtonDown)
    for (auto& token : buttonTokens)
      release(token);
}

void PadTriggers::bindingsChanged() {
  releaseHeld();
  for (auto& key : heldKeys) {
    // A key still down moves to the swallowed list, because under the new bindings its auto-repeat
    // could otherwise start a pad in another slot.
    if (key != 0 && std::find(swallowedKeys.begin(), swallowedKeys.end(), key) == swallowedKeys.end())
      swallowedKeys.push_back(key);
    key = 0;
  }
}

void PadTriggers::windowLeft() {
  releaseHeld();
  host.cancelPadDrag();
}

} // namespace sorvane::prototype
