#include "workspace/session/AppWorkspace.h"

#include <algorithm>

namespace sorvane::prototype {
namespace {

// An edit whose delay or echo follows the tempo changes with it.
bool usesTempoSyncedEffect(const domain::SampleEditSettings& edit) {
  const auto& e = edit.effects;
  if (e.bypassed)
    return false;
  return (e.delaySync && e.delayPercent > 0 && !e.delayBypassed) ||
         (e.echoSync && e.echoPercent > 0 && !e.echoBypassed);
}

bool kitUsesTempoSyncedEffect(const domain::Kit& kit) {
  for (const auto& pad : kit.pads())
    for (const auto& layer : pad.layers())
      if (usesTempoSyncedEffect(layer.edit()))
        return true;
  return false;
}

} // namespace

void AppWorkspace::timerCallback() {
  if (onHostTick)
    onHostTick();
  if (!hostedRecallCurrent())
    return;

  audio->collectGarbage();
  publishLoadingAudition();

  // A MIDI pad select on the Sampler page picks one pad, not a selection.
  if (audio->acknowledgeMidiPadSelect() && currentView == static_cast<int>(WorkspaceView::Sampler) && selectionMode)
    setSelectionMode(false, false);

  if (hosted) {
    if (hostMasterLevel && masterSlider.getThumbBeingDragged() < 0)
      masterSlider.setValue(hostMasterLevel() * 100.0, juce::dontSendNotification);
    if (hostWarmEnabled)
      warmSwitch.setToggleState(hostWarmEnabled(), juce::dontSendNotification);
  }

  refreshTempoDisplays();

  if (!hosted && !preparationInFlight && engineOutputRate() != 0) {
    const double tempo = audio->effectiveTempoValue();
    if (tempo != activatedPlaybackTempo) {
      // Activation stores the new tempo; a refused request is retried on
      // the next tick.
      if (kitUsesTempoSyncedEffect(currentState->kit))
        beginPreparation({}, 0, nullptr, Change::reprepare, {});
      else
        activatedPlaybackTempo = tempo;
    }
  }

  if (hostTextProvider) {
    const auto text = hostTextProvider();
    if (text != lastHostText) {
      lastHostText = text;
      if (text.isNotEmpty())
        setStatus(text, true);
    }
  }

  processingState->setSourceActive(ui::ProcessingState::kitPreparation, preparationInFlight);
  updateHeldKeys();
  followLastTriggeredPad();
  showPadActivity();

  const int rate = engineOutputRate();
  if (!preparationInFlight && rate != 0 && (rate != preparedOutputRate || !engineOutputReady()) &&
      rate != failedRepreparationRate)
    beginPreparation({}, 0, nullptr, Change::reprepare, {});
  // The readout repaints only when what it shows changed.
  refreshHostAudioStatus();

  // Pads that animate or still show a highlight are repainted until it ends.
  const double now = juce::Time::getMillisecondCounterHiRes();
  for (auto& button : padButtons) {
    if (!button->isLoading && button->flashUntil == 0.0)
      continue;
    if (button->flashUntil != 0.0 && now >= button->flashUntil)
      button->flashUntil = 0.0;
    button->repaint();
  }
}

void AppWorkspace::followLastTriggeredPad() {
  const auto last = audio->lastTriggeredPad();
  if (last.count == lastTriggerCountSeen)
    return;
  lastTriggerCountSeen = last.count;
  const int pad = static_cast<int>(last.pad);
  const bool otherPage = currentView != static_cast<int>(WorkspaceView::Sampler) &&
                         currentView != static_cast<int>(WorkspaceView::Controller);
  // The Sampler page follows only with its own toggle, which arrives with
  // the sampler view.
  const bool editFocus = currentView == static_cast<int>(WorkspaceView::Edit) && padFocusButton.getToggleState();
  if ((otherPage && pad / 16 != visibleBank()) || editFocus)
    selectPadWhenIdle(pad);
}

void AppWorkspace::showPadActivity() {
  const double now = juce::Time::getMillisecondCounterHiRes();
  const auto hit = audio->takePadsHit();
  const int bank = visibleBank();
  std::array<juce::uint16, 8> recentlyHit{};
  for (int pad = 0; pad < padCount; ++pad) {
    const auto index = static_cast<std::size_t>(pad);
    auto* button = pad / 16 == bank ? &padButton(pad % 16) : nullptr;
    if (hit.test(index)) {
      padFlashUntil[index] = now + padFlashMs;
      if (button != nullptr)
        button->flashUntil = now + padFlashMs;
    }
    const bool flashing = padFlashUntil[index] > now;
    const bool lit = audio->padStatus(index).active != 0 || flashing;
    // A bank button shows recent hits only, not pads still sounding.
    if (flashing)
      recentlyHit[static_cast<std::size_t>(pad / 16)] |= static_cast<juce::uint16>(1u << (pad % 16));
    if (onPadLoadedChanged)
      onPadLoadedChanged(static_cast<std::uint64_t>(pad), lit);
    if (button != nullptr && lit)
      button->flashUntil = std::max(button->flashUntil, now + litPadHighlightMs);
  }
  for (int b = 0; b < 8; ++b) {
    auto& bankButton = bankSelector.button(b);
    if (bankButton.litPads == recentlyHit[static_cast<std::size_t>(b)])
      continue;
    bankButton.litPads = recentlyHit[static_cast<std::size_t>(b)];
    bankButton.repaint();
  }
}

} // namespace sorvane::prototype
