#include "workspace/window/AppWorkspace.h"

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
  return kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || interactionOpen || exportFlow.busy();
}

void AppWorkspace::setSelectionMode(bool on, bool explicitly) {
  if (on == kitSession.selectionMode) {
    if (on && explicitly && !kitSession.selectionModeExplicit) {
      kitSession.selectionModeExplicit = true;
      refreshPadSelectionControls();
    }
    return;
  }
  releaseHeldPads();
  kitSession.selectionMode = on;
  kitSession.selectionModeExplicit = on && explicitly;
  kitSession.padSelection.reset();
  if (on)
    kitSession.padSelection.set(static_cast<std::size_t>(kitSession.selectedPad()));
  refreshPadSelectionControls();
}

void AppWorkspace::selectAllClicked() {
  if (kitSession.selectionMode) {
    setSelectionMode(false, true);
    return;
  }
  setSelectionMode(true, true);
  kitSession.padSelection.reset();
  for (int slot = 0; slot < 16; ++slot)
    kitSession.padSelection.set(static_cast<std::size_t>(visibleBank() * 16 + slot));
  refreshPadSelectionControls();
}

void AppWorkspace::selectPad(int pad, bool toggle) {
  strokeVisited.reset();
  if (kitBusy() || selectedPadsOpen || pad < 0 || pad >= padCount)
    return;
  const auto index = static_cast<std::size_t>(pad);
  if (!kitSession.selectionMode) {
    releaseHeldPads();
    kitSession.selectionMode = true;
    kitSession.selectionModeExplicit = false;
    kitSession.padSelection.reset();
    kitSession.padSelection.set(static_cast<std::size_t>(kitSession.selectedPad()));
    refreshPadSelectionControls();
    if (!toggle)
      kitSession.padSelection.reset();
  }
  strokeValue = !(toggle && kitSession.padSelection.test(index));
  strokeVisited.set(index);
  const auto& button = padButton(pad % 16);
  strokePoint = {button.getX() + button.getWidth() / 2, button.getY() + button.getHeight() / 2};
  kitSession.padSelection.set(index, strokeValue);
  refreshPadSelectionControls();
}

void AppWorkspace::selectPadsInDrag(juce::Point<int> point) {
  if (!kitSession.selectionMode || strokeVisited.none() || kitBusy() || selectedPadsOpen)
    return;
  const double dx = point.x - strokePoint.x;
  const double dy = point.y - strokePoint.y;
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
      kitSession.padSelection.set(pad, strokeValue);
    }
  }
  strokePoint = point;
  refreshPadSelectionControls();
}

void AppWorkspace::extendPadSelection(int pad, bool selected) {
  if (!kitSession.selectionMode || pad < 0 || pad >= padCount)
    return;
  kitSession.padSelection.set(static_cast<std::size_t>(pad), selected);
  refreshPadSelectionControls();
}

void AppWorkspace::refreshPadSelectionControls() {
  // The engine's pad restriction on the Sampler page follows the mode here
  // once the engine offers it.
  selectAllButton.setToggleState(kitSession.selectionMode, juce::dontSendNotification);
  const juce::String selectText = kitSession.selectionMode ? "Unselect" : "Select All";
  selectAllButton.setButtonText(selectText);
  selectAllButton.getProperties().set("quiet", !kitSession.selectionMode);
  selectAllButton.repaint();

  const auto n = static_cast<int>(kitSession.padSelection.count());
  const bool controlsOn = !kitBusy();
  const bool loadOn = controlsOn && !selectedPadsOpen && (!kitSession.selectionMode || n > 0);
  loadSampleButton.setEnabled(loadOn);
  loadSampleButton.setTooltip(kitSession.selectionMode && n > 1
                                  ? "Load one sample onto every selected pad, or choose one file per pad in pad order."
                                  : "Load a sample onto the selected pad.");

  selectAllButton.setEnabled(controlsOn);
  selectAllButton.setTitle(selectText);
  const juce::String selectTip =
      kitSession.selectionMode
          ? juce::String(n) + (n == 1 ? " pad selected. " : " pads selected. ") +
                "Clear the selection and return to playing."
          : juce::String("Select all 16 pads in the current bank. Command/Ctrl-click or drag selects pads; "
                         "Alt/Option-drag copies a pad.");
  selectAllButton.setTooltip(selectTip);
  selectAllButton.setDescription(selectTip);

  const bool outputReady = kitSession.outputCurrent();
  const int clearCount = kitSession.selectionMode ? n : 1;
  clearPadButton.setButtonText(kitSession.selectionMode && n != 1 ? "Clear " + juce::String(n) + " pads" : "Clear pad");
  clearPadButton.setEnabled(controlsOn && clearCount > 0 && outputReady);

  selectedPadActionsButton.setEnabled(kitSession.selectionMode && controlsOn);

  bool anyLoaded = false;
  for (int pad = 0; pad < padCount && !anyLoaded; ++pad)
    anyLoaded = kitSession.state()->padLoaded(pad);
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
    button.selectionMode = kitSession.selectionMode;
    button.selectionLatched = kitSession.selectionModeExplicit;
    button.setMouseClickGrabsKeyboardFocus(false);
    if (button.getClickingTogglesState() != kitSession.selectionMode && &button == focused)
      refocus = &button;
    button.setClickingTogglesState(kitSession.selectionMode);
    button.setToggleState(kitSession.selectionMode && kitSession.padSelection.test(pad), juce::dontSendNotification);
    juce::String description =
        "Color: " + nameOf(domain::padColourName(domain::padAppearanceColour(button.appearance))) +
        ". Icon: " + nameOf(domain::padIconName(domain::padAppearanceIcon(button.appearance))) + ".";
    description << " Keyboard: " << ui::padKeyName(keys[static_cast<std::size_t>(slot)]) << ".";
    if (button.padName.isNotEmpty())
      description << " " << button.padName << ".";
    if (button.isLoading)
      description << " Loading sample.";
    if (kitSession.selectionMode)
      description << " Select this pad for a batch edit without playing it.";
    button.setDescription(description);
    button.showChanges();
  }

  selectedPadActionsButton.setButtonText("Actions");
  selectedPadActionsButton.setTitle("Actions for " + juce::String(n) + " selected pads");

  if (refocus != nullptr)
    if (auto* handler = refocus->getAccessibilityHandler())
      handler->grabFocus();
  refreshPadPlaybackEditor();
}

} // namespace sorvane::prototype
