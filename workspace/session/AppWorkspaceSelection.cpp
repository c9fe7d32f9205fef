/*
 * Keeps the set of pads chosen for batch edits and shows it on the buttons. Selection mode is
 * entered by Select All or by a selecting press on a pad, and that press also starts a stroke
 * which selectPadsInDrag continues. The stroke remembers its last point, the pads it has visited
 * and the one value it gives to them. Changes to the mode or the set end in
 * refreshPadSelectionControls, which derives texts, enabled states and pad descriptions afresh
 * from the current state.
 */
#include "workspace/session/AppWorkspace.h"

#include "app/ui/PadKeyBindings.h"
#include "kit/PadColours.h"

#include <cmath>

namespace sorvane::prototype {
namespace {

juce::String nameOf(std::string_view text) {
  return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

} // namespace

bool AppWorkspace::kitBusy() const {
  return preparationInFlight || confirmationOpen || interactionOpen;
}

// Repeating the current mode keeps the selection. An implicit mode can become explicit this way,
// but an explicit one is not turned back.
void AppWorkspace::setSelectionMode(bool on, bool explicitly) {
  if (on == selectionMode) {
    if (on && explicitly && !selectionModeExplicit) {
      selectionModeExplicit = true;
      refreshPadSelectionControls();
    }
    return;
  }
  releaseHeldPads();
  selectionMode = on;
  selectionModeExplicit = on && explicitly;
  padSelection.reset();
  // A new selection begins with the current pad, so batch controls have something to act on.
  if (on)
    padSelection.set(static_cast<std::size_t>(currentPad));
  refreshPadSelectionControls();
}

void AppWorkspace::selectAllClicked() {
  if (selectionMode) {
    setSelectionMode(false, true);
    return;
  }
  setSelectionMode(true, true);
  // Drops the current pad that setSelectionMode put in, as it may lie in another bank. With bank 2
  // visible the loop then selects exactly pads 32 to 47.
  padSelection.reset();
  for (int slot = 0; slot < 16; ++slot)
    padSelection.set(static_cast<std::size_t>(visibleBank() * 16 + slot));
  refreshPadSelectionControls();
}

void AppWorkspace::selectPad(int pad, bool toggle) {
  // Cleared ahead of the checks, so a refused press leaves no stroke and a following drag is
  // ignored.
  strokeVisited.reset();
  if (kitBusy() || selectedPadsOpen || pad < 0 || pad >= padCount)
    return;
  const auto index = static_cast<std::size_t>(pad);
  if (!selectionMode) {
    releaseHeldPads();
    selectionMode = true;
    selectionModeExplicit = false;
    padSelection.reset();
    padSelection.set(static_cast<std::size_t>(currentPad));
    refreshPadSelectionControls();
    // A toggling press adds to the current pad, while a plain one starts from an empty set.
    if (!toggle)
      padSelection.reset();
  }
  // Decided once for the whole stroke: toggling a pad that is already selected makes the drag
  // deselect, and in other cases it selects.
  strokeValue = !(toggle && padSelection.test(index));
  strokeVisited.set(index);
  const auto& button = padButton(pad % 16);
  strokePoint = {button.getX() + button.getWidth() / 2, button.getY() + button.getHeight() / 2};
  padSelection.set(index, strokeValue);
  refreshPadSelectionControls();
}

void AppWorkspace::selectPadsInDrag(juce::Point<int> point) {
  if (!selectionMode || strokeVisited.none() || kitBusy() || selectedPadsOpen)
    return;
  const double dx = point.x - strokePoint.x;
  const double dy = point.y - strokePoint.y;
  // Samples the path at least every 4 pixels so a fast drag does not skip pads. A move of 30 by 40
  // is 50 pixels long, and 12.5 rounds up to 13 steps. The minimum of 1 keeps the divisions below
  // valid when the point has not moved.
  const int steps = std::max(1, static_cast<int>(std::ceil(std::hypot(dx, dy) / 4.0)));
  for (int j = 1; j <= steps; ++j) {
    const int px = static_cast<int>(std::nearbyint(strokePoint.x + dx * j / steps));
    const int py = static_cast<int>(std::nearbyint(strokePoint.y + dy * j / steps));
    for (int slot = 0; slot < 16; ++slot) {
      const auto& button = padButton(slot);
      const auto pad = static_cast<std::size_t>(visibleBank() * 16 + slot);
      if (!button.isVisible() || strokeVisited.test(pad) || !button.getBounds().contains(px, py))
        continue;
      strokeVisited.set(pad);
      padSelection.set(pad, strokeValue);
    }
  }
  strokePoint = point;
  refreshPadSelectionControls();
}

// Sets one pad to a given value without touching the stroke; outside selection mode it does
// nothing.
void AppWorkspace::extendPadSelection(int pad, bool selected) {
  if (!selectionMode || pad < 0 || pad >= padCount)
    return;
  padSelection.set(static_cast<std::size_t>(pad), selected);
  refreshPadSelectionControls();
}

void AppWorkspace::refreshPadSelectionControls() {
  // The engine's pad restriction on the Sampler page follows the mode here
  // once the engine offers it.
  selectAllButton.setToggleState(selectionMode, juce::dontSendNotification);
  const juce::String selectText = selectionMode ? "Unselect" : "Select All";
  selectAllButton.setButtonText(selectText);
  selectAllButton.getProperties().set("quiet", !selectionMode);
  selectAllButton.repaint();

  const auto n = static_cast<int>(padSelection.count());
  const bool controlsOn = !kitBusy();
  // Outside selection mode loading targets the current pad, so only an active but empty selection
  // blocks it.
  const bool loadOn = controlsOn && !selectedPadsOpen && (!selectionMode || n > 0);
  loadSampleButton.setEnabled(loadOn);
  loadSampleButton.setTooltip(selectionMode && n > 1
                                  ? "Load one sample onto every selected pad, or choose one file per pad in pad order."
                                  : "Load a sample onto the selected pad.");

  selectAllButton.setEnabled(controlsOn);
  selectAllButton.setTitle(selectText);
  const juce::String selectTip =
      selectionMode ? juce::String(n) + (n == 1 ? " pad selected. " : " pads selected. ") +
                          "Clear the selection and return to playing."
                    : juce::String("Select all 16 pads in the current bank. Command/Ctrl-click or drag selects pads; "
                                   "Alt/Option-drag copies a pad.");
  selectAllButton.setTooltip(selectTip);
  selectAllButton.setDescription(selectTip);

  const bool outputReady = outputCurrent();
  // Outside selection mode one pad is always the target. In it, an empty set reads "Clear 0 pads"
  // and leaves the button disabled, while a single pad reads "Clear pad".
  const int clearCount = selectionMode ? n : 1;
  clearPadButton.setButtonText(selectionMode && n != 1 ? "Clear " + juce::String(n) + " pads" : "Clear pad");
  clearPadButton.setEnabled(controlsOn && clearCount > 0 && outputReady);

  selectedPadActionsButton.setEnabled(selectionMode && controlsOn);

  bool anyLoaded = false;
  for (int pad = 0; pad < padCount && !anyLoaded; ++pad)
    anyLoaded = currentState->padLoaded(pad);
  mixerButton.setButtonText("Mixer...");
  mixerButton.setTitle("Mixer");
  mixerButton.setTooltip("Adjust each pad's volume or match all loaded pads using loudness and a peak ceiling.");
  mixerButton.setEnabled(controlsOn && outputReady && anyLoaded);

  const auto keys = ui::padKeyBindingsForLayout(ui::padKeyBindingsState().bindings);
  auto* focused = juce::Component::getCurrentlyFocusedComponent();
  ui::PadButton* refocus = nullptr;
  for (int slot = 0; slot < 16; ++slot) {
    auto& button = padButton(slot);
    const auto pad = static_cast<std::size_t>(visibleBank() * 16 + slot);
    button.selectionMode = selectionMode;
    button.selectionLatched = selectionModeExplicit;
    button.setMouseClickGrabsKeyboardFocus(false);
    // Compared before setClickingTogglesState makes both sides equal. Only a focused button whose
    // kind changes gets its accessibility focus back.
    if (button.getClickingTogglesState() != selectionMode && &button == focused)
      refocus = &button;
    button.setClickingTogglesState(selectionMode);
    // Sent without notification, so that showing the selection does not act like a click.
    button.setToggleState(selectionMode && padSelection.test(pad), juce::dontSendNotification);
    juce::String description =
        "Color: " + nameOf(domain::padColourName(domain::padAppearanceColour(button.appearance))) +
        ". Icon: " + nameOf(domain::padIconName(domain::padAppearanceIcon(button.appearance))) + ".";
    description << " Keyboard: " << ui::padKeyName(keys[static_cast<std::size_t>(slot)]) << ".";
    if (button.padName.isNotEmpty())
      description << " " << button.padName << ".";
    if (button.isLoading)
      description << " Loading sample.";
    if (selectionMode)
      description << " Select this pad for a batch edit without playing it.";
    button.setDescription(description);
    button.repaint();
  }

  selectedPadActionsButton.setButtonText("Actions");
  selectedPadActionsButton.setTitle("Actions for " + juce::String(n) + " selected pads");

  // Left until after the loop, when the button already has its new description.
  if (refocus != nullptr)
    if (auto* handler = refocus->getAccessibilityHandler())
      handler->grabFocus();
}

} // namespace sorvane::prototype
