#include "workspace/session/Session.h"

#include "workspace/EmptyKit.h"
#include "workspace/session/ProjectDocument.h"
#include "workspace/session/WavExportFlow.h"

namespace sorvane::prototype::workspace {

Session::Session(SamplerAudio* hostEngine)
    : ownedAudio(hostEngine == nullptr ? std::make_unique<SamplerAudio>() : nullptr),
      audio(hostEngine != nullptr ? hostEngine : ownedAudio.get()), hosted(hostEngine != nullptr),
      currentState(std::make_shared<const workspace_state::State>(makeEmptyKit(), engine::RendererIdentity::current())),
      projectDocument(std::make_unique<ProjectDocument>(*this)),
      exportFlow(std::make_unique<WavExportFlow>(*this, threads.exports())) {}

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
  workspaceCancelFlag->store(true);
  liveStarts.cancelPreparation();
  waveformPreviewPart.cancel();
  livePreview.raiseCancel();
  equalizerListenPart.raiseCancelFlag();
  if (const auto& load = preparing.pendingLoad())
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

bool Session::outputCurrent() const {
  return engineOutputReady() && engineOutputRate() == preparing.preparedRate();
}

void Session::finishLiveEditPreview() {
  liveStarts.clear();
  livePreview.finish(true);
}

int Session::engineOutputRate() const {
  return static_cast<int>(audio->deviceSampleRate());
}

bool Session::engineOutputReady() const {
  return audio->playbackReady();
}

std::uint64_t Session::engineAuditionGeneration() const {
  return audio->auditionGeneration();
}

bool Session::auditionGenerationHolds(std::uint64_t guard) const {
  const auto now = engineAuditionGeneration();
  return guard == now || (now == stopAllGenerationTo && guard >= stopAllGenerationFrom && guard <= now);
}

void Session::stopAllSounds(const std::function<void()>& alsoStop) {
  // Stopping moves the audition generation on; a load in flight must still
  // land, so the generations Stop all alone went through are remembered.
  const auto before = engineAuditionGeneration();
  if (alsoStop)
    alsoStop();
  waveformPreviewPart.cancel();
  equalizerListenPart.stop();
  audio->stopPreview();
  audio->stopAllSounds();
  liveStarts.end();
  livePreview.finish(true);
  liveStates.release();
  if (before != stopAllGenerationTo)
    stopAllGenerationFrom = before;
  stopAllGenerationTo = engineAuditionGeneration();
}

std::uint64_t Session::engineOutputGeneration() const {
  return audio->outputGeneration();
}

std::unique_lock<std::recursive_mutex> Session::lockEngineState() const {
  return audio->lockHost();
}

void Session::setStatus(const juce::String& text, bool showError) {
  listeners.call([&](Listener& l) { l.statusChanged(text, showError); });
}

void Session::refreshPadButtons(bool keepEditor) {
  listeners.call([&](Listener& l) { l.stateInstalled(keepEditor); });
}

void Session::refreshControls(bool keepEditor) {
  listeners.call([&](Listener& l) { l.controlsChanged(keepEditor); });
}

void Session::refreshTempoDisplays() {
  listeners.call([](Listener& l) { l.tempoChanged(); });
}

void Session::refreshAudioStatus() {
  listeners.call([](Listener& l) { l.audioStatusChanged(); });
}

void Session::setBusy(bool busy) {
  listeners.call([&](Listener& l) { l.busyChanged(busy); });
}

} // namespace sorvane::prototype::workspace
