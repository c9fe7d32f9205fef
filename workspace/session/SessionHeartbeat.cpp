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
    auto notification = core.engine().takeMidiNotification();
    if (!notification)
      break;
    report.notifications.push_back(std::move(*notification));
  }
  report.midiPadSelect = core.engine().acknowledgeMidiPadSelect();

  equalizerListenPart.poll();
  core.engine().collectGarbage();
  liveStarts.refresh();
  livePreview.retry();
  liveStates.apply();
  followPlaybackTempo();
  report.preparing = core.preparations().inFlight();

  browser.setActive(inputs.browseActive);
  browser.refresh();
  parameters.drainQueue();
  cueAssigning.assign();
  sourceLoad.restore();
  operations.reissueQueuedSourceProcessing();

  if (const auto last = core.engine().lastTriggeredPad(); last.count != lastTriggerCountSeen) {
    lastTriggerCountSeen = last.count;
    report.triggeredPad = static_cast<int>(last.pad);
  }
  const auto hit = core.engine().takePadsHit();
  for (std::size_t pad = 0; pad < padCount; ++pad) {
    report.padsHit[pad] = hit.test(pad);
    report.padsSounding[pad] = core.engine().padStatus(pad).active != 0;
  }

  followOutputRate();
  report.heartbeatHz = equalizerListenPart.heartbeatHz();
  return report;
}

void Session::followPlaybackTempo() {
  if (!core.isHosted() && !core.preparations().inFlight() && engineOutputRate() != 0) {
    const double tempo = core.engine().effectiveTempoValue();
    if (tempo != preparationFlowPart.activatedTempo()) {
      // Activation stores the new tempo; a refused request is retried on
      // the next tick.
      if (kitUsesTempoSyncedEffect(core.state()->kit))
        preparationFlowPart.request({}, 0, nullptr, Change::reprepare, {});
      else
        preparationFlowPart.setActivatedTempo(tempo);
    }
  }
}

void Session::followOutputRate() {
  if (core.preparations().inFlight())
    return;
  // Hosted, the host's counter moving means the host replaced what the
  // pads draw from.
  if (core.isHosted() && host.takeTempoChange()) {
    host.prepareWaveforms();
    if (core.preparations().inFlight())
      return;
  }
  const int rate = engineOutputRate();
  if (rate == 0 || (rate == core.preparations().preparedRate() && engineOutputReady()) ||
      rate == core.preparations().failedRate())
    return;
  // The host plays what it prepared itself; the workspace only prepares its
  // own side. Without a playback the host is waiting for the kit.
  if (core.isHosted() && engineOutputReady())
    host.prepareWaveforms();
  else
    preparationFlowPart.request({}, 0, nullptr, Change::reprepare, {});
}

} // namespace sorvane::prototype::workspace
