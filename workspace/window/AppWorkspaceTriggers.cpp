#include "workspace/window/AppWorkspace.h"

#include "app/ui/ErrorPopup.h"
#include "app/ui/KeypadKeys.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::prototype {
namespace {

bool isOrInside(juce::Component* component, auto predicate) {
  for (auto* c = component; c != nullptr; c = c->getParentComponent())
    if (predicate(c))
      return true;
  return false;
}

} // namespace

platform::KeypadState& AppWorkspace::keypadState() {
  if (keypad == nullptr)
    keypad = std::make_unique<platform::KeypadState>();
  return *keypad;
}

bool AppWorkspace::blocked() const {
  return !isEnabled() || isCurrentlyBlockedByAnotherModalComponent();
}

juce::Component* AppWorkspace::focusedComponentInside() const {
  auto* focused = juce::Component::getCurrentlyFocusedComponent();
  if (focused == nullptr || (focused != this && !isParentOf(focused)))
    return nullptr;
  return focused;
}

std::uint32_t AppWorkspace::issueGuiToken() {
  std::uint32_t token = nextGuiOwnerToken;
  if (token == 0xFFFFFFFFu) {
    // Every hold under an old token ends before the tokens start again.
    releaseHeldPads();
    token = 1;
  }
  if (token == 0)
    throw std::invalid_argument("GUI trigger owner token must be nonzero");
  nextGuiOwnerToken = token + 1;
  return token;
}

std::uint32_t AppWorkspace::pressPadFromButton(int pad) {
  const auto lock = kitSession.lockEngineState();
  if (!kitSession.hostedRecallCurrent() || pad < 0 || pad >= padCount)
    return 0;
  const auto token = issueGuiToken();
  engineAudio().queuePadTrigger(static_cast<std::size_t>(pad), 1.0f, TriggerOwner{TriggerOwner::gui, token}, 0.0,
                                false);
  if (pad / 16 == visibleBank())
    padButton(pad % 16).flash(juce::Time::getMillisecondCounterHiRes() + padFlashMs);
  return token;
}

std::uint32_t AppWorkspace::pressPadFromGui(int pad) {
  const auto token = issueGuiToken();
  pressPad(pad, TriggerOwner{TriggerOwner::gui, token});
  return token;
}

void AppWorkspace::releaseGuiTrigger(std::uint32_t& slot) {
  if (slot == 0)
    return;
  engineAudio().queuePadRelease(slot);
  slot = 0;
}

void AppWorkspace::releaseHeldPads() {
  releaseGuiTrigger(editComparisonToken);
  const auto held = [](const std::array<std::uint32_t, 16>& tokens) {
    return std::any_of(tokens.begin(), tokens.end(), [](auto t) { return t != 0; });
  };
  if (held(keyTokens) || held(buttonTokens) || held(cuePadKeyTokens) || held(cuePadMouseTokens))
    engineAudio().dropGuiHeld();
  keyTokens.fill(0);
  buttonTokens.fill(0);
  cuePadKeyTokens.fill(0);
  cuePadMouseTokens.fill(0);
  engineAudio().stopCueAudition();
}

bool AppWorkspace::triggerPadApplyingEdit(int pad, bool alreadyPlayed) {
  const auto lock = kitSession.lockEngineState();
  const bool valid = kitSession.hostedRecallCurrent() && pad >= 0 && pad < padCount;
  if (valid && kitSession.isPadPreparing(pad) && !kitSession.isConfirmationOpen() && !interactionOpen) {
    if (!alreadyPlayed)
      pressPad(pad, TriggerOwner{});
    return true;
  }
  if (!valid || (kitSession.isPreparationInFlight() && !kitSession.isPreparationNonBlocking()) ||
      kitSession.isConfirmationOpen() || interactionOpen || selectedPadsOpen)
    return false;
  // A numeric entry still being typed on the page is applied first; the pad
  // plays at once.
  pages.active().commitPendingEdit();
  if (pad != kitSession.selectedPad()) {
    kitSession.setCurrentPad(pad);
    refreshPadButtons(false);
  }
  if (!alreadyPlayed)
    pressPad(pad, TriggerOwner{});
  return true;
}

bool AppWorkspace::keyPressed(const juce::KeyPress& key) {
  return handleKeyPress(key, juce::Component::getCurrentlyFocusedComponent());
}

bool AppWorkspace::keyPressed(const juce::KeyPress& key, juce::Component* originating) {
  return handleKeyPress(key, originating);
}

bool AppWorkspace::keyStateChanged(bool) {
  updateHeldKeys();
  return false;
}

bool AppWorkspace::keyStateChanged(bool, juce::Component*) {
  updateHeldKeys();
  return false;
}

bool AppWorkspace::handleKeyPress(const juce::KeyPress& key, juce::Component* originating) {
  if (isOrInside(originating, [](juce::Component* c) { return dynamic_cast<ui::ErrorPopup*>(c) != nullptr; }))
    return false;
  if (isCurrentlyBlockedByAnotherModalComponent())
    return false;
  const auto mods = key.getModifiers();
  const int code = key.getKeyCode();
  const bool anyModifier = mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
  if (code == juce::KeyPress::escapeKey && pendingPadDrag) {
    dropPadTransfer(-1, false);
    return true;
  }
  if (code == juce::KeyPress::F1Key && !anyModifier) {
    showKeyboardHelp();
    return true;
  }

  // The project keys work on every page, even while a text field has focus.
  if (mods.isCtrlDown() && !mods.isAltDown()) {
    const int letter = ui::foldPadKey(code);
    if (letter == 'S') {
      // Save saves to the project's file, or asks for one.
      if (mods.isShiftDown())
        projectCommands.perform(workspace::ProjectCommand::saveAs);
      else
        projectCommands.run(workspace::ProjectCommand::save);
      return true;
    }
    if (letter == 'O') {
      projectCommands.perform(workspace::ProjectCommand::open);
      return true;
    }
    if (letter == 'N' && !mods.isShiftDown()) {
      projectCommands.run(workspace::ProjectCommand::newProject);
      return true;
    }
  }

  auto* focused = juce::Component::getCurrentlyFocusedComponent();
  const auto inTextField = [](juce::Component* c) {
    return isOrInside(c, [](juce::Component* p) { return dynamic_cast<juce::TextEditor*>(p) != nullptr; });
  };
  if (inTextField(originating) || inTextField(focused))
    return false;
  auto& page = pages.active();
  if (page.keyPressed(key))
    return true;
  const auto padKeys = page.padKeys();
  if (padKeys == workspace::WorkspacePage::PadKeys::none)
    return false;

  bool toModifiers = false;
  if (padKeys == workspace::WorkspacePage::PadKeys::cue && isEnabled()) {
    if (anyModifier) {
      toModifiers = true;
    } else if (code == juce::KeyPress::spaceKey) {
      if (std::find(swallowedKeys.begin(), swallowedKeys.end(), code) != swallowedKeys.end())
        return true;
      swallowedKeys.push_back(code);
      return false;
    } else if (code == juce::KeyPress::escapeKey) {
      return false;
    }
  }

  if (!toModifiers && !anyModifier) {
    auto* target = originating == nullptr || originating == this ? focused : originating;
    const int direction = code == juce::KeyPress::leftKey    ? 0
                          : code == juce::KeyPress::rightKey ? 1
                          : code == juce::KeyPress::upKey    ? 2
                          : code == juce::KeyPress::downKey  ? 3
                                                             : -1;
    if (direction >= 0)
      for (int slot = 0; slot < 16; ++slot) {
        if (target != padButtons[static_cast<std::size_t>(slot)].get())
          continue;
        int row = slot / 4, column = slot % 4;
        column = std::clamp(column + (direction == 0 ? -1 : direction == 1 ? 1 : 0), 0, 3);
        row = std::clamp(row + (direction == 2 ? -1 : direction == 3 ? 1 : 0), 0, 3);
        padButton(row * 4 + column).grabKeyboardFocus();
        return true;
      }
  }

  if (mods.isAltDown())
    return false;
  if (mods.isCtrlDown()) {
    if (code == 'Z' || code == 'z') {
      if (mods.isShiftDown())
        kitSession.redo();
      else
        kitSession.undo();
      return true;
    }
    return false;
  }

  const int padKey = ui::foldPadKey(ui::padKeyCodeOf(key, keypadState()));
  const auto bindings = ui::padKeyBindingsForLayout(ui::padKeyBindingsState().bindings);
  const auto bound = std::find(bindings.begin(), bindings.end(), padKey);
  if (bound == bindings.end())
    return false;
  const auto slot = static_cast<std::size_t>(bound - bindings.begin());
  if (std::find(swallowedKeys.begin(), swallowedKeys.end(), padKey) != swallowedKeys.end() || heldKeys[slot] != 0)
    return true; // held down: auto-repeat, or a key waiting for its release
  const int pad = visibleBank() * 16 + static_cast<int>(slot);
  if (padKeys == workspace::WorkspacePage::PadKeys::cue) {
    page.padKeyPressed(pad);
  } else {
    const auto token = issueGuiToken();
    pressPad(pad, TriggerOwner{TriggerOwner::gui, token});
    keyTokens[slot] = token;
  }
  heldKeys[slot] = padKey;
  return true;
}

void AppWorkspace::updateHeldKeys() {
  const auto down = [this](int code) {
    const auto isDown = [this](int c) { return keyIsDown ? keyIsDown(c) : ui::isPadKeyDown(c, keypadState()); };
    if (code >= 'A' && code <= 'Z')
      return isDown(code) || isDown(code + ('a' - 'A'));
    return isDown(code);
  };
  swallowedKeys.erase(std::remove_if(swallowedKeys.begin(), swallowedKeys.end(), [&](int c) { return !down(c); }),
                      swallowedKeys.end());
  for (std::size_t slot = 0; slot < heldKeys.size(); ++slot) {
    if (heldKeys[slot] == 0 || down(heldKeys[slot]))
      continue;
    heldKeys[slot] = 0;
    releaseGuiTrigger(keyTokens[slot]);
    // A cue page's key holds its pad under its own token.
    releaseGuiTrigger(cuePadKeyTokens[slot]);
  }

  if (getPeer() != nullptr) {
    const bool windowFocused = windowHasFocus ? windowHasFocus() : getPeer()->isFocused();
    if (!windowFocused || !isShowing() || blocked() || focusedComponentInside() == nullptr) {
      releaseHeldPads();
      return;
    }
  }
  if (!juce::ModifierKeys::getCurrentModifiersRealtime().isLeftButtonDown())
    for (auto& token : buttonTokens)
      releaseGuiTrigger(token);
}

void AppWorkspace::visibilityChanged() {
  if (!isShowing()) {
    releaseHeldPads();
    dropPadTransfer(-1, false);
  }
}

void AppWorkspace::enablementChanged() {
  if (!isEnabled()) {
    releaseHeldPads();
    dropPadTransfer(-1, false);
  }
}

void AppWorkspace::focusLost(FocusChangeType) {
  // Focus moving between components of the window changes nothing.
  const bool windowFocused = windowHasFocus ? windowHasFocus() : getPeer() != nullptr && getPeer()->isFocused();
  if (!windowFocused) {
    releaseHeldPads();
    dropPadTransfer(-1, false);
  }
}

void AppWorkspace::focusOfChildComponentChanged(FocusChangeType cause) {
  focusLost(cause);
}

void AppWorkspace::padKeyBindingsChanged() {
  releaseHeldPads();
  for (auto& key : heldKeys) {
    if (key != 0 && std::find(swallowedKeys.begin(), swallowedKeys.end(), key) == swallowedKeys.end())
      swallowedKeys.push_back(key);
    key = 0;
  }
  refreshPadButtons(false);
}

} // namespace sorvane::prototype
