/*
 * Plays planned cues from the computer keyboard while the detection window exists. A bound key
 * picks a slot in the destination bank and triggers its cue once. heldDetectionKeys remembers the
 * key per slot until releaseDetectionPadKeys, polled from tickCueDetection, finds it up.
 */
#include "app/ui/PadKeyBindings.h"
#include "sampler/view/SamplerView.h"

#include <algorithm>

namespace sorvane::prototype {

namespace {

// JUCE reports letters as typed on X11: both sides of a comparison fold.
int foldedKey(int code) {
  return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
}

bool typingFocus() {
  for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
    if (dynamic_cast<juce::TextEditor*>(c) != nullptr || dynamic_cast<ui::ErrorPopup*>(c) != nullptr)
      return true;
  return false;
}

} // namespace

// True means the key is used up, even if it played nothing.
bool SamplerView::handleDetectionPadKey(const juce::KeyPress& key) {
  if (detectionWindow == nullptr)
    return false;
  const auto modifiers = key.getModifiers();
  if (modifiers.isCtrlDown() || modifiers.isAltDown() || typingFocus())
    return false;
  const int code = foldedKey(key.getKeyCode());
  const auto keys = ui::padKeyBindingsForLayout(ui::padKeyBindingsState().bindings);
  // A binding of 0 is an empty slot and must not match.
  const auto bound = std::find_if(keys.begin(), keys.end(), [code](int k) { return k != 0 && foldedKey(k) == code; });
  if (bound == keys.end())
    return false;
  if (std::find(ignoredKeys.begin(), ignoredKeys.end(), code) != ignoredKeys.end())
    return true;
  const auto slot = static_cast<std::size_t>(bound - keys.begin());
  // Auto-repeat and a second key for a held slot trigger nothing.
  const bool held = heldDetectionKeys[slot] != 0;
  // A second key replaces the first, so the slot frees when the later key goes up.
  heldDetectionKeys[slot] = code;
  if (held)
    return true;
  // The slot's number is the trigger's token, never 0.
  auditionDestinationPadCue(destinationBankOffset + static_cast<int>(slot),
                            {TriggerOwner::gui, static_cast<std::uint32_t>(slot + 1)});
  return true;
}

// Ignored keys respond again once released. The result tells whether a slot was freed.
bool SamplerView::releaseDetectionPadKeys() {
  ignoredKeys.erase(std::remove_if(ignoredKeys.begin(), ignoredKeys.end(), [this](int k) { return !isKeyDown(k); }),
                    ignoredKeys.end());
  bool freed = false;
  for (auto& held : heldDetectionKeys)
    if (held != 0 && !isKeyDown(held)) {
      held = 0;
      freed = true;
    }
  return freed;
}

} // namespace sorvane::prototype
