/*
 * Takes over a project that the host is already playing and makes it the workspace's own state.
 * Everything that can fail on the project's data is built first; then work on the old kit is
 * stopped, the state is exchanged, and caches, history and displays are reset to match. Returns a
 * message for the user, or an empty string.
 */
#include "workspace/session/Session.h"

#include "workspace/session/ProjectDocument.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

juce::String Session::adoptHostedProject(const state::ProjectState& project,
                                         const std::array<std::optional<LoadedSample>, padCount>& samples,
                                         const juce::String& note, std::uint64_t revision) {
  const auto lock = lockEngineState();
  auto next = std::make_shared<workspace_state::State>(project.kit, engine::RendererIdentity::current());
  next->samples = samples;
  // Decoded before anything changes, so a bad mapping leaves the kit as it was.
  std::shared_ptr<const domain::ControllerProfile> mapping;
  // Throws while the old kit is still in place, so the caller keeps a working session.
  if (project.controllerBinding) {
    auto resolved = state::resolveControllerProfileBinding(*project.controllerBinding, {});
    if (!resolved)
      throw std::runtime_error(resolved.error());
    mapping = std::make_shared<const domain::ControllerProfile>(std::move(resolved).value().profile.profile);
  } else {
    mapping = std::make_shared<const domain::ControllerProfile>("Project (unmapped)", 2);
  }

  liveStarts.reset();
  livePreview.discard();
  equalizerListenPart.stop();
  waveformPreviewPart.cancel();
  auditioning.cancelAll();
  // Running jobs hold the old flag and see it set; later jobs get a new one that is clear.
  workspaceCancelFlag->store(true);
  workspaceCancelFlag = std::make_shared<std::atomic<bool>>(false);
  browser.stop(false);
  audio->stopPreview();
  audio->resetPadActivity();
  // Takes the present count as seen, so the next tick does not report a hit on the old kit as new.
  lastTriggerCountSeen = audio->lastTriggeredPad().count;
  preparing.supersede();
  preparationFlowPart.abandonInFlight();
  sampleEditing.forget();

  currentState = std::move(next);
  const auto& tempo = currentState->kit.playbackTempo();
  audio->setKitTempo({tempo.targetBpm, tempo.followExternalTempo});
  refreshTempoDisplays();
  controllerPart.adoptProject(project.controllerBinding, mapping);
  currentPad = juce::jlimit(0, padCount - 1, static_cast<int>(project.selectedPad.index()));
  selectionPart.clear();

  orlithPreparationCache.clear();
  for (auto& prepared : preparedPads)
    prepared.reset();
  // Rebuilt from the new samples, so audio of the old kit is no longer listed.
  retainedWorkspaceAudio.clear();
  for (const auto& sample : currentState->samples)
    if (sample)
      retainedWorkspaceAudio.push_back(sample->audio);
  preparing.clearPadLabels();
  history.clear();
  projectDocument->abandon();
  listeners.call([](Listener& l) { l.kitReplaced(); });

  kitReplacing.dropOpenedStatus();
  // The processor prepared its own playback; nothing is prepared again here.
  preparing.setPreparedRate(engineOutputRate());
  // A rate that failed for the old kit may work for this one. Left in place, it would keep
  // followOutputRate from trying.
  preparing.setFailedRate(0);
  host.adopt(revision, currentState, hostStateCounter, currentPad);

  controllerPart.recall(*mapping);
  refreshPadButtons(false);
  // The host plays the kit already; only the pads' own displays are drawn
  // again, in the background.
  if (engineOutputRate() != 0)
    prepareHostedWaveforms();
  // The caller's note takes precedence over the renderer message.
  if (note.isNotEmpty())
    return note;
  if (project.renderer.availability() == engine::RendererAvailability::olderVersion)
    return "Effects, fades and pad envelopes may sound slightly different.";
  return {};
}

} // namespace sorvane::prototype::workspace
