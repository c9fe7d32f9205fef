#include "workspace/window/AppWorkspace.h"

#include "kit/PadColours.h"

#include <algorithm>

namespace sorvane::prototype {
namespace {

constexpr const char* detailSeparator = " \xc2\xb7 ";

juce::String loadedName(const workspace_state::State& state, int pad) {
  const auto index = static_cast<std::size_t>(pad);
  const auto& name = state.kit.pad(index).name();
  if (!name.empty())
    return juce::String::fromUTF8(name.c_str());
  return state.samples[index] ? state.samples[index]->displayName : juce::String();
}

} // namespace

void AppWorkspace::refreshPadButtons(bool keepEditor) {
  const int bank = visibleBank();
  engineAudio().selectControllerBank(static_cast<std::size_t>(bank));
  bankSelector.setSelectedBank(bank);

  std::array<juce::uint16, 8> masks{};
  for (int pad = 0; pad < padCount; ++pad)
    if (kitSession.state()->padLoaded(pad) || kitSession.isPadPreparing(pad))
      masks[static_cast<std::size_t>(pad / 16)] |= static_cast<juce::uint16>(1u << (pad % 16));
  describeBankPads(bankSelector, masks);

  for (int slot = 0; slot < 16; ++slot) {
    auto& button = padButton(slot);
    const int n = bank * 16 + slot;
    const auto index = static_cast<std::size_t>(n);
    if (button.padIndex != n)
      button.flash(0.0);
    button.padIndex = n;
    button.isCurrentPad = n == kitSession.selectedPad();
    button.isLoading = kitSession.isPadPreparing(n);
    const bool loaded = kitSession.state()->padLoaded(n);
    button.hasSound = loaded || button.isLoading;

    button.muteButton().setToggleState(engineAudio().isPadMuted(index), juce::dontSendNotification);
    button.soloButton().setToggleState(engineAudio().isPadSoloed(index), juce::dontSendNotification);
    for (auto* mix : {&button.muteButton(), &button.soloButton()}) {
      mix->setTitle((mix == &button.muteButton() ? "Mute pad " : "Solo pad ") + juce::String(n + 1));
      mix->setTooltip(mix->getTitle());
    }

    const auto& kitPad = kitSession.state()->kit.pad(index);
    const auto& label = kitSession.pendingPadLabel(n);
    if (button.isLoading && label) {
      button.appearance = label->second;
      button.padName = label->first;
    } else {
      button.appearance = domain::packPadAppearance(kitPad.appearance().colour, kitPad.appearance().icon);
      button.padName = loaded ? loadedName(*kitSession.state(), n) : juce::String();
    }
    button.setTitle("Pad " + juce::String(n + 1) + (button.hasSound ? ": " + button.padName : juce::String(": empty")) +
                    (button.isLoading ? " (loading)" : ""));

    const auto& playback = kitPad.playback();
    const auto mode = playback.mode();
    button.holdMode = mode == domain::PadPlaybackMode::hold;
    button.monoMode = mode == domain::PadPlaybackMode::mono;
    button.chokeText = {};
    button.voicesText = {};
    juce::StringArray details;
    if (loaded) {
      if (playback.chokeGroup() != 0) {
        button.chokeText = juce::String(playback.chokeGroup());
        details.add("Choke group " + button.chokeText);
      }
      const int voices = mode == domain::PadPlaybackMode::oneShot ? playback.voiceLimit() : 1;
      if (mode != domain::PadPlaybackMode::oneShot || voices != 16) {
        button.voicesText = juce::String(voices);
        details.add(juce::String(voices) + (voices == 1 ? " voice" : " voices"));
      }
      if (button.holdMode)
        details.add("Hold");
    }
    button.detailText = details.joinIntoString(juce::String::fromUTF8(detailSeparator));
    button.setTooltip({});
    button.showChanges();
  }

  padActionsButton.setButtonText("Pad actions");
  padActionsButton.setTitle("Pad actions for pad " + juce::String(kitSession.selectedPad() + 1));
  refreshControls(keepEditor);
  pages.forEach([keepEditor](workspace::WorkspacePage& page) { page.stateInstalled(keepEditor); });
}

void AppWorkspace::describeBankPads(ui::BankSelector& selector, const std::array<juce::uint16, 8>& masks) {
  for (int b = 1; b <= 8; ++b) {
    auto& button = selector.button(b - 1);
    const auto mask = masks[static_cast<std::size_t>(b - 1)];
    // A fresh selector shows no pads; describe it once all the same.
    if (button.loadedPads == mask && button.getTitle().isNotEmpty())
      continue;
    button.loadedPads = mask;
    const auto range = "pads " + juce::String(16 * b - 15) + " to " + juce::String(16 * b);
    button.setTitle("Bank " + juce::String(b) + ", " + range);
    int loaded = 0;
    for (int bit = 0; bit < 16; ++bit)
      loaded += (mask >> bit) & 1;
    button.setTooltip("Bank " + juce::String(b) + ": " + range + ". " + juce::String(loaded) + " of 16 pads loaded." +
                      (selector.isControllerMode() ? " Read only in Controller view." : ""));
    button.repaint();
  }
}

void AppWorkspace::refreshControls(bool keepEditor) {
  juce::ignoreUnused(keepEditor);
  if (kitSession.selectedPad() != editViewPad) {
    stopEditComparison();
    editViewPad = kitSession.selectedPad();
  }
  const bool idle =
      !kitSession.isPreparationInFlight() && !kitSession.isConfirmationOpen() && !interactionOpen && !selectedPadsOpen;
  const bool loaded = kitSession.state()->padLoaded(kitSession.selectedPad());
  padActionsButton.setEnabled(idle && loaded);

  bool anyLoaded = false;
  for (int pad = 0; pad < padCount && !anyLoaded; ++pad)
    anyLoaded = kitSession.state()->padLoaded(pad);
  mixerButton.setEnabled(!kitSession.isPreparationInFlight() && !kitSession.isConfirmationOpen() && !interactionOpen &&
                         kitSession.outputCurrent() && anyLoaded);
  refreshPadSelectionControls();

  const bool rate = engineAudio().deviceSampleRate() != 0;
  const bool cancellable = kitSession.canCancelLoading();
  undoButton.setEnabled(cancellable ||
                        (!kitSession.isPreparationInFlight() && !kitSession.undoHistory().undo.empty() && rate));
  redoButton.setEnabled(!kitSession.isPreparationInFlight() && !kitSession.undoHistory().redo.empty() && rate);
  if (cancellable)
    undoButton.setTooltip("Undo " + kitSession.cancellableLoadLabel());
  else
    undoButton.setTooltip(kitSession.undoHistory().undo.empty() ? juce::String("Nothing to undo")
                                                                : "Undo " + kitSession.undoHistory().undo.back().label);
  redoButton.setTooltip(kitSession.undoHistory().redo.empty() ? juce::String("Nothing to redo")
                                                              : "Redo " + kitSession.undoHistory().redo.back().label);
  refreshEditedWavExportButton();
  refreshProjectTitle();
}

} // namespace sorvane::prototype
