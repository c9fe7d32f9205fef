#include "workspace/window/AppWorkspace.h"

#include "workspace/window/PadMenu.h"
#include "workspace/window/SelectedPadsMenu.h"

namespace sorvane::prototype {
namespace {

namespace detail = pad_menu_detail;
using namespace selected_pads_menu;

bool inRange(int value, int first, int last) {
  return value >= first && value <= last;
}

} // namespace

void AppWorkspace::chooseSelectedPadActions(juce::Component* anchor) {
  if (!kitSession.selectionMode || kitBusy() || selectedPadsOpen)
    return;
  kitSession.stopBrowserAudition(false);
  SelectedPadsMenuRequest request{kitSession.state(), kitSession.padSelection, kitSession.selectedPad(),
                                  kitSession.engineAuditionGeneration(), anchor};
  if (!suspendEditing())
    return;
  juce::PopupMenu menu;
  menu.setLookAndFeel(&getLookAndFeel());
  buildSelectedPadsMenu(menu);
  shownSelectedPadsMenu = menu;
  interactionOpen = true;
  selectedPadsOpen = true;
  refreshPadSelectionControls();
  auto* target = anchor != nullptr ? anchor : &selectedPadActionsButton;
  juce::Component::SafePointer<AppWorkspace> self(this);
  detail::showPadMenu(
      menu, juce::PopupMenu::Options().withTargetComponent(target).withParentComponent(target->getTopLevelComponent()),
      [self, request, menu](int raw) {
        const int result = detail::resolvePadMenuResult(menu, raw);
        // The answer runs from the message loop, never inside the menu's own call.
        juce::MessageManager::callAsync([self, request, result] {
          if (auto* workspace = self.getComponent())
            workspace->applySelectedPadsChoice(request, result);
        });
      });
}

void AppWorkspace::buildSelectedPadsMenu(juce::PopupMenu& target) const {
  selected_pads_menu::buildSelectedPadsMenu(target, *kitSession.state(), kitSession.padSelection,
                                            kitSession.outputCurrent(), kitSession.engineOutputRate() != 0);
}

void AppWorkspace::applySelectedPadsChoice(const SelectedPadsMenuRequest& request, int item) {
  interactionOpen = false;
  selectedPadsOpen = false;
  const bool kitSame = request.state == kitSession.state() && request.pad == kitSession.selectedPad() &&
                       !kitSession.isPreparationInFlight();
  const bool selectionSame = kitSession.selectionMode && request.selection == kitSession.padSelection;
  const bool allowed = kitSame && selectionSame && request.outputGeneration == kitSession.engineAuditionGeneration();
  const auto finish = [this](bool focus) {
    resumeEditing(focus);
    refreshPadSelectionControls();
  };
  if (item == 0) {
    finish(kitSame);
    return;
  }
  if (inRange(item, colourBase, colourResetId)) {
    finish(kitSame);
    if (!kitSame || !selectionSame) {
      setStatus("The kit or selection changed. Choose the selected-pad color again.", true);
      return;
    }
    if (item == colourResetId)
      kitSession.resetAllPadColours();
    else
      kitSession.setSelectedPadColour(request.selection, item - colourBase);
    return;
  }
  const bool known = item == normalizeId || item == clearId || item == loadId || item == exportId || item == bounceId ||
                     inRange(item, voicesBase + 1, voicesBase + 256) || inRange(item, chokeBase, chokeBase + 32) ||
                     inRange(item, gainStepFirst, gainResetId) || inRange(item, directionBase, directionBase + 1) ||
                     inRange(item, fadeInBase, fadeInBase + 10) || inRange(item, fadeOutBase, fadeOutBase + 10) ||
                     inRange(item, modeBase, modeBase + 2) || inRange(item, releaseBase + 1, releaseBase + 2000) ||
                     inRange(item, balanceBase - 100, balanceBase + 100) ||
                     inRange(item, attackBase, attackBase + 2000) || inRange(item, decayBase, decayBase + 2000) ||
                     inRange(item, sustainBase, sustainBase + 100) ||
                     inRange(item, effectBase, effectBase + 5 * effectSpan - 1) ||
                     inRange(item, effectsOnId, effectsResetId) || item == playbackResetId || item == editsResetId;
  if (!known) {
    finish(kitSame);
    return;
  }
  if (!allowed) {
    finish(kitSame);
    setStatus("The kit, selection or audio output changed. Choose the selected-pad action again.", true);
    return;
  }
  if (item == loadId) {
    finish(true);
    chooseFiles();
    return;
  }
  if (kitSession.state()->padLoaded(kitSession.selectedPad()) && hasPendingNumericEntry()) {
    finish(kitSame);
    setStatus("Apply or cancel the numeric edit before changing selected pads.", true);
    return;
  }
  if (item == exportId) {
    resumeEditing(false);
    const auto& layers = kitSession.state()->kit.pad(static_cast<std::size_t>(request.pad)).layers();
    std::optional<domain::SampleEditSettings> settings;
    if (!layers.empty())
      settings = currentEditSettings();
    chooseWavExport(request.state, 0, padCount, request.pad, settings, request.selection);
    refreshPadSelectionControls();
    return;
  }
  if (item == bounceId) {
    resumeEditing(false);
    chooseSelectedBounce(request.selection);
    refreshPadSelectionControls();
    return;
  }
  resumeEditing(false);
  const auto& pads = request.selection;
  const auto generation = request.outputGeneration;
  if (item == playbackResetId)
    kitSession.applySelectedPadPlayback(pads, 8, 0, generation);
  else if (item == editsResetId)
    kitSession.applySelectedSoundEdit(pads, 12, 0, generation);
  else if (inRange(item, effectBase, effectBase + 5 * effectSpan - 1))
    kitSession.applySelectedSoundEdit(pads, 5 + (item - effectBase) / effectSpan, (item - effectBase) % effectSpan,
                                      generation);
  else if (item == effectsOnId || item == effectsBypassedId)
    kitSession.applySelectedSoundEdit(pads, 10, item == effectsBypassedId ? 1 : 0, generation);
  else if (item == effectsResetId)
    kitSession.applySelectedSoundEdit(pads, 11, 0, generation);
  else if (inRange(item, gainStepFirst, gainStepFirst + 5)) {
    static constexpr std::array<std::int32_t, 6> steps{-6000, -3000, -1000, 1000, 3000, 6000};
    kitSession.applySelectedSoundEdit(pads, 0, steps[static_cast<std::size_t>(item - gainStepFirst)], generation);
  } else if (item == gainResetId)
    kitSession.applySelectedSoundEdit(pads, 1, 0, generation);
  else if (inRange(item, directionBase, directionBase + 1))
    kitSession.applySelectedSoundEdit(pads, 2, item - directionBase, generation);
  else if (inRange(item, fadeInBase, fadeInBase + 10) || inRange(item, fadeOutBase, fadeOutBase + 10)) {
    const bool in = item < fadeOutBase;
    const int ms = item - (in ? fadeInBase : fadeOutBase);
    if (ms == 0 || ms == 1 || ms == 2 || ms == 5 || ms == 10)
      kitSession.applySelectedSoundEdit(pads, in ? 3 : 4, ms, generation);
  } else if (item == normalizeId)
    kitSession.clearOrNormalizeSelectedPads(pads, false, generation);
  else if (item == clearId)
    kitSession.clearOrNormalizeSelectedPads(pads, true, generation);
  else if (inRange(item, voicesBase + 1, voicesBase + 256))
    kitSession.applySelectedPadPlayback(pads, 0, item - voicesBase, generation);
  else if (inRange(item, chokeBase, chokeBase + 32))
    kitSession.applySelectedPadPlayback(pads, 1, item - chokeBase, generation);
  else if (inRange(item, modeBase, modeBase + 2))
    kitSession.applySelectedPadPlayback(pads, 2, item - modeBase, generation);
  else if (inRange(item, releaseBase + 1, releaseBase + 2000))
    kitSession.applySelectedPadPlayback(pads, 3, item - releaseBase, generation);
  else if (inRange(item, balanceBase - 100, balanceBase + 100))
    kitSession.applySelectedPadPlayback(pads, 4, item - balanceBase, generation);
  else if (inRange(item, attackBase, attackBase + 2000))
    kitSession.applySelectedPadPlayback(pads, 5, item - attackBase, generation);
  else if (inRange(item, decayBase, decayBase + 2000))
    kitSession.applySelectedPadPlayback(pads, 6, item - decayBase, generation);
  else if (inRange(item, sustainBase, sustainBase + 100))
    kitSession.applySelectedPadPlayback(pads, 7, item - sustainBase, generation);
  refreshPadSelectionControls();
}

} // namespace sorvane::prototype
