#include "workspace/session/KitReplacementPart.h"

#include "decoding/PortablePcm.h"
#include "workspace/session/Session.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

void KitReplacementPart::replace(Replacement replacement) {
  const auto lock = session.lockEngineState();
  // Hosted, the host's engine plays the new kit before the workspace adopts
  // it; a refusal throws with both as they were.
  if (session.hosted)
    session.hosting().installProjectAudio(*replacement.state);
  session.browser.stop(false);
  session.livePreview.discard();
  session.liveStates.release();
  session.audio->stopPreview();
  std::array<std::optional<engine::PreparedSample>, Session::padCount> nextPrepared;
  if (auto* prepared = replacement.prepared.get()) {
    if (session.engineOutputRate() != prepared->outputRate)
      throw std::runtime_error("The audio output changed while opening. Please try again.");
    for (int p = 0; p < Session::padCount; ++p)
      if (const auto& slot = replacement.state->samples[static_cast<std::size_t>(p)])
        for (const auto& sample : prepared->preparedSamples)
          if (sample.id() == slot->source.id())
            nextPrepared[static_cast<std::size_t>(p)] = sample;
    replacement.liveAudio.clear();
    const auto keep = [&replacement](const std::shared_ptr<const engine::DecodedAudio>& sound) {
      if (sound != nullptr)
        replacement.liveAudio.push_back(sound);
    };
    for (const auto& sample : prepared->preparedSamples) {
      keep(sample.source());
      if (sample.prepared() != sample.source())
        keep(sample.prepared());
    }
    for (const auto& retained : prepared->retainedAudio)
      keep(retained);
    for (const auto& retained : prepared->pitchContext.retainedAudio())
      keep(retained);
    const auto bank = static_cast<std::uint64_t>(juce::jlimit(0, Session::padCount - 1, replacement.selectedPad) /
                                                 Session::padsPerBank);
    if (replacement.profile == nullptr ||
        !session.audio->replacePlayback(prepared->snapshot, *replacement.profile, bank))
      throw std::runtime_error("Could not activate the project. Please try again.");
  } else if (!session.hosted) {
    session.audio->clearPlayback();
  }
  session.audio->resetPadActivity();
  session.lastTriggerCountSeen = session.audio->lastTriggeredPad().count;
  session.preparing.supersede();
  session.preparationFlow().abandonInFlight();
  session.currentState = std::move(replacement.state);
  const auto& tempo = session.currentState->kit.playbackTempo();
  session.audio->setKitTempo({tempo.targetBpm, tempo.followExternalTempo});
  session.refreshTempoDisplays();
  if (auto* prepared = replacement.prepared.get())
    session.preparedAudioPart.install(std::move(nextPrepared), std::move(prepared->pitchContext),
                                      std::move(prepared->waveforms));
  else
    session.preparedAudioPart.installUnprepared(std::move(nextPrepared));
  session.preparedAudioPart.replaceRetained(std::move(replacement.liveAudio));
  session.undoing.clear();
  session.currentPad = juce::jlimit(0, Session::padCount - 1, replacement.selectedPad);
  session.selectionPart.clear();
  session.listeners.call([](Session::Listener& l) { l.kitReplaced(); });
  // An opened project's cue source comes back once the output is ready.
  session.sourceLoad.reset();
  session.sources.setRestorePending(replacement.file != juce::File());
  session.preparing.setFailedRate(0);
  if (auto* prepared = replacement.prepared.get()) {
    session.preparing.setPreparedRate(prepared->outputRate);
    session.preparationFlowPart.setActivatedTempo(prepared->effectTempo.value_or(tempo.targetBpm));
    openedProjectStatus.clear();
    for (const auto& slot : session.currentState->samples)
      if (slot && slot->pcmLease != nullptr)
        slot->pcmLease->commit();
  } else {
    // The heartbeat prepares the new kit for the running output.
    session.preparing.setPreparedRate(0);
    openedProjectStatus = replacement.status;
  }
  session.document().kitReplaced(replacement.file, replacement.saved);
  if (replacement.refresh)
    session.refreshPadButtons(false);
}

} // namespace sorvane::prototype::workspace
