#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void Session::replaceKit(KitReplacement replacement) {
  const auto lock = lockEngineState();
  // Hosted, the host's engine plays the new kit before the workspace adopts
  // it; a refusal throws with both as they were.
  if (hosted)
    installHostedProjectAudio(*replacement.state);
  stopBrowserAudition(false);
  discardLiveSampleState();
  releaseLiveSampleStates();
  audio->stopPreview();
  if (!hosted)
    audio->clearPlayback();
  audio->resetPadActivity();
  lastTriggerCountSeen = audio->lastTriggeredPad().count;
  ++preparationGeneration;
  abandonPreparationInFlight();
  currentState = std::move(replacement.state);
  const auto& tempo = currentState->kit.playbackTempo();
  audio->setKitTempo({tempo.targetBpm, tempo.followExternalTempo});
  refreshTempoDisplays();
  for (auto& prepared : preparedPads)
    prepared.reset();
  retainedWorkspaceAudio = std::move(replacement.liveAudio);
  history.clear();
  projectFile = replacement.file;
  kitBaseFile = replacement.file;
  currentPad = juce::jlimit(0, padCount - 1, replacement.selectedPad);
  padSelection.reset();
  selectionMode = selectionModeExplicit = false;
  listeners.call([](Listener& l) { l.kitReplaced(); });
  // An opened project's cue source comes back once the output is ready.
  resetSamplerView();
  samplerRestorePending = replacement.file != juce::File();
  // The heartbeat prepares the new kit for the running output.
  preparedOutputRate = 0;
  failedRepreparationRate = 0;
  openedProjectStatus = replacement.status;
  const auto before = changeCounter++;
  savedChangeCounter = replacement.saved ? changeCounter : before;
  refreshPadButtons(false);
}

} // namespace sorvane::prototype::workspace
