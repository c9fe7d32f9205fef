#include "workspace/session/Session.h"

#include "workspace/session/ProjectDocument.h"
#include "workspace/session/WavExportFlow.h"

namespace sorvane::prototype::workspace {

Session::Session(SamplerAudio* hostEngine)
    : core(hostEngine), exportFlow(std::make_unique<WavExportFlow>(*this, threads.exports())) {}

Session::~Session() {
  // The window has taken these steps already; a session on its own (tests)
  // takes them here. Each is a no-op the second time.
  browser.loader().shutdown();
  exportFlow->abandon();
  auditioning.cancelAll();
  raiseCancelFlags();
  drainPools();
}

bool Session::shutdownBackgroundJobs() {
  return threads.shutDownAnalysis(backgroundDrainTimeoutMs);
}

void Session::raiseCancelFlags() {
  core.shutdownFlag()->store(true);
  liveStarts.cancelPreparation();
  waveformPreviewPart.cancel();
  livePreview.raiseCancel();
  equalizerListenPart.raiseCancelFlag();
  if (const auto& load = core.preparations().pendingLoad())
    load->cancel->store(true);
  // The stem worker follows only its job's flag.
  if (const auto& cancel = operations.jobCancelFlag(); cancel != nullptr)
    cancel->store(true);
  sourceStems.cancelLookup();
}

void Session::drainPools() {
  // Running jobs see the raised flags; each lane waits for its job without a
  // time-out before any member the job uses goes away. The prepared export
  // is discarded once its lane stops.
  threads.drain([this] { exportFlow->discardAfterWorkersStop(); });
}

void Session::finishLiveEditPreview() {
  liveStarts.clear();
  livePreview.finish(true);
}

void Session::stopAllSounds(const StopAllSteps& windowSteps) {
  // Stopping moves the audition generation on; a load in flight must still
  // land, so the generations Stop all alone went through are remembered.
  const auto before = engineAuditionGeneration();
  const auto run = [](const std::function<void()>& step) {
    if (step)
      step();
  };
  livePreview.finish(true);
  equalizerListenPart.stop();
  waveformPreviewPart.cancel();
  liveStarts.end();
  liveStates.release();
  run(windowSteps.livePreviewsEnded);
  run(windowSteps.beforeBrowserAudition);
  // The loader stays warm: Stop all silences, it does not forget the file.
  browser.stop(true);
  run(windowSteps.browserAuditionStopped);
  core.engine().stopAllSounds();
  core.noteStopAll(before);
}

} // namespace sorvane::prototype::workspace
