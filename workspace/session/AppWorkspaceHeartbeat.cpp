#include "workspace/session/AppWorkspace.h"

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
  // A device that stopped or started since is shown at once.
  if (engineOutputGeneration() != shownOutputGeneration)
    refreshHostAudioStatus();
  publishLoadingAudition();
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

  const double now = juce::Time::getMillisecondCounterHiRes();
  const auto hit = audio->takePadsHit();
  for (int pad = 0; pad < padCount; ++pad) {
    if (hit.test(static_cast<std::size_t>(pad)))
      padFlashUntil[static_cast<std::size_t>(pad)] = now + padFlashMs;
    const auto status = audio->padStatus(static_cast<std::size_t>(pad));
    const bool lit = status.active != 0 || padFlashUntil[static_cast<std::size_t>(pad)] > now;
    if (onPadLoadedChanged)
      onPadLoadedChanged(static_cast<std::uint64_t>(pad), lit);
  }

  const int rate = engineOutputRate();
  if (!preparationInFlight && rate != 0 && (rate != preparedOutputRate || !engineOutputReady()) &&
      rate != failedRepreparationRate)
    beginPreparation({}, 0, nullptr, Change::reprepare, {});
}

} // namespace sorvane::prototype
