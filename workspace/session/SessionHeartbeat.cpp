#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {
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

Session::TickReport Session::tick(const TickInputs& inputs) {
  TickReport report;
  recents.projects().pollStatus();
  if (inputs.hostTick != nullptr && *inputs.hostTick)
    (*inputs.hostTick)();
  if (!host.recallCurrent()) {
    report.heartbeatHz = equalizerListenPart.heartbeatHz();
    return report;
  }
  report.ran = true;
  auditioning.publish();
  outputRefresh.refresh();
  for (int taken = 0; taken < notificationsPerTick; ++taken) {
    auto notification = audio->takeMidiNotification();
    if (!notification)
      break;
    report.notifications.push_back(std::move(*notification));
  }
  report.midiPadSelect = audio->acknowledgeMidiPadSelect();

  equalizerListenPart.poll();
  audio->collectGarbage();
  liveStarts.refresh();
  livePreview.retry();
  liveStates.apply();
  followPlaybackTempo();
  report.preparing = preparing.inFlight();

  browser.setActive(inputs.browseActive);
  browser.refresh();
  parameters.drainQueue();
  cueAssigning.assign();
  sourceLoad.restore();
  operations.reissueQueuedSourceProcessing();

  if (const auto last = audio->lastTriggeredPad(); last.count != lastTriggerCountSeen) {
    lastTriggerCountSeen = last.count;
    report.triggeredPad = static_cast<int>(last.pad);
  }
  const auto hit = audio->takePadsHit();
  for (std::size_t pad = 0; pad < padCount; ++pad) {
    report.padsHit[pad] = hit.test(pad);
    report.padsSounding[pad] = audio->padStatus(pad).active != 0;
  }

  followOutputRate();
  report.heartbeatHz = equalizerListenPart.heartbeatHz();
  return report;
}

void Session::followPlaybackTempo() {
  if (!hosted && !preparing.inFlight() && engineOutputRate() != 0) {
    const double tempo = audio->effectiveTempoValue();
    if (tempo != preparationFlowPart.activatedTempo()) {
      // Activation stores the new tempo; a refused request is retried on
      // the next tick.
      if (kitUsesTempoSyncedEffect(currentState->kit))
        preparationFlowPart.request({}, 0, nullptr, Change::reprepare, {});
      else
        preparationFlowPart.setActivatedTempo(tempo);
    }
  }
}

void Session::followOutputRate() {
  if (preparing.inFlight())
    return;
  // Hosted, the host's counter moving means the host replaced what the
  // pads draw from.
  if (hosted && host.takeTempoChange()) {
    host.prepareWaveforms();
    if (preparing.inFlight())
      return;
  }
  const int rate = engineOutputRate();
  if (rate == 0 || (rate == preparing.preparedRate() && engineOutputReady()) || rate == preparing.failedRate())
    return;
  // The host plays what it prepared itself; the workspace only prepares its
  // own side. Without a playback the host is waiting for the kit.
  if (hosted && engineOutputReady())
    host.prepareWaveforms();
  else
    preparationFlowPart.request({}, 0, nullptr, Change::reprepare, {});
}

} // namespace sorvane::prototype::workspace
