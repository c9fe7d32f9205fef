/*
 * Replaces the session's kit, samples, mapping and selected pad with the host's project in one
 * pass under the engine lock. Whatever can refuse the project comes first, then listens, previews
 * and preparations of the old kit end, then the new state is installed and recorded as already
 * published.
 */
#include "workspace/session/HostedPart.h"

#include "workspace/session/ProjectDocument.h"
#include "workspace/session/Session.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

juce::String HostedPart::adoptProject(const state::ProjectState& project, const PadSamples& samples,
                                      const juce::String& note, std::uint64_t revision) {
  const auto lock = shared.lockEngineState();
  auto next = std::make_shared<workspace_state::State>(project.kit, engine::RendererIdentity::current());
  next->samples = samples;
  // Decoded before anything changes, so a bad mapping leaves the kit as it was.
  std::shared_ptr<const domain::ControllerProfile> mapping;
  if (project.controllerBinding) {
    auto resolved = state::resolveControllerProfileBinding(*project.controllerBinding, {});
    if (!resolved)
      throw std::runtime_error(resolved.error());
    mapping = std::make_shared<const domain::ControllerProfile>(std::move(resolved).value().profile.profile);
  } else {
    // Without a binding a placeholder profile stands in, so `mapping` is never null when it is
    // dereferenced for the recall below.
    mapping = std::make_shared<const domain::ControllerProfile>("Project (unmapped)", 2);
  }

  // Work begun for the old kit ends before the install, while the state it refers to is still
  // current.
  session.liveElastic().reset();
  session.liveSamplePreview().discard();
  session.equalizerListen().stop();
  session.waveformPreview().cancel();
  session.loadingAuditions().cancelAll();
  shared.renewShutdownFlag();
  session.browsing().stop(false);
  shared.engine().stopPreview();
  shared.engine().resetPadActivity();
  session.forgetTriggersSoFar();
  shared.preparations().supersede();
  session.preparationFlow().abandonInFlight();
  session.sampleEdits().forget();

  // `next` is given up here; the steps below read the kit through shared.state().
  shared.install(std::move(next));
  const auto& tempo = shared.state()->kit.playbackTempo();
  shared.engine().setKitTempo({tempo.targetBpm, tempo.followExternalTempo});
  shared.refreshTempoDisplays();
  session.controller().adoptProject(project.controllerBinding, mapping);
  // Clamped to the pad range: an index equal to padCount selects padCount - 1.
  shared.setCurrentPad(juce::jlimit(0, padCount - 1, static_cast<int>(project.selectedPad.index())));
  session.padSelection().clear();

  LiveAudioHolds stillLive;
  for (const auto& sample : shared.state()->samples)
    if (sample)
      stillLive.push_back(sample->audio);
  session.preparedAudio().forgetPrepared(std::move(stillLive));
  shared.preparations().clearPadLabels();
  session.undoHistory().clear();
  session.document().abandon();
  shared.kitReplaced();

  session.kitReplacement().dropOpenedStatus();
  // The processor prepared its own playback; nothing is prepared again here.
  shared.preparations().setPreparedRate(shared.engineOutputRate());
  shared.preparations().setFailedRate(0);
  // Recorded after the install and the clamp, so the record holds the state and pad actually in
  // use. Taking over mappingCounter counts every mapping change up to here as published.
  record.recallId = revision;
  record.lastPublished = shared.state();
  record.mappingCounter = mappingCounter;
  record.padPublished = shared.currentPad();

  session.controller().recall(*mapping);
  shared.refreshPadButtons(false);
  // The host plays the kit already; only the pads' own displays are drawn
  // again, in the background.
  if (shared.engineOutputRate() != 0)
    prepareWaveforms();
  // The caller's note wins over the renderer warning; an empty result means there is nothing to
  // tell.
  if (note.isNotEmpty())
    return note;
  if (project.renderer.availability() == engine::RendererAvailability::olderVersion)
    return "Effects, fades and pad envelopes may sound slightly different.";
  return {};
}

} // namespace sorvane::prototype::workspace
