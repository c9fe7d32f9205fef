#include "workspace/window/AppWorkspace.h"

#include "edit/view/EditPage.h"

#include "workspace/window/PadMenu.h"

namespace sorvane::prototype {
namespace {

namespace detail = pad_menu_detail;

bool inRange(int value, int first, int last) {
  return value >= first && value <= last;
}

// Shows a pad menu at `anchor`; `chosen` runs only while the workspace is
// still open when the answer comes.
void showAnchored(AppWorkspace& workspace, const juce::PopupMenu& menu, juce::Component& anchor,
                  std::function<void(AppWorkspace&, int)> chosen) {
  juce::Component::SafePointer<AppWorkspace> self(&workspace);
  detail::showPadMenu(
      menu, juce::PopupMenu::Options().withTargetComponent(&anchor).withParentComponent(anchor.getTopLevelComponent()),
      [self, chosen = std::move(chosen)](int result) {
        if (auto* open = self.getComponent())
          chosen(*open, result);
      });
}

} // namespace

bool AppWorkspace::suspendEditing() {
  return editPage == nullptr || editPage->view.suspendEditing();
}

void AppWorkspace::resumeEditing(bool focus) {
  if (editPage != nullptr)
    editPage->view.resumeEditing(focus, this);
}

std::optional<domain::SampleEditSettings> AppWorkspace::currentEditSettings() const {
  return editPage->currentEditSettings();
}

bool AppWorkspace::hasPendingNumericEntry() const {
  return editPage->hasPendingNumericEntry();
}

AppWorkspace::PadMenuCapture AppWorkspace::capturePadMenu(int pad, domain::SampleEditSettings settings,
                                                          juce::PopupMenu menu) const {
  return {kitSession.state(), pad, std::move(settings), kitSession.engineAuditionGeneration(), std::move(menu)};
}

void AppWorkspace::choosePadContextMenu(int pad) {
  const int first = visibleBank() * 16;
  if (pad < first || pad >= first + 16 || kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() ||
      interactionOpen || selectedPadsOpen)
    return;
  if (kitSession.selectionMode && kitSession.padSelection.count() > 1) {
    chooseSelectedPadActions(&padButton(pad % 16));
    return;
  }
  if (pad != kitSession.selectedPad()) {
    if (hasPendingNumericEntry()) {
      setStatus("Apply or cancel the sample edit before opening another pad's actions.", true);
      return;
    }
    kitSession.setCurrentPad(pad);
    refreshPadButtons(true);
    refreshControls(true);
  }
  if (!suspendEditing())
    return;
  auto& button = padButton(pad % 16);
  const auto& state = *kitSession.state();
  if (state.padLoaded(pad)) {
    std::optional<domain::SampleEditSettings> settings;
    if (kitSession.outputCurrent()) {
      settings = currentEditSettings();
      if (!settings) {
        resumeEditing(true);
        return;
      }
    } else {
      const auto& layers = state.kit.pad(static_cast<std::size_t>(pad)).layers();
      settings = layers.empty() ? domain::SampleEditSettings{} : layers.front().edit();
    }
    choosePadActions(*settings, &button);
    return;
  }
  auto capture = capturePadMenu(pad, {}, detail::buildPadMenu(kitSession, pad, &getLookAndFeel()));
  shownPadMenu = capture.menu;
  interactionOpen = true;
  showAnchored(*this, capture.menu, button,
               [capture](AppWorkspace& workspace, int result) { workspace.emptyPadMenuChosen(capture, result); });
}

void AppWorkspace::choosePadActions(domain::SampleEditSettings settings, juce::Component* target) {
  const int pad = kitSession.selectedPad();
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || interactionOpen || selectedPadsOpen ||
      !kitSession.state()->padLoaded(pad)) {
    resumeEditing(true);
    return;
  }
  auto* anchor = target != nullptr ? target : &padActionsButton;
  auto capture = capturePadMenu(pad, std::move(settings), detail::buildPadMenu(kitSession, pad, &getLookAndFeel()));
  shownPadMenu = capture.menu;
  interactionOpen = true;
  showAnchored(*this, capture.menu, *anchor,
               [capture](AppWorkspace& workspace, int result) { workspace.loadedPadMenuChosen(capture, result); });
}

void AppWorkspace::emptyPadMenuChosen(const PadMenuCapture& capture, int raw) {
  const int result = detail::resolvePadMenuResult(capture.menu, raw);
  interactionOpen = false;
  resumeEditing(false);
  const bool unchanged = capture.state == kitSession.state() && capture.pad == kitSession.selectedPad() &&
                         !kitSession.isPreparationInFlight() && !kitSession.isConfirmationOpen() && !selectedPadsOpen;
  if (!unchanged)
    return;
  auto look = kitSession.state()->kit.pad(static_cast<std::size_t>(capture.pad)).appearance();
  if (result == detail::loadSoundId) {
    chooseFiles();
  } else if (inRange(result, detail::colourId, detail::colourId + 9)) {
    look.colour = static_cast<std::uint8_t>(result - detail::colourId);
    kitSession.changePadAppearance(capture.pad, look);
  } else if (inRange(result, detail::iconId, detail::iconId + 14)) {
    look.icon = static_cast<std::uint8_t>(result - detail::iconId);
    kitSession.changePadAppearance(capture.pad, look);
  } else if (result == detail::resetColoursId) {
    kitSession.resetAllPadColours();
  }
}

void AppWorkspace::loadedPadMenuChosen(const PadMenuCapture& capture, int raw) {
  const int result = detail::resolvePadMenuResult(capture.menu, raw);
  interactionOpen = false;
  const bool selectionUnchanged = capture.state == kitSession.state() && capture.pad == kitSession.selectedPad() &&
                                  !kitSession.isPreparationInFlight() && !kitSession.isConfirmationOpen() &&
                                  !selectedPadsOpen;
  const bool outputUnchanged = selectionUnchanged &&
                               capture.outputGeneration == kitSession.engineAuditionGeneration() &&
                               kitSession.outputCurrent();
  const int pad = capture.pad;
  if (inRange(result, detail::copyToPadId, detail::copyToPadId + padCount - 1) && outputUnchanged) {
    copyPadWithEdit(pad, result - detail::copyToPadId, capture.settings);
    return;
  }
  if (result == detail::replaceSoundId && outputUnchanged) {
    chooseReplacement(capture.settings);
    return;
  }
  if (result == detail::bounceId && outputUnchanged) {
    chooseBounce(capture.settings);
    return;
  }
  if (result == detail::exportEditedWavId && outputUnchanged) {
    chooseEditedWavExport(pad, capture.settings);
    return;
  }
  const bool identity =
      inRange(result, detail::colourId, detail::resetColoursId) || inRange(result, detail::iconId, detail::iconId + 14);
  if (identity) {
    resumeEditing(selectionUnchanged);
    if (!selectionUnchanged) {
      setStatus("The kit or selected pad changed while choosing its appearance. Please choose again.", true);
      return;
    }
    auto look = kitSession.state()->kit.pad(static_cast<std::size_t>(pad)).appearance();
    if (result == detail::resetColoursId) {
      kitSession.resetAllPadColours();
      return;
    }
    if (result < detail::iconId)
      look.colour = static_cast<std::uint8_t>(result - detail::colourId);
    else
      look.icon = static_cast<std::uint8_t>(result - detail::iconId);
    kitSession.changePadAppearance(pad, look);
    return;
  }
  if (result == detail::renameId) {
    resumeEditing(selectionUnchanged);
    if (!selectionUnchanged) {
      setStatus("The kit or selected pad changed while renaming. Please try again.", true);
      return;
    }
    kitSession.renamePadSample(pad, detail::nameFromMenu(capture.menu));
    return;
  }
  resumeEditing(selectionUnchanged && (result == 0 || !outputUnchanged));
  if (result == 0)
    return;
  if (!outputUnchanged) {
    setStatus("The kit or audio output changed while choosing a pad action. Please choose again.", true);
    return;
  }
  if (inRange(result, detail::swapWithPadId, detail::swapWithPadId + padCount - 1))
    arrangePads(pad, result - detail::swapWithPadId, false, capture.settings, false);
  else if (result == detail::clearPadId)
    clearPad(pad);
}

void AppWorkspace::choosePadIdentity(juce::Component* target, bool focusName) {
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || interactionOpen || selectedPadsOpen)
    return;
  if (!suspendEditing())
    return;
  const int pad = kitSession.selectedPad();
  auto capture = capturePadMenu(pad, {}, detail::buildPadIdentityMenu(kitSession, pad, focusName, &getLookAndFeel()));
  shownPadMenu = capture.menu;
  interactionOpen = true;
  auto* anchor = target != nullptr ? target : &padActionsButton;
  showAnchored(*this, capture.menu, *anchor,
               [capture](AppWorkspace& workspace, int result) { workspace.padIdentityChosen(capture, result); });
}

void AppWorkspace::padIdentityChosen(const PadMenuCapture& capture, int raw) {
  const int result = detail::resolvePadMenuResult(capture.menu, raw);
  const bool ok = capture.state == kitSession.state() && capture.pad == kitSession.selectedPad() &&
                  !kitSession.isPreparationInFlight() && !kitSession.isConfirmationOpen() && !selectedPadsOpen;
  interactionOpen = false;
  resumeEditing(ok);
  refreshControls(false);
  if (result == 0)
    return;
  if (!ok) {
    setStatus("The kit or selected pad changed. Please choose its identity again.", true);
    return;
  }
  auto look = kitSession.state()->kit.pad(static_cast<std::size_t>(capture.pad)).appearance();
  if (inRange(result, detail::colourId, detail::colourId + 9)) {
    look.colour = static_cast<std::uint8_t>(result - detail::colourId);
    kitSession.changePadAppearance(capture.pad, look);
  } else if (inRange(result, detail::iconId, detail::iconId + 14)) {
    look.icon = static_cast<std::uint8_t>(result - detail::iconId);
    kitSession.changePadAppearance(capture.pad, look);
  } else if (result == detail::resetColoursId) {
    kitSession.resetAllPadColours();
  } else if (result == detail::renameId) {
    kitSession.renamePadSample(capture.pad, detail::nameFromMenu(capture.menu));
  }
}

} // namespace sorvane::prototype
