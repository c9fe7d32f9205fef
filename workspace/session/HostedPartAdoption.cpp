#include "workspace/session/HostedPart.h"

#include "workspace/session/ProjectDocument.h"
#include "workspace/session/Session.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

juce::String HostedPart::adoptProject(const state::ProjectState& project, const PadSamples& samples,
                                      const juce::String& note, std::uint64_t revision) {
  const auto lock = session.lockEngineState();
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
    mapping = std::make_shared<const domain::ControllerProfile>("Project (unmapped)", 2);
  }

  session.liveStarts.reset();
  session.livePreview.discard();
  session.equalizerListenPart.stop();
  session.waveformPreviewPart.cancel();
  session.auditioning.cancelAll();
  session.workspaceCancelFlag->store(true);
  session.workspaceCancelFlag = std::make_shared<std::atomic<bool>>(false);
  session.browser.stop(false);
  session.audio->stopPreview();
  session.audio->resetPadActivity();
  session.lastTriggerCountSeen = session.audio->lastTriggeredPad().count;
  session.preparing.supersede();
  session.preparationFlow().abandonInFlight();
  session.sampleEditing.forget();

  session.currentState = std::move(next);
  const auto& tempo = session.currentState->kit.playbackTempo();
  session.audio->setKitTempo({tempo.targetBpm, tempo.followExternalTempo});
  session.refreshTempoDisplays();
  session.controllerPart.adoptProject(project.controllerBinding, mapping);
  session.currentPad = juce::jlimit(0, padCount - 1, static_cast<int>(project.selectedPad.index()));
  session.selectionPart.clear();

  LiveAudioHolds stillLive;
  for (const auto& sample : session.currentState->samples)
    if (sample)
      stillLive.push_back(sample->audio);
  session.preparedAudioPart.forgetPrepared(std::move(stillLive));
  session.preparing.clearPadLabels();
  session.undoing.clear();
  session.projectDocument->abandon();
  session.listeners.call([](Session::Listener& l) { l.kitReplaced(); });

  session.kitReplacement().dropOpenedStatus();
  // The processor prepared its own playback; nothing is prepared again here.
  session.preparing.setPreparedRate(session.engineOutputRate());
  session.preparing.setFailedRate(0);
  record.recallId = revision;
  record.lastPublished = session.currentState;
  record.mappingCounter = mappingCounter;
  record.padPublished = session.currentPad;

  session.controllerPart.recall(*mapping);
  session.refreshPadButtons(false);
  // The host plays the kit already; only the pads' own displays are drawn
  // again, in the background.
  if (session.engineOutputRate() != 0)
    prepareWaveforms();
  if (note.isNotEmpty())
    return note;
  if (project.renderer.availability() == engine::RendererAvailability::olderVersion)
    return "Effects, fades and pad envelopes may sound slightly different.";
  return {};
}

} // namespace sorvane::prototype::workspace
